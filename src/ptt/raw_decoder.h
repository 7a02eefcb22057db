// Decoding of raw keyboard and mouse records into talk-key transitions and the fixed Right Shift
// overlay toggle.
#pragma once

#include <atomic>
#include <cstdint>

#include "shell/raw_input.h"

namespace qv::ptt {

// Virtual-key codes the decoding tells apart.
inline constexpr uint16_t kVkShift = 16;
inline constexpr uint16_t kVkControl = 17;
inline constexpr uint16_t kVkMenu = 18;
inline constexpr uint16_t kVkLShift = 160;
inline constexpr uint16_t kVkRShift = 161;
inline constexpr uint16_t kVkLControl = 162;
inline constexpr uint16_t kVkRControl = 163;
inline constexpr uint16_t kVkLMenu = 164;
inline constexpr uint16_t kVkRMenu = 165;
inline constexpr uint16_t kVkNone = 255;
inline constexpr uint16_t kRightShiftMakeCode = 0x36;

inline constexpr uint32_t kInputKey = 0;
inline constexpr uint32_t kInputMouse = 1;

// The key code of a keyboard record: left and right Shift, Ctrl and Alt told apart.
constexpr uint32_t raw_key_code(const shell::RawKeyboard& keyboard) {
  const bool e0 = (keyboard.flags & shell::raw_key_e0) != 0;
  switch (keyboard.vkey) {
    case kVkMenu:
      return e0 ? kVkRMenu : kVkLMenu;
    case kVkControl:
      return e0 ? kVkRControl : kVkLControl;
    case kVkShift:
      return keyboard.make_code == kRightShiftMakeCode ? kVkRShift : kVkLShift;
    default:
      return keyboard.vkey;
  }
}

// `Sink` offers on_input_down(kind, code), on_input_up(kind, code), capture_mode() and
// toggle_overlay(). No allocation, lock or wait.

// Side buttons 4 and 5 become mouse codes 1 and 2, in flag order; nothing else is read.
template <class Sink>
void decode_mouse(const shell::RawMouse& mouse, Sink& sink) {
  const uint16_t flags = mouse.button_flags;
  if (flags & shell::raw_mouse_button4_down) sink.on_input_down(kInputMouse, 1);
  if (flags & shell::raw_mouse_button4_up) sink.on_input_up(kInputMouse, 1);
  if (flags & shell::raw_mouse_button5_down) sink.on_input_down(kInputMouse, 2);
  if (flags & shell::raw_mouse_button5_up) sink.on_input_up(kInputMouse, 2);
}

// A key transition; a Right Shift press toggles the overlay (once per hold, not in capture
// mode) before the talk-key decision. `rshift_held` keeps auto-repeat from toggling again.
template <class Sink>
void decode_keyboard(const shell::RawKeyboard& keyboard, Sink& sink,
                     std::atomic<bool>& rshift_held) {
  if (keyboard.vkey == kVkNone) return;
  const uint32_t code = raw_key_code(keyboard);
  const bool released = (keyboard.flags & shell::raw_key_break) != 0;
  if (code == kVkRShift) {
    if (released) {
      rshift_held.store(false);
      sink.on_input_up(kInputKey, code);
      return;
    }
    if (!sink.capture_mode() && !rshift_held.exchange(true)) sink.toggle_overlay();
    sink.on_input_down(kInputKey, code);
    return;
  }
  if (released) {
    sink.on_input_up(kInputKey, code);
  } else {
    sink.on_input_down(kInputKey, code);
  }
}

}  // namespace qv::ptt
