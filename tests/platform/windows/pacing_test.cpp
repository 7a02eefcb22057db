// The pace of the overlay's cursor thread under the system's timers: after each 16 ms sleep, the
// pass's queries of the real overlay window (without switching its click-through, which the
// overlay's own tests look at).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stop_token>
#include <vector>

#include "desktop.h"
#include "window/click_through.h"
#include "window/overlay.h"

namespace qv::wintest {
namespace {

TEST(CursorThreadPace, SleepsOf16MillisecondsGiveAboutSixtyPassesASecond) {
  using namespace std::chrono;
  shell::WindowPtr window = main_webview_window(app());
  ASSERT_TRUE(window);
  std::stop_source stop;
  Pacer pacer(stop.get_token());
  std::vector<double> passes_ms;
  const auto start = steady_clock::now();
  auto last = start;
  while (last - start < seconds(2) && pacer.sleep(milliseconds(16))) {
    (void)wants_click_through(app(), *window);
    const auto now = steady_clock::now();
    passes_ms.push_back(duration<double, std::milli>(now - last).count());
    last = now;
  }
  std::sort(passes_ms.begin(), passes_ms.end());
  const double median = passes_ms[passes_ms.size() / 2];
  std::printf("[pace] overlay-cursor: %.1f passes a second (median pass %.1f ms)\n",
              passes_ms.size() / duration<double>(last - start).count(), median);
  // A wait rounded up to whole 15.6 ms ticks of the system clock takes 31 ms a pass (32 a
  // second); 16 ms and the pass's queries take about 17. The median stands a busy moment.
  EXPECT_LT(median, 24.0);
  // A stop ends a sleep at once.
  stop.request_stop();
  const auto asked = steady_clock::now();
  EXPECT_FALSE(pacer.sleep(seconds(5)));
  EXPECT_LT(steady_clock::now() - asked, seconds(1));
}

}  // namespace
}  // namespace qv::wintest
