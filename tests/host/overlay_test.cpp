/*
 * Drives the overlay's show, hide, topmost, window-event and position code against an in-memory
 * shell. A test sets up or breaks a FakeApp, calls the qv functions directly or sends events
 * through listener_of, and then compares window state, call counts and captured log lines. The
 * position tests also read and write window-position.json in a temporary folder. They sleep past
 * 500 ms because the save throttle outlives a single FakeApp, so a move in an earlier test could
 * otherwise suppress a save here.
 */
#include "window/overlay.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "shell/platform_words.h"
#include "support/fake_shell.h"
#include "window/position.h"

namespace {

using namespace std::chrono_literals;
using qv::shell::kNativeHandleName;
using qv::shell::kRaiseTopmostCall;
using qv::testing::FakeApp;
using qv::testing::LogCapture;
using qv::testing::TempDir;
using Kind = qv::shell::WindowEvent::Kind;

// The host's window-event handler as the shell calls it.
qv::shell::WindowEventListener listener_of(FakeApp& app) {
  // The lambda holds the app by reference, so the listener must not outlive it.
  return [&app](qv::shell::Window& w, qv::shell::WindowEvent& e) {
    qv::handle_window_event(app, w, e);
  };
}

TEST(Overlay, MissingWindowFailsWithTheLookupText) {
  FakeApp app;
  app.remove_window("main");
  LogCapture logs;
  const std::string text = "overlay window 'main' not found";
  EXPECT_EQ(qv::overlay_window(app).error(), text);
  EXPECT_EQ(qv::set_overlay_visible_impl(app, true).error(), text);
  EXPECT_EQ(qv::set_overlay_visible_impl(app, false).error(), text);
  EXPECT_EQ(qv::toggle_overlay_visibility(app).error(), text);
  // apply_topmost has no result to carry the lookup error, and a missing window is not logged
  // either, so it simply does nothing.
  qv::apply_topmost(app);
  EXPECT_TRUE(logs.lines().empty());
  // A "main" window without a web view does not count.
  app.add_window("main", /*webview=*/false);
  EXPECT_EQ(qv::overlay_window(app).error(), text);
}

TEST(Overlay, ShowAppliesTopmostHideDoesNot) {
  FakeApp app;
  auto window = app.window();
  ASSERT_TRUE(qv::set_overlay_visible_impl(app, false).has_value());
  EXPECT_FALSE(window->state.visible);
  EXPECT_EQ(app.count_calls("raise_topmost"), 0u);
  ASSERT_TRUE(qv::set_overlay_visible_impl(app, false).has_value()) << "hiding a hidden overlay";
  ASSERT_TRUE(qv::set_overlay_visible_impl(app, true).has_value());
  EXPECT_TRUE(window->state.visible);
  EXPECT_TRUE(window->state.always_on_top);
  EXPECT_TRUE(app.topmost[window->state.handle]);
  ASSERT_TRUE(qv::set_overlay_visible_impl(app, true).has_value()) << "showing a shown overlay";
  // Two shows give two raises: showing an already visible overlay raises it again, while the two
  // hides add nothing.
  EXPECT_EQ(app.count_calls("raise_topmost"), 2u);
}

TEST(Overlay, ToggleFlipsVisibility) {
  FakeApp app;
  ASSERT_TRUE(qv::toggle_overlay_visibility(app).has_value());
  EXPECT_FALSE(app.window()->state.visible);
  ASSERT_TRUE(qv::toggle_overlay_visibility(app).has_value());
  EXPECT_TRUE(app.window()->state.visible);
  // The window starts visible, so the first toggle hides it and the second shows it; the single
  // raise comes from the second.
  EXPECT_EQ(app.count_calls("raise_topmost"), 1u);
}

TEST(Overlay, WindowOperationErrorsReachTheCaller) {
  // op is the shell call that breaks, toggle picks the function under test, and visible is the
  // state being aimed for.
  const struct {
    const char* op;
    bool toggle;
    bool visible;
  } cases[] = {{"window.show", false, true},
               {"window.hide", false, false},
               {"window.is_visible", true, false},
               {"window.show", true, true}};
  for (const auto& c : cases) {
    FakeApp app;
    // A toggle has to start from the opposite state to reach the intended call: for the last row
    // the window starts hidden, so toggling goes through window.show, which then fails.
    if (c.toggle) app.window()->state.visible = !c.visible;
    app.fail(c.op, std::string(c.op) + " broke");
    const auto result = c.toggle ? qv::toggle_overlay_visibility(app)
                                 : qv::set_overlay_visible_impl(app, c.visible);
    ASSERT_FALSE(result.has_value()) << c.op;
    EXPECT_EQ(result.error(), std::string(c.op) + " broke");
    // Topmost is applied after a successful show, so a show that fails must leave the count at
    // zero.
    EXPECT_EQ(app.count_calls("raise_topmost"), 0u) << c.op;
  }
}

// A failing set_always_on_top is logged but does not stop the native raise, so that row still ends
// up raised. The other three failures end the attempt, each with one log line naming the step that
// broke.
TEST(Overlay, ApplyTopmostFailureTable) {
  const struct {
    const char* op;
    std::vector<std::string> lines;
    bool raised;
  } cases[] = {
      {"window.set_always_on_top", {"[window] set_always_on_top failed: nope"}, true},
      {"window.native_handle",
       {std::string("[window] ") + kNativeHandleName +
        " unavailable; topmost not re-applied: nope"},
       false},
      {"main_queue", {"[window] could not queue topmost re-apply: nope"}, false},
      {"raise_topmost", {std::string("[window] ") + kRaiseTopmostCall + " failed: nope"}, false},
  };
  for (const auto& c : cases) {
    FakeApp app;
    LogCapture logs;
    app.fail(c.op, "nope");
    qv::apply_topmost(app);
    EXPECT_EQ(logs.lines(), c.lines) << c.op;
    EXPECT_EQ(app.topmost[app.window()->state.handle], c.raised) << c.op;
  }
  FakeApp app;
  LogCapture logs;
  // Here the handle lookup succeeds but yields zero. That counts as unavailable too, with "was
  // null" as the reason in place of a shell error.
  app.window()->state.handle = 0;
  qv::apply_topmost(app);
  const std::string handle = kNativeHandleName;
  EXPECT_EQ(logs.lines(), std::vector<std::string>{
                              "[window] " + handle +
                              " unavailable; topmost not re-applied: " + handle + " was null"});
}

TEST(Overlay, RaiseFromAnotherThreadIsQueuedNotAwaited) {
  FakeApp app;
  // The join returns before anything has run the main queue. If apply_topmost waited for the
  // queued raise, this would hang, because the thread that drains the queue is the one blocked in
  // join.
  std::thread([&] { qv::apply_topmost(app); }).join();
  EXPECT_FALSE(app.topmost[app.window()->state.handle]) << "queued, not run yet";
  app.run_pending();
  EXPECT_TRUE(app.topmost[app.window()->state.handle]);
}

TEST(Overlay, WatchdogReappliesLostTopmostOnlyWhileVisible) {
  FakeApp app;
  LogCapture logs;
  const auto handle = app.window()->state.handle;
  // With the flag already set, a pass must stay silent; otherwise the log would gain a line on
  // each healthy check.
  app.topmost[handle] = true;
  qv::topmost_watchdog_pass(app);
  EXPECT_TRUE(logs.lines().empty());

  app.topmost[handle] = false;
  qv::topmost_watchdog_pass(app);
  EXPECT_EQ(logs.count("[window] topmost was lost; re-applying"), 1u);
  EXPECT_TRUE(app.topmost[handle]);

  // Hidden, or any failing check: nothing is logged or changed.
  for (const char* op : {"", "window.is_visible", "window.native_handle", "is_topmost"}) {
    // A fresh app per round keeps an injected failure from carrying over into the next one.
    FakeApp quiet;
    LogCapture quiet_logs;
    quiet.topmost[handle] = false;
    // A named op is made to fail; the round without a name hides the window instead. In both cases
    // topmost is already lost, so a pass that skipped its checks would log and raise.
    if (*op) {
      quiet.fail(op, "x");
    } else {
      quiet.window()->state.visible = false;
    }
    qv::topmost_watchdog_pass(quiet);
    EXPECT_TRUE(quiet_logs.lines().empty()) << op;
    EXPECT_EQ(quiet.count_calls("raise_topmost"), 0u) << op;
  }
}

TEST(WindowEvents, CloseRequestHidesInstead) {
  FakeApp app;
  const auto listener = listener_of(app);
  qv::shell::WindowEvent close;
  close.kind = Kind::close_requested;
  EXPECT_TRUE(app.window_event(listener, "main", close).close_prevented);
  EXPECT_FALSE(app.window()->state.visible);
  // No exit code has been set, so the close request hid the overlay without ending the
  // application.
  EXPECT_FALSE(app.exit_code().has_value());

  LogCapture logs;
  app.window()->state.visible = true;
  app.fail("window.hide", "stuck");
  // The close stays cancelled even though hiding failed, so the window survives and the failure
  // shows up as one log line.
  EXPECT_TRUE(app.window_event(listener, "main", close).close_prevented);
  EXPECT_EQ(logs.lines(), std::vector<std::string>{"[window] hide on close request failed: stuck"});
  // Any window's close is cancelled, not only the overlay's.
  app.succeed("window.hide");
  app.add_window("other");
  EXPECT_TRUE(app.window_event(listener, "other", close).close_prevented);
}

TEST(WindowEvents, FocusChangesOfMainReapplyTopmost) {
  FakeApp app;
  const auto listener = listener_of(app);
  app.add_window("other");
  qv::shell::WindowEvent focus;
  focus.kind = Kind::focus_changed;
  // Gaining and losing focus each raise once, which makes the 2 expected below. The focus event
  // for "other" and the unrelated event kind on "main" must add nothing.
  for (bool gained : {true, false}) {
    focus.focused = gained;
    app.window_event(listener, "main", focus);
  }
  app.window_event(listener, "other", focus);
  qv::shell::WindowEvent other;
  other.kind = Kind::other;
  app.window_event(listener, "main", other);
  EXPECT_EQ(app.count_calls("raise_topmost"), 2u);
}

TEST(WindowEvents, MoveSavesWithALeadingEdgeThrottle) {
  qv::PositionSaveThrottle throttle;
  // Made-up time points keep this half independent of the real clock.
  const auto t0 = qv::PositionSaveThrottle::Clock::time_point{} + 100s;
  EXPECT_TRUE(throttle.admit(t0)) << "the first move always saves";
  EXPECT_FALSE(throttle.admit(t0 + 200ms));
  EXPECT_FALSE(throttle.admit(t0 + 499ms));
  // This save becomes the new reference. The reading at +500 ms lies before it and is refused, and
  // +1100 ms is exactly 500 ms after it, which is already enough.
  EXPECT_TRUE(throttle.admit(t0 + 600ms));
  EXPECT_FALSE(throttle.admit(t0 + 500ms)) << "a clock reading before the last save";
  EXPECT_TRUE(throttle.admit(t0 + 1100ms));

  FakeApp app;
  TempDir dir;
  app.set_config_dir(dir.path());
  const auto listener = listener_of(app);
  qv::shell::WindowEvent moved;
  moved.kind = Kind::moved;
  std::this_thread::sleep_for(510ms);  // past any earlier move of this process
  // The coordinates go into the window's state only; the event's own position is left unset.
  app.window()->state.position = {321, 654};
  app.window_event(listener, "main", moved);
  {
    std::ifstream in(dir.path() / "window-position.json");
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, R"({"x":321,"y":654})");
  }  // closed: Windows removes no file that is open
  // Moves of another window save nothing.
  std::filesystem::remove(dir.path() / "window-position.json");
  // Without this wait the throttle alone could explain the missing file, and the check would prove
  // nothing about the other window.
  std::this_thread::sleep_for(510ms);
  app.add_window("other");
  app.window_event(listener, "other", moved);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "window-position.json"));
}

// The first line of the position file.
std::string position_file(const TempDir& dir) {
  // If the file does not exist, getline reads nothing and the result is an empty string. The
  // stream closes on return, so the file can be replaced or removed afterwards.
  std::ifstream in(dir.path() / "window-position.json");
  std::string text;
  std::getline(in, text);
  return text;
}

// Two places are tracked here: where the window is now, and where the player last put it. Losing a
// monitor changes the first and must leave the second alone, so that the overlay can return when
// the monitor does.
TEST(WindowEvents, DisplaysThatComeAndGoKeepThePlayersPlace) {
  FakeApp app;
  TempDir dir;
  app.set_config_dir(dir.path());
  const auto listener = listener_of(app);
  auto window = app.window();
  // The monitors sit side by side, the right one starting at x = 1920, so the positions 2100, 2200
  // and 2300 used below are all on the right.
  const qv::shell::Monitor left{{0, 0}, {1920, 1040}, 1.0}, right{{1920, 0}, {1920, 1040}, 1.0};
  window->state.monitors = {left, right};
  window->state.primary = left;
  const auto saved = [&] { return position_file(dir); };
  // The shell reports each move, the player's and the host's alike.
  const auto move = [&](qv::shell::Position to) {
    window->state.position = to;
    qv::shell::WindowEvent moved;
    moved.kind = Kind::moved;
    moved.position = to;
    app.window_event(listener, "main", moved);
  };
  const auto displays_change = [&] {
    // Taken before the event, because the handler may move the window while it runs; the
    // comparison below then tells whether a move has to be reported.
    const qv::shell::Position before = window->state.position;
    qv::shell::WindowEvent changed;
    changed.kind = Kind::displays_changed;
    app.window_event(listener, "main", changed);
    // A move the host asked for is reported back as one.
    if (!(window->state.position == before)) move(window->state.position);
  };
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the restore reads it.
  std::ofstream(dir.path() / "window-position.json") << R"({"x":2100,"y":100})";
  qv::restore_window_position(app);
  ASSERT_EQ(window->state.position, (qv::shell::Position{2100, 100}));
  // Two drags less than 500 ms apart: the file holds the first, the player's place is the second.
  std::this_thread::sleep_for(510ms);
  // The sleep lets this move through the throttle and into the file. The next one comes too soon
  // to be written and is remembered in memory only.
  move({2200, 200});
  move({2300, 300});
  EXPECT_EQ(saved(), R"({"x":2200,"y":200})");
  LogCapture logs;
  // A change that leaves the overlay on a display leaves it where it is.
  displays_change();
  EXPECT_EQ(window->state.position, (qv::shell::Position{2300, 300}));
  // The right-hand monitor goes: the overlay stands in at the corner of the primary one, and
  // that is not saved; a save (as at quit) keeps the player's place.
  window->state.monitors = {left};
  displays_change();
  // Work area less the window's 240x660 and a margin of 12 at scale 1.0, which gives 1668, 368.
  const qv::shell::Position corner{1920 - 240 - 12, 1040 - 660 - 12};
  EXPECT_EQ(window->state.position, corner);
  EXPECT_EQ(saved(), R"({"x":2200,"y":200})");
  // The unchanged file above could be due to the throttle alone. This unthrottled save settles it:
  // had the reported corner move been taken for the player's, 1668, 368 would be written here.
  qv::save_window_position(app);
  EXPECT_EQ(saved(), R"({"x":2300,"y":300})");
  // A change of the work area while the monitor is still away moves nothing.
  displays_change();
  EXPECT_EQ(window->state.position, corner);
  // Two display changes have passed since the monitor went, but only the first one fell back, so
  // the message appears once.
  EXPECT_EQ(logs.count("[window] saved position is off every attached display; falling back to "
                       "bottom-right"),
            1u);
  // The monitor is back: so is the overlay, at the player's place.
  window->state.monitors = {left, right};
  displays_change();
  EXPECT_EQ(window->state.position, (qv::shell::Position{2300, 300}));
  // Another window's display change moves nothing.
  app.add_window("other");
  // Sent to "main", this change would push the overlay to the corner, as it did above.
  window->state.monitors = {left};
  qv::shell::WindowEvent changed;
  changed.kind = Kind::displays_changed;
  app.window_event(listener, "other", changed);
  EXPECT_EQ(window->state.position, (qv::shell::Position{2300, 300}));
}

TEST(WindowEvents, ThePlayersMoveFromTheStandInPlaceIsTheirNewPlace) {
  FakeApp app;
  TempDir dir;
  app.set_config_dir(dir.path());
  const auto listener = listener_of(app);
  auto window = app.window();
  const qv::shell::Monitor only{{0, 0}, {1920, 1040}, 1.0};
  window->state.monitors = {only};
  window->state.primary = only;
  // Saved on a monitor that is not attached at start: the corner stands in for it.
  std::ofstream(dir.path() / "window-position.json") << R"({"x":2100,"y":100})";
  qv::restore_window_position(app);
  ASSERT_EQ(window->state.position, (qv::shell::Position{1920 - 240 - 12, 1040 - 660 - 12}));
  qv::shell::WindowEvent moved;
  moved.kind = Kind::moved;
  moved.position = window->state.position;
  app.window_event(listener, "main", moved);
  qv::save_window_position(app);
  EXPECT_EQ(position_file(dir), R"({"x":2100,"y":100})");
  // The player drags it: that is their place now, saved, and a returning monitor changes nothing.
  std::this_thread::sleep_for(510ms);
  // Window state and event get the same new position, one the host did not choose, which is what
  // marks it as the player's move.
  window->state.position = moved.position = {400, 300};
  app.window_event(listener, "main", moved);
  // The new monitor covers the old place at 2100, 100, so a host that still remembered it would
  // move the overlay there.
  window->state.monitors = {only, qv::shell::Monitor{{1920, 0}, {1920, 1040}, 1.0}};
  qv::shell::WindowEvent changed;
  changed.kind = Kind::displays_changed;
  app.window_event(listener, "main", changed);
  EXPECT_EQ(window->state.position, (qv::shell::Position{400, 300}));
  EXPECT_EQ(position_file(dir), R"({"x":400,"y":300})");
}

}  // namespace
