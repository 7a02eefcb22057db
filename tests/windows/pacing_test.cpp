// The pace of the overlay's cursor thread under the system's timers: a pass (the real cursor test
// against the real overlay window) after each 16 ms sleep.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <stop_token>

#include "desktop.h"
#include "window/click_through.h"
#include "window/overlay.h"

namespace qv::wintest {
namespace {

TEST(CursorThreadPace, SleepsOf16MillisecondsGiveAboutSixtyPassesASecond) {
  using namespace std::chrono;
  std::stop_source stop;
  Pacer pacer(stop.get_token());
  int passes = 0;
  const auto start = steady_clock::now();
  while (steady_clock::now() - start < seconds(2) && pacer.sleep(milliseconds(16))) {
    cursor_pass(app());
    ++passes;
  }
  const double per_second = passes / duration<double>(steady_clock::now() - start).count();
  std::printf("[pace] overlay-cursor: %.1f passes a second\n", per_second);
  // A wait rounded up to the system's 15.6 ms ticks gives 32; 16 ms and a pass give about 60.
  EXPECT_GE(per_second, 45.0);
  // A stop ends a sleep at once.
  stop.request_stop();
  const auto asked = steady_clock::now();
  EXPECT_FALSE(pacer.sleep(seconds(5)));
  EXPECT_LT(steady_clock::now() - asked, seconds(1));
}

}  // namespace
}  // namespace qv::wintest
