// The overlay window as the player meets it on Windows: its attributes, a close request, the
// click-through outside the radio, the topmost flag and the restored position.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <vector>

#include "desktop.h"
#include "shell/log.h"
#include "window/click_through.h"
#include "window/hit_rect.h"
#include "window/overlay.h"
#include "window/position.h"

namespace qv::wintest {
namespace {

// Log lines written while the object lives.
class LogLines {
 public:
  LogLines() {
    shell::set_log_sink([this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    });
  }
  ~LogLines() { shell::set_log_sink({}); }
  bool has(const std::string& line) {
    std::lock_guard lock(mutex_);
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

class Overlay : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = app().get_window("main");
    ASSERT_TRUE(window_);
    ASSERT_TRUE(window_->set_ignore_cursor_events(false));
    ASSERT_TRUE(window_->set_outer_position({100, 100}));
    ASSERT_TRUE(window_->show());
    ASSERT_TRUE(wait_until([] { return IsWindowVisible(overlay()) != FALSE; }));
  }
  // The top-level window under a screen point.
  static HWND window_at(POINT point) { return GetAncestor(WindowFromPoint(point), GA_ROOT); }

  shell::WindowPtr window_;
};

TEST_F(Overlay, IsAFramelessToolWindowOnTopAtTheConfiguredSize) {
  const LONG_PTR style = GetWindowLongPtrW(overlay(), GWL_STYLE);
  const LONG_PTR ex_style = GetWindowLongPtrW(overlay(), GWL_EXSTYLE);
  EXPECT_TRUE(style & WS_POPUP);
  EXPECT_FALSE(style & (WS_CAPTION | WS_THICKFRAME | WS_MAXIMIZEBOX | WS_MINIMIZEBOX));
  // No taskbar button, and above every window that is not topmost itself.
  EXPECT_TRUE(ex_style & WS_EX_TOOLWINDOW);
  EXPECT_TRUE(ex_style & WS_EX_TOPMOST);
  EXPECT_EQ(window_->inner_size(), (shell::Size{240, 660}));
  EXPECT_EQ(window_->outer_size(), (shell::Size{240, 660}));
  EXPECT_EQ(window_->scale_factor(), 1.0);
  EXPECT_EQ(window_->outer_position(), (shell::Position{100, 100}));
}

TEST_F(Overlay, IsShownWithoutTakingTheFocusFromTheGame) {
  Game game;
  ASSERT_TRUE(game.ready());
  ASSERT_TRUE(window_->hide());
  ASSERT_TRUE(wait_until([] { return !IsWindowVisible(overlay()); }));
  ASSERT_TRUE(window_->show());
  ASSERT_TRUE(wait_until([] { return IsWindowVisible(overlay()) != FALSE; }));
  EXPECT_TRUE(game.owns(GetForegroundWindow()));
  // Shown above the game, which covers the whole screen.
  EXPECT_EQ(window_at({150, 150}), overlay());
}

TEST_F(Overlay, ACloseRequestHidesTheWindowAndTheProgramGoesOn) {
  // What Alt+F4 or the system menu's Close send the window.
  PostMessageW(overlay(), WM_CLOSE, 0, 0);
  ASSERT_TRUE(wait_until([] { return !IsWindowVisible(overlay()); }));
  EXPECT_TRUE(IsWindow(overlay()));
  EXPECT_EQ(window_->is_visible(), false);
}

TEST_F(Overlay, OutsideTheHitRectangleClicksReachTheWindowBelow) {
  Game game;
  ASSERT_TRUE(game.ready());
  // The radio fills the top-left 100 by 200 of the 240 by 660 window at (100, 100).
  ASSERT_TRUE(set_hit_rect_impl(0, 0, 100, 200));
  struct Case {
    const char* what;
    POINT cursor;
    bool reaches_game;
  };
  const Case cases[] = {
      {"on the overlay, right of the radio", {250, 150}, true},
      {"on the radio", {150, 150}, false},
      {"on the overlay, below the radio", {150, 500}, true},
      {"on the radio's top-left pixel", {100, 100}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(run_unix("xdotool mousemove " + std::to_string(c.cursor.x) + " " +
                         std::to_string(c.cursor.y)));
    ASSERT_TRUE(wait_until([&] {
      POINT at{};
      return GetCursorPos(&at) && at.x == c.cursor.x && at.y == c.cursor.y;
    }));
    // One pass of the host's cursor thread.
    cursor_pass(app());
    EXPECT_TRUE(wait_until([&] { return game.owns(window_at(c.cursor)) == c.reaches_game; }))
        << "the point belongs to " << (game.owns(window_at(c.cursor)) ? "the game" : "the overlay");
  }
  // An unusable rectangle clears the stored one.
  (void)set_hit_rect_impl(0, 0, 0, 0);
}

TEST_F(Overlay, TheTopmostFlagIsSetAndReappliedWhenAnotherProgramTakesIt) {
  LogLines log;
  const auto not_topmost = [] {
    ASSERT_TRUE(SetWindowPos(overlay(), HWND_NOTOPMOST, 0, 0, 0, 0,
                             SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE));
    ASSERT_EQ(app().is_topmost(reinterpret_cast<shell::NativeHandle>(overlay())), false);
  };
  not_topmost();
  apply_topmost(app());
  // The re-apply is queued to the main thread: once the queue has turned over it has run.
  ASSERT_TRUE(app().run_main_and_wait([] {}));
  ASSERT_TRUE(GetWindowLongPtrW(overlay(), GWL_EXSTYLE) & WS_EX_TOPMOST);
  // Another program puts the overlay among the ordinary windows.
  not_topmost();
  // One pass of the host's topmost watchdog.
  topmost_watchdog_pass(app());
  EXPECT_TRUE(log.has("[window] topmost was lost; re-applying"));
  EXPECT_TRUE(
      wait_until([] { return (GetWindowLongPtrW(overlay(), GWL_EXSTYLE) & WS_EX_TOPMOST) != 0; }));
}

TEST_F(Overlay, TheSavedPositionIsRestoredInsideTheWorkAreaAndAnOffScreenOneReplaced) {
  // openbox gives Xvfb's whole 1280 by 1024 screen as the work area.
  auto monitors = window_->available_monitors();
  ASSERT_TRUE(monitors);
  ASSERT_EQ(*monitors, (std::vector<shell::Monitor>{{{0, 0}, {1280, 1024}, 1.0}}));
  auto primary = window_->primary_monitor();
  ASSERT_TRUE(primary);
  EXPECT_EQ(*primary, std::optional<shell::Monitor>(monitors->front()));
  auto path = window_position_path(app());
  ASSERT_TRUE(path);
  std::filesystem::create_directories(path->parent_path());
  struct Case {
    const char* file;
    shell::Position expected;
    bool logged;
  };
  const Case cases[] = {
      {R"({"x":300,"y":40})", {300, 40}, false},
      // Its centre column lies right of the screen.
      {R"({"x":1200,"y":40})", {1280 - 240 - 12, 1024 - 660 - 12}, true},
      {R"({"x":300,"y":-100})", {1280 - 240 - 12, 1024 - 660 - 12}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    LogLines log;
    std::ofstream(*path, std::ios::trunc) << c.file;
    ASSERT_TRUE(window_->set_outer_position({10, 10}));
    restore_window_position(app());
    EXPECT_TRUE(wait_until([&] { return window_->outer_position() == c.expected; }));
    RECT rect{};
    GetWindowRect(overlay(), &rect);
    EXPECT_EQ(rect.left, c.expected.x);
    EXPECT_EQ(rect.top, c.expected.y);
    EXPECT_EQ(log.has("[window] saved position is off every attached display; falling back to "
                      "bottom-right"),
              c.logged);
  }
  std::filesystem::remove(*path);
}

}  // namespace
}  // namespace qv::wintest
