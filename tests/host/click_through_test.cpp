/*
 * Checks when the overlay lets the mouse through to what lies beneath. Most tests place a fake
 * cursor, run `cursor_pass` and read the window's setting back; the last one runs the cursor
 * thread itself. The hit rectangle and the last applied value are not part of the fake app and
 * outlive a test, so the fixture clears the rectangle, and a test that depends on the applied
 * value starts with a pass that settles it.
 */
#include "window/click_through.h"

#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "shell/thread.h"
#include "support/fake_shell.h"
#include "window/hit_rect.h"

namespace {

using namespace std::chrono_literals;
using qv::shell::Position;
using qv::testing::FakeApp;
using qv::testing::LogCapture;

class ClickThrough : public ::testing::Test {
 protected:
  ClickThrough() {
    (void)qv::set_hit_rect_impl(0, 0, 0, 0);  // no rectangle
    auto& s = app.window()->state;
    // Away from the origin, so that mixing up screen and window coordinates shows. The size is 240
    // by 660 logical pixels at scale 1.5.
    s.position = {1000, 200};
    s.inner_size = {360, 990};
    s.scale_factor = 1.5;
  }
  // One pass with the cursor at (dx, dy) from the window's outer corner; returns the window's
  // click-through setting afterwards.
  bool pass_at(int dx, int dy) {
    app.set_cursor({1000 + dx, 200 + dy});
    // The pass itself must succeed, so tests of a failing change call `cursor_pass` directly.
    EXPECT_TRUE(qv::cursor_pass(app));
    return app.window()->state.ignore_cursor_events;
  }
  FakeApp app;
};

TEST_F(ClickThrough, WholeWindowTakesTheMouseWithoutARectangle) {
  EXPECT_FALSE(pass_at(0, 0));
  // The last pixel inside a window of 360 by 990; the next two lines step over the right and the
  // bottom edge.
  EXPECT_FALSE(pass_at(359, 989));
  EXPECT_TRUE(pass_at(360, 10));
  EXPECT_TRUE(pass_at(10, 990));
  EXPECT_TRUE(pass_at(-1, 10));
}

TEST_F(ClickThrough, ScaledHitRectangleIsHalfOpen) {
  // At scale 1.5 this spans 15 to 165 across and 30 to 330 down, far edges excluded: (164, 329) is
  // inside, (165, 100) is not.
  ASSERT_TRUE(qv::set_hit_rect_impl(10, 20, 100, 200).has_value());
  const struct {
    int dx, dy;
    bool through;
  } cases[] = {{15, 30, false}, {164, 329, false}, {165, 100, true}, {100, 330, true},
               {14, 100, true}, {100, 29, true},   {100, 100, false}};
  for (const auto& c : cases) EXPECT_EQ(pass_at(c.dx, c.dy), c.through) << c.dx << "," << c.dy;
  // A refused report clears the rectangle: the whole window takes the mouse again.
  EXPECT_FALSE(qv::set_hit_rect_impl(10, 20, 0, 200).has_value());
  EXPECT_FALSE(pass_at(300, 900));
}

TEST_F(ClickThrough, ChangesOnlyWhenTheWantedValueChanges) {
  pass_at(5000, 5000);
  // The count starts after a pass that settled on click-through, whatever an earlier test left
  // applied.
  const size_t after_first = app.count_calls("window.set_ignore_cursor_events");
  for (int i = 0; i < 5; ++i) pass_at(5000 + i, 5000);
  EXPECT_EQ(app.count_calls("window.set_ignore_cursor_events"), after_first);
  EXPECT_EQ(qv::click_through_applied(), 1);
  pass_at(10, 10);
  EXPECT_EQ(app.count_calls("window.set_ignore_cursor_events"), after_first + 1);
  EXPECT_EQ(qv::click_through_applied(), 0);
}

TEST_F(ClickThrough, HiddenIsClickThroughFailedQueriesTakeTheMouse) {
  pass_at(10, 10);
  app.window()->state.visible = false;
  EXPECT_TRUE(pass_at(10, 10));
  app.window()->state.visible = true;
  EXPECT_FALSE(pass_at(10, 10));
  for (const char* op :
       {"window.is_visible", "window.outer_position", "window.inner_size", "cursor_position"}) {
    // Makes the window click-through first, so that the `false` below has to come from the failed
    // query.
    pass_at(5000, 5000);
    app.fail(op, "x");
    EXPECT_FALSE(pass_at(5000, 5000)) << op;
    app.succeed(op);
  }
  // A failed scale query counts as scale 1.0.
  ASSERT_TRUE(qv::set_hit_rect_impl(0, 0, 100, 100).has_value());
  // At 1.5 the rectangle would reach to 150, so the mouse passing through at 100 shows that 1.0
  // was used.
  app.fail("window.scale_factor", "x");
  EXPECT_FALSE(pass_at(99, 99));
  EXPECT_TRUE(pass_at(100, 99));
}

TEST_F(ClickThrough, FailedChangeIsLoggedAndRetried) {
  LogCapture logs;
  pass_at(10, 10);
  app.fail("window.set_ignore_cursor_events", "no shape");
  app.set_cursor({6000, 6000});
  EXPECT_FALSE(qv::cursor_pass(app));
  EXPECT_FALSE(qv::cursor_pass(app)) << "tried again on the next pass";
  EXPECT_EQ(logs.count("[window] set_ignore_cursor_events(true) failed: no shape"), 2u);
  // A refused change is not recorded as applied, which is why the next pass sees it as still to be
  // made.
  EXPECT_EQ(qv::click_through_applied(), 0);
  app.succeed("window.set_ignore_cursor_events");
  EXPECT_TRUE(qv::cursor_pass(app));
  EXPECT_EQ(qv::click_through_applied(), 1);
}

TEST_F(ClickThrough, CommandValueLastsUntilTheNextPass) {
  pass_at(10, 10);
  ASSERT_TRUE(qv::set_click_through_impl(*app.window(), true).has_value());
  EXPECT_EQ(qv::click_through_applied(), 1);
  // The command recorded its value as applied, so the pass finds it differs from what the cursor
  // calls for and sets it back.
  EXPECT_FALSE(pass_at(10, 10));
  app.fail("window.set_ignore_cursor_events", "x");
  EXPECT_EQ(qv::set_click_through_impl(*app.window(), true).error(), "x");
  EXPECT_EQ(qv::click_through_applied(), 0);
}

TEST_F(ClickThrough, ThreadPacesAFailingChange) {
  LogCapture logs;
  app.set_cursor({6000, 6000});
  pass_at(10, 10);
  // `pass_at` left the cursor on the window; moved off again, it gives the thread a change to
  // attempt.
  app.set_cursor({6000, 6000});
  app.fail("window.set_ignore_cursor_events", "no shape");
  std::stop_source stop;
  auto thread = qv::shell::spawn_named_thread(
      "overlay-cursor", [&, token = stop.get_token()] { qv::overlay_cursor_thread(app, token); });
  ASSERT_TRUE(thread.has_value());
  const std::string failed = "[window] set_ignore_cursor_events(true) failed: no shape";
  // The thread's first pass may come late on a busy machine: pace from its first failure.
  EXPECT_TRUE(app.pump_main_until([&] { return logs.count(failed) >= 1; }));
  std::this_thread::sleep_for(1100ms);
  stop.request_stop();
  thread->join();
  // Unpaced, 16 ms passes would log about 70 lines in that time; at 516 ms about three.
  const size_t lines = logs.count(failed);
  EXPECT_GE(lines, 1u);
  EXPECT_LE(lines, 5u);
}

}  // namespace
