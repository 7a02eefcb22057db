// The display-scale awareness that the application manifest (compiled into this test program as
// into the radio) gives the process under the system's loader.
#include <gtest/gtest.h>

#include "desktop.h"
#include "platform/windows/display_scale.h"

namespace qv::windows_shell {
namespace {

TEST(DisplayScale, TheManifestMakesEveryThreadPerMonitorAware) {
  // The main thread made every window of the program, the single-instance guard's first.
  DPI_AWARENESS on_main = DPI_AWARENESS_INVALID;
  ASSERT_TRUE(wintest::app().run_main_and_wait([&] { on_main = display_scale_awareness(); }));
  EXPECT_EQ(on_main, DPI_AWARENESS_PER_MONITOR_AWARE);
  EXPECT_EQ(display_scale_awareness(), DPI_AWARENESS_PER_MONITOR_AWARE);
  EXPECT_EQ(GetAwarenessFromDpiAwarenessContext(GetWindowDpiAwarenessContext(wintest::overlay())),
            DPI_AWARENESS_PER_MONITOR_AWARE);
}

}  // namespace
}  // namespace qv::windows_shell
