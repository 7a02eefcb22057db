// The platform's raw keyboard and mouse input, delivered whichever window has the focus.
// Records keep the shape of the Windows raw-input records so that one decoder serves every
// platform: the backend translates its own events into them.
#pragma once

#include <cstdint>

#include "shell/result.h"

namespace qv::shell {

// One key transition. `vkey` is the Windows virtual-key code of the key (the generic 16, 17
// and 18 for Shift, Ctrl and Alt, or their left and right codes), `make_code` its scan code
// (0x2A left Shift, 0x36 right Shift), and `flags` carries raw_key_break for a release and
// raw_key_e0 for the right-hand Ctrl and Alt. Auto-repeat arrives as further presses.
struct RawKeyboard {
  uint16_t make_code = 0;
  uint16_t flags = 0;
  uint16_t vkey = 0;
};
inline constexpr uint16_t raw_key_break = 0x1;
inline constexpr uint16_t raw_key_e0 = 0x2;

// One mouse report: its button transitions. Only the side buttons are reported; one report
// may carry several transitions.
struct RawMouse {
  uint16_t button_flags = 0;
};
inline constexpr uint16_t raw_mouse_button4_down = 0x40;
inline constexpr uint16_t raw_mouse_button4_up = 0x80;
inline constexpr uint16_t raw_mouse_button5_down = 0x100;
inline constexpr uint16_t raw_mouse_button5_up = 0x200;

// Receives the records on the thread that runs the source. Must stay short: it is called for
// every key and button report of the desktop.
class RawInputSink {
 public:
  virtual ~RawInputSink() = default;
  virtual void on_keyboard(const RawKeyboard& record) = 0;
  virtual void on_mouse(const RawMouse& record) = 0;
};

class RawInputSource {
 public:
  virtual ~RawInputSource() = default;
  // Opens raw input on the calling thread and delivers every record to `sink` on this thread
  // until `stop` is called; then releases what it opened and returns success. When opening
  // fails, returns the failed step and the system's error ("XOpenDisplay failed: ...").
  virtual Status run(RawInputSink& sink) = 0;
  // Ends a running `run` (from any thread). A stop before `run` makes that run return at
  // once; further calls do nothing.
  virtual void stop() = 0;
};

}  // namespace qv::shell
