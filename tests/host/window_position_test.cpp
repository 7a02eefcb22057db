/*
 * Checks how the overlay's position is restored, placed in the corner and saved, using a fake
 * shell in place of real displays. A test prepares the fake window's state and the saved file, may
 * make a named query fail, calls the window code, then compares the position left in that state
 * and the exact log lines. A file that cannot be used leads to the corner silently, while a
 * readable position on no display also leads there but logs a line.
 */
#include "window/position.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/fake_shell.h"

namespace {

using qv::shell::Monitor;
using qv::shell::Position;
using qv::testing::FakeApp;
using qv::testing::LogCapture;
using qv::testing::TempDir;

// Compared as a whole line, so a change to the logged wording has to be made here too.
constexpr const char* kOffDisplay =
    "[window] saved position is off every attached display; falling back to bottom-right";

class WindowPosition : public ::testing::Test {
 protected:
  WindowPosition() {
    app.set_config_dir(dir.path() / "config");
    auto& s = app.window()->state;
    s.outer_size = {300, 500};
    // {7, 7} is neither the corner nor a position saved by these tests, so a window that was not
    // moved can be told from one that was placed.
    s.position = {7, 7};
    s.monitors = {Monitor{{0, 0}, {1920, 1040}, 1.0}};
    s.primary = s.monitors[0];
  }
  // The stream is a temporary that closes at the end of the statement, so the text is in the file
  // before a restore reads it.
  void write_file(const std::string& text) {
    std::filesystem::create_directories(dir.path() / "config");
    std::ofstream(dir.path() / "config" / "window-position.json", std::ios::binary) << text;
  }
  Position position() { return app.window()->state.position; }
  // The window's size plus a margin of 12 at scale 1.0: 300 + 12 = 312 and 500 + 12 = 512, which
  // puts the top left corner at (1608, 528).
  static constexpr Position kCorner{1920 - 312, 1040 - 512};

  // Destroyed in reverse order: the log capture first, then the app, and last the folder that the
  // app's config path points into.
  TempDir dir;
  FakeApp app;
  LogCapture logs;
};

TEST_F(WindowPosition, RestoresAPositionOnADisplay) {
  write_file(R"({"x":100,"y":50})");
  qv::restore_window_position(app);
  EXPECT_EQ(position(), (Position{100, 50}));
  EXPECT_TRUE(logs.lines().empty());
}

TEST_F(WindowPosition, UnusableFilesGoBottomRightSilently) {
  // In turn: a fraction where an integer is required, one more than the largest 32-bit integer, a
  // missing y, an array, JSON cut short, an empty file, and bytes that are not UTF-8.
  for (const char* text : {R"({"x":100.0,"y":50})", R"({"x":2147483648,"y":50})", R"({"x":1})",
                           R"([1,2])", R"({"x":100,"y":5)", "", "\xff\xfe"}) {
    write_file(text);
    // The previous pass left the window in the corner; without this reset a restore that did
    // nothing would pass.
    app.window()->state.position = {7, 7};
    qv::restore_window_position(app);
    EXPECT_EQ(position(), kCorner) << text;
  }
  std::filesystem::remove(dir.path() / "config" / "window-position.json");
  app.window()->state.position = {7, 7};
  qv::restore_window_position(app);
  EXPECT_EQ(position(), kCorner) << "no file";
  // A directory where the file should be cannot be read either.
  std::filesystem::create_directories(dir.path() / "config" / "window-position.json");
  app.window()->state.position = {7, 7};
  qv::restore_window_position(app);
  EXPECT_EQ(position(), kCorner) << "a directory";
  app.fail("config_dir", "no home");
  app.window()->state.position = {7, 7};
  qv::restore_window_position(app);
  EXPECT_EQ(position(), kCorner) << "no path";
  EXPECT_TRUE(logs.lines().empty());
}

TEST_F(WindowPosition, OffDisplayGoesBottomRightWithOneLine) {
  // In the second case the 300 wide window has its centre at 1800 + 150 = 1950.
  const struct {
    const char* text;
    const char* failing_op;
  } cases[] = {
      {R"({"x":100,"y":-30})", nullptr},   // title rows above the work area
      {R"({"x":1800,"y":50})", nullptr},   // centre right of the last monitor
      {R"({"x":-1000,"y":50})", nullptr},  // a monitor since disconnected
      {R"({"x":100,"y":50})", "window.outer_size"},
      {R"({"x":100,"y":50})", "window.available_monitors"},
  };
  for (const auto& c : cases) {
    // A fresh app for each case keeps a failure set for one case from reaching the next.
    FakeApp local;
    LogCapture lines;
    local.set_config_dir(dir.path() / "config");
    local.window()->state.outer_size = {300, 500};
    if (c.failing_op) local.fail(c.failing_op, "query failed");
    write_file(c.text);
    qv::restore_window_position(local);
    std::vector<std::string> expected{kOffDisplay};
    // The size is also needed to place the window in the corner, so its failure adds a second line
    // after the fallback line.
    if (c.failing_op && std::string(c.failing_op) == "window.outer_size") {
      expected.push_back("[window] outer_size failed: query failed");
    }
    EXPECT_EQ(lines.lines(), expected) << c.text << " " << (c.failing_op ? c.failing_op : "");
  }
  LogCapture tail;  // the loop's captures replaced the fixture's
  // Only the list of attached monitors is emptied. The primary monitor is still set, so the corner
  // can still be worked out.
  app.window()->state.monitors.clear();
  write_file(R"({"x":100,"y":50})");
  qv::restore_window_position(app);
  EXPECT_EQ(tail.lines(), std::vector<std::string>{kOffDisplay});
  EXPECT_EQ(position(), kCorner);
}

TEST_F(WindowPosition, SecondMonitorInListOrder) {
  app.window()->state.monitors = {Monitor{{0, 0}, {1920, 1040}, 1.0},
                                  Monitor{{-1280, 0}, {1280, 1024}, 1.0}};
  // The window spans x from -1000 to -700 with its centre at -850, inside the second monitor's
  // range of -1280 to 0.
  write_file(R"({"x":-1000,"y":100})");
  qv::restore_window_position(app);
  EXPECT_EQ(position(), (Position{-1000, 100}));
}

TEST_F(WindowPosition, FailedMoveLogsThenBottomRight) {
  write_file(R"({"x":100,"y":50})");
  app.fail("window.set_outer_position", "refused");
  qv::restore_window_position(app);
  // Both moves are refused, the saved position first and then the corner, and each logs its own
  // line. (1608, 528) is kCorner.
  EXPECT_EQ(logs.lines(),
            (std::vector<std::string>{"[window] restoring saved position failed: refused",
                                      "[window] set_position(1608, 528) failed: refused"}));
}

TEST_F(WindowPosition, NoWindowSkipsEverything) {
  app.remove_window("main");
  write_file(R"({"x":100,"y":50})");
  qv::restore_window_position(app);
  qv::place_bottom_right(app);
  qv::save_window_position(app);
  EXPECT_TRUE(logs.lines().empty());
}

TEST_F(WindowPosition, BottomRightMonitorChoiceAndMargins) {
  auto& s = app.window()->state;
  // The margin grows with the scale and is rounded to whole pixels, while the window's size is
  // used as it is: 12 * 1.125 = 13.5 becomes 14, and 12 * 1.5 = 18.
  const struct {
    double scale;
    Position expected;
  } cases[] = {{1.0, {1920 - 312, 1040 - 512}},
               {1.125, {1920 - 314, 1040 - 514}},
               {1.5, {1920 - 318, 1040 - 518}}};
  for (const auto& c : cases) {
    s.primary = Monitor{{0, 0}, {1920, 1040}, c.scale};
    qv::place_bottom_right(app);
    EXPECT_EQ(position(), c.expected) << c.scale;
  }
  // No primary: the current monitor.
  s.primary.reset();
  // This monitor starts at x 1920, so its origin has to be added: 1920 + 1280 - 312 = 2888.
  s.current = Monitor{{1920, 0}, {1280, 1000}, 1.0};
  qv::place_bottom_right(app);
  EXPECT_EQ(position(), (Position{1920 + 1280 - 312, 1000 - 512}));
  app.fail("window.current_monitor", "x");
  s.primary = Monitor{{0, 0}, {800, 600}, 1.0};
  qv::place_bottom_right(app);
  EXPECT_EQ(position(), (Position{800 - 312, 600 - 512}));
  // Neither: the window stays.
  app.fail("window.primary_monitor", "x");
  qv::place_bottom_right(app);
  EXPECT_EQ(position(), (Position{800 - 312, 600 - 512}));
  // One line for the whole test: a failed monitor query logs nothing itself, and only having no
  // monitor at all is reported.
  EXPECT_EQ(logs.lines(),
            std::vector<std::string>{
                "[window] no monitor available; leaving the overlay where it spawned"});
}

TEST_F(WindowPosition, SaveWritesCompactJsonCreatingTheFolder) {
  app.window()->state.position = {-5, 1234};
  qv::save_window_position(app);
  const auto saved = [this] {
    // Closed before the next save: Windows replaces no file that is open without delete sharing.
    std::ifstream in(dir.path() / "config" / "window-position.json", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  EXPECT_EQ(saved(), R"({"x":-5,"y":1234})");
  // Overwrites a longer old file completely.
  write_file(R"({"x":-2147483648,"y":-2147483648})");
  // The old file has 33 bytes and the new one 17, so writing over it without truncating would
  // leave a tail behind.
  qv::save_window_position(app);
  EXPECT_EQ(saved(), R"({"x":-5,"y":1234})");
  // Failures are silent.
  app.fail("window.outer_position", "x");
  qv::save_window_position(app);
  EXPECT_TRUE(logs.lines().empty());
}

// The file is replaced as a whole through its temporary sibling, and links at either name
// are replaced, never written through.
TEST_F(WindowPosition, SaveReplacesLinksInsteadOfFollowingThem) {
  namespace fs = std::filesystem;
  const fs::path cfg = dir.path() / "config";
  const fs::path file = cfg / "window-position.json";
  const fs::path tmp = cfg / "window-position.json.tmp";
  const fs::path victim = dir.path() / "victim";
  fs::create_directories(cfg);
  for (const fs::path& link : {file, tmp}) {
    std::ofstream(victim, std::ios::binary) << "keep me";
    // The first pass leaves a regular file under the name the save writes to, and a link can only
    // be made where nothing exists.
    fs::remove(link);
    if (!qv::testing::make_file_symlink(victim, link)) {
      GTEST_SKIP() << "this system makes no symbolic links";
    }
    app.window()->state.position = {-5, 1234};
    qv::save_window_position(app);
    std::ifstream kept(victim, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep me") << link;
    EXPECT_FALSE(fs::is_symlink(file)) << link;
    // symlink_status looks at the link itself, so a leftover link would be noticed even if its
    // target were gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp))) << link;
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), R"({"x":-5,"y":1234})");
  }
}

}  // namespace
