// Raw keyboard and mouse input on Windows: a hidden message-only window of the reading thread,
// registered for raw input with the input-sink flag, so every key and button of the desktop
// reaches it whichever program has the focus. Its window procedure hands each record to the
// sink; a quit message posted to the thread ends the loop.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

#include "shell/raw_input.h"

namespace qv::windows_shell {

class Win32RawInput final : public shell::RawInputSource {
 public:
  // How the devices are registered: RegisterRawInputDevices (another function only in tests,
  // to stand for a system that refuses the registration).
  using RegisterDevices = BOOL(WINAPI*)(PCRAWINPUTDEVICE, UINT, UINT);
  explicit Win32RawInput(RegisterDevices register_devices = &RegisterRawInputDevices)
      : register_devices_(register_devices) {}

  // Creates the window (class "QuenvaleRadioRawInput", title "Quenvale Radio PTT"), registers
  // the keyboard and the mouse, and runs the thread's message loop until the quit message;
  // then removes the registration and destroys the window. A failed step returns its name and
  // the system's error ("RegisterClassW failed: ..."). The class stays registered.
  shell::Status run(shell::RawInputSink& sink) override;
  // Posts the quit message to the thread of the running loop (a failure is ignored).
  void stop() override;

 private:
  RegisterDevices register_devices_;
  std::atomic<uint32_t> thread_id_{0};
  std::atomic<bool> stopped_{false};
};

}  // namespace qv::windows_shell
