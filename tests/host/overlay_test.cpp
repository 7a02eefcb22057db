#include "window/overlay.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "shell/platform_words.h"
#include "support/fake_shell.h"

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
  EXPECT_EQ(app.count_calls("raise_topmost"), 2u);
}

TEST(Overlay, ToggleFlipsVisibility) {
  FakeApp app;
  ASSERT_TRUE(qv::toggle_overlay_visibility(app).has_value());
  EXPECT_FALSE(app.window()->state.visible);
  ASSERT_TRUE(qv::toggle_overlay_visibility(app).has_value());
  EXPECT_TRUE(app.window()->state.visible);
  EXPECT_EQ(app.count_calls("raise_topmost"), 1u);
}

TEST(Overlay, WindowOperationErrorsReachTheCaller) {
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
    if (c.toggle) app.window()->state.visible = !c.visible;
    app.fail(c.op, std::string(c.op) + " broke");
    const auto result = c.toggle ? qv::toggle_overlay_visibility(app)
                                 : qv::set_overlay_visible_impl(app, c.visible);
    ASSERT_FALSE(result.has_value()) << c.op;
    EXPECT_EQ(result.error(), std::string(c.op) + " broke");
    EXPECT_EQ(app.count_calls("raise_topmost"), 0u) << c.op;
  }
}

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
  app.window()->state.handle = 0;
  qv::apply_topmost(app);
  const std::string handle = kNativeHandleName;
  EXPECT_EQ(logs.lines(), std::vector<std::string>{
                              "[window] " + handle +
                              " unavailable; topmost not re-applied: " + handle + " was null"});
}

TEST(Overlay, RaiseFromAnotherThreadIsQueuedNotAwaited) {
  FakeApp app;
  std::thread([&] { qv::apply_topmost(app); }).join();
  EXPECT_FALSE(app.topmost[app.window()->state.handle]) << "queued, not run yet";
  app.run_pending();
  EXPECT_TRUE(app.topmost[app.window()->state.handle]);
}

TEST(Overlay, WatchdogReappliesLostTopmostOnlyWhileVisible) {
  FakeApp app;
  LogCapture logs;
  const auto handle = app.window()->state.handle;
  app.topmost[handle] = true;
  qv::topmost_watchdog_pass(app);
  EXPECT_TRUE(logs.lines().empty());

  app.topmost[handle] = false;
  qv::topmost_watchdog_pass(app);
  EXPECT_EQ(logs.count("[window] topmost was lost; re-applying"), 1u);
  EXPECT_TRUE(app.topmost[handle]);

  // Hidden, or any failing check: nothing is logged or changed.
  for (const char* op : {"", "window.is_visible", "window.native_handle", "is_topmost"}) {
    FakeApp quiet;
    LogCapture quiet_logs;
    quiet.topmost[handle] = false;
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
  EXPECT_FALSE(app.exit_code().has_value());

  LogCapture logs;
  app.window()->state.visible = true;
  app.fail("window.hide", "stuck");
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
  for (bool gained : {true, false}) {
    focus.focused = gained;
    app.window_event(listener, "main", focus);
  }
  app.window_event(listener, "other", focus);
  qv::shell::WindowEvent resized;
  resized.kind = Kind::resized;
  app.window_event(listener, "main", resized);
  EXPECT_EQ(app.count_calls("raise_topmost"), 2u);
}

TEST(WindowEvents, MoveSavesWithALeadingEdgeThrottle) {
  qv::PositionSaveThrottle throttle;
  const auto t0 = qv::PositionSaveThrottle::Clock::time_point{} + 100s;
  EXPECT_TRUE(throttle.admit(t0)) << "the first move always saves";
  EXPECT_FALSE(throttle.admit(t0 + 200ms));
  EXPECT_FALSE(throttle.admit(t0 + 499ms));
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
  std::this_thread::sleep_for(510ms);
  app.add_window("other");
  app.window_event(listener, "other", moved);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "window-position.json"));
}

TEST(WindowEvents, ADisplayChangePlacesTheOverlayByThePositionRules) {
  FakeApp app;
  TempDir dir;
  app.set_config_dir(dir.path());
  const auto listener = listener_of(app);
  qv::shell::WindowEvent changed;
  changed.kind = Kind::displays_changed;
  auto window = app.window();
  // The saved place is still on a display: the overlay goes back there.
  std::ofstream(dir.path() / "window-position.json") << R"({"x":100,"y":50})";
  window->state.position = {0, 0};
  app.window_event(listener, "main", changed);
  EXPECT_EQ(window->state.position, (qv::shell::Position{100, 50}));
  // It is on none any more: the bottom-right corner of the primary work area.
  LogCapture logs;
  const qv::shell::Monitor small{{0, 0}, {800, 600}, 1.0};
  window->state.monitors = {small};
  window->state.primary = small;
  std::ofstream(dir.path() / "window-position.json") << R"({"x":1500,"y":300})";
  app.window_event(listener, "main", changed);
  EXPECT_EQ(window->state.position, (qv::shell::Position{800 - 240 - 12, 600 - 660 - 12}));
  EXPECT_EQ(logs.count("[window] saved position is off every attached display; falling back to "
                       "bottom-right"),
            1u);
  // Another window's display change moves nothing.
  app.add_window("other");
  window->state.position = {7, 7};
  app.window_event(listener, "other", changed);
  EXPECT_EQ(window->state.position, (qv::shell::Position{7, 7}));
}

}  // namespace
