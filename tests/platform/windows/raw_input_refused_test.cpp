// A raw-input registration the system refuses: the step and the system's error are told, the
// thread's window is gone, and the program goes on without the talk key. Run in a process of its
// own: the window class stays registered for the rest of a process, so a second raw-input thread
// would fail at the class instead.
#include <gtest/gtest.h>

#include "desktop.h"
#include "platform/windows/raw_input.h"

namespace qv::wintest {
namespace {

BOOL WINAPI refuse(PCRAWINPUTDEVICE, UINT, UINT) {
  SetLastError(ERROR_ACCESS_DENIED);
  return FALSE;
}

class Sink final : public shell::RawInputSink {
 public:
  void on_keyboard(const shell::RawKeyboard&) override {}
  void on_mouse(const shell::RawMouse&) override {}
};

TEST(RawInputRefused, TheThreadTellsTheStepAndEndsWithoutItsWindow) {
  windows_shell::Win32RawInput source(refuse);
  Sink sink;
  auto ran = source.run(sink);
  ASSERT_FALSE(ran);
  // The system's message for the last error and its code.
  EXPECT_TRUE(ran.error().starts_with("RegisterRawInputDevices failed: ")) << ran.error();
  EXPECT_TRUE(ran.error().ends_with(" (0x80070005)")) << ran.error();
  EXPECT_EQ(FindWindowExW(HWND_MESSAGE, nullptr, L"QuenvaleRadioRawInput", nullptr), nullptr);
  // The program goes on (the host's thread logs the text with "[ptt] " and ends).
  EXPECT_TRUE(IsWindow(overlay()));
}

}  // namespace
}  // namespace qv::wintest
