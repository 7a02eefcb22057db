/*
 * Exercises the tray menu end to end on a fake app: build_tray makes it from a settings snapshot,
 * then clicks are sent by item id. A click's effect is read back from the fake window, the
 * settings, the autostart state, the emitted events or files in a temporary folder. Failures are
 * injected by operation name and stay in force until succeed() lifts them. What a handler cannot
 * do ends up as a "[tray]" log line, so many tests compare the captured lines exactly.
 */
#include "main/tray.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "settings/settings_store.h"
#include "shell/platform_words.h"
#include "support/fake_shell.h"

namespace {

using qv::shell::MenuItem;
using qv::testing::EmittedEvent;
using qv::testing::FakeApp;
using qv::testing::LogCapture;
using qv::testing::TempDir;
namespace fs = std::filesystem;

class Tray : public ::testing::Test {
 protected:
  // Only the path is set here. The config folder itself does not exist yet, which lets tests see
  // whether a handler creates it.
  Tray() { app.set_config_dir(dir.path() / "config"); }
  // Returns nothing because gtest's ASSERT macros need a void function. Call it before sending
  // clicks.
  void build(const nlohmann::json& snapshot = qv::settings::default_settings()) {
    ASSERT_TRUE(qv::build_tray(app, snapshot).has_value());
  }
  bool checked(const char* id) { return app.menu_item(id)->checked; }
  nlohmann::json setting(const char* key) { return qv::settings::settings_snapshot(app)[key]; }
  // Makes every later settings write fail: the configuration folder lies below a file.
  void break_settings_folder() {
    // The stream is a temporary, closed at the end of this statement, so the file is on disk
    // before the path below it is used.
    std::ofstream(dir.path() / "plain-file") << "x";
    app.set_config_dir(dir.path() / "plain-file" / "config");
  }

  // Declared before app, so it is constructed first and destroyed last: the folder outlasts the
  // app that points into it.
  TempDir dir;
  FakeApp app;
};

TEST_F(Tray, MenuInOrderWithChecksFromTheSettings) {
  nlohmann::json snapshot = qv::settings::default_settings();
  snapshot["positionLocked"] = true;
  snapshot["autostart"] = "true";  // not a boolean: unchecked
  build(snapshot);
  auto tray = std::static_pointer_cast<qv::testing::FakeTray>(app.tray_by_id("overlay-tray"));
  ASSERT_TRUE(tray);
  EXPECT_EQ(tray->config.tooltip, "Quenvale Radio");
  ASSERT_TRUE(tray->config.icon.has_value());
  EXPECT_EQ(tray->config.icon->pixels.size(), 4096u);
  auto menu = std::static_pointer_cast<qv::testing::FakeMenu>(tray->config.menu);
  std::vector<std::string> entries;
  // Flattens an item to one string so that order, kind, id and label are compared together. A
  // check item puts its id in brackets, as in "[lock] Lock position"; a plain one does not, as in
  // "quit Quit".
  for (const auto& item : menu->items) {
    entries.push_back(item->kind() == MenuItem::Kind::separator ? "---"
                      : item->kind() == MenuItem::Kind::check ? "[" + item->id() + "] " + item->text
                                                              : item->id() + " " + item->text);
  }
  EXPECT_EQ(
      entries,
      (std::vector<std::string>{
          "show Show", "hide Hide", "reset Reset position", "---", "[lock] Lock position",
          std::string("[autostart] ") + qv::shell::kAutostartLabel, "folder Open settings folder",
          "diag Copy diagnostics", "repair Re-pair", "---", "quit Quit"}));
  EXPECT_TRUE(checked("lock"));
  EXPECT_FALSE(checked("autostart"));
}

// Fails one creation step at a time on an app of its own. The step's error must come back
// unchanged, and no half-built tray may stay findable by its id.
TEST_F(Tray, AnyFailedCreationIsReturned) {
  for (const char* op : {"menu.create_item", "menu.create_check_item", "menu.create_separator",
                         "menu.create", "tray.create"}) {
    FakeApp local;
    local.fail(op, std::string(op) + " failed");
    const auto built = qv::build_tray(local, qv::settings::default_settings());
    ASSERT_FALSE(built.has_value()) << op;
    EXPECT_EQ(built.error(), std::string(op) + " failed");
    EXPECT_FALSE(local.tray_by_id("overlay-tray"));
  }
}

TEST_F(Tray, ShowHideAndTheirFailures) {
  build();
  app.click_tray("hide");
  EXPECT_FALSE(app.window()->state.visible);
  app.click_tray("show");
  EXPECT_TRUE(app.window()->state.visible);
  LogCapture logs;
  app.fail("window.show", "no");
  app.fail("window.hide", "no");
  app.click_tray("show");
  app.click_tray("hide");
  EXPECT_EQ(logs.lines(),
            (std::vector<std::string>{"[tray] show failed: no", "[tray] hide failed: no"}));
}

TEST_F(Tray, ResetPositionDeletesTheFileAndPlacesBottomRight) {
  build();
  fs::create_directories(dir.path() / "config");
  std::ofstream(dir.path() / "config" / "window-position.json") << R"({"x":5,"y":5})";
  // Hidden first, so that being visible afterwards proves the reset shows the window.
  app.window()->state.visible = false;
  LogCapture logs;
  app.click_tray("reset");
  EXPECT_FALSE(fs::exists(dir.path() / "config" / "window-position.json"));
  // Works out to 1668, 368, not the 5, 5 stored in the file.
  EXPECT_EQ(app.window()->state.position, (qv::shell::Position{1920 - 252, 1040 - 672}));
  EXPECT_TRUE(app.window()->state.visible);
  EXPECT_TRUE(app.topmost[app.window()->state.handle]);
  // A missing file is the normal case when the window was never moved, so it must not be logged as
  // a failure.
  app.click_tray("reset");  // no file: no line
  EXPECT_TRUE(logs.lines().empty());
  app.fail("window.show", "no");
  app.click_tray("reset");
  EXPECT_EQ(logs.lines(), std::vector<std::string>{"[tray] show after reset failed: no"});
}

// Only a file may be deleted under that name. Whatever else sits there is left alone, and the
// reset still moves and shows the window.
TEST_F(Tray, ResetPositionLeavesAFolderInTheFilesPlace) {
  build();
  const fs::path folder = dir.path() / "config" / "window-position.json";
  fs::create_directories(folder);  // empty: a plain remove would take it
  app.click_tray("reset");
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(app.window()->state.position, (qv::shell::Position{1920 - 252, 1040 - 672}));
  EXPECT_TRUE(app.window()->state.visible);
}

// The click itself flips the check mark before the handler runs. If the setting cannot be saved,
// the handler has to flip it back, or the menu would show a lock that is not in force.
TEST_F(Tray, LockFlipsTheSettingAndRestoresTheMarkOnFailure) {
  build();
  app.click_tray("lock");
  EXPECT_EQ(setting("positionLocked"), true);
  EXPECT_TRUE(checked("lock"));
  app.click_tray("lock");
  EXPECT_EQ(setting("positionLocked"), false);
  EXPECT_FALSE(checked("lock"));

  break_settings_folder();
  LogCapture logs;
  app.click_tray("lock");
  // Must be an ASSERT: the next line indexes the first entry. Only the start of that line is
  // compared, since the rest is the reason for the failed write.
  ASSERT_EQ(logs.lines().size(), 1u);
  EXPECT_TRUE(logs.lines()[0].starts_with("[tray] lock failed: settings: ")) << logs.lines()[0];
  EXPECT_FALSE(checked("lock")) << "the click's mark is undone";
  EXPECT_EQ(setting("positionLocked"), false);
}

// Two steps run in a fixed order: the system's autostart entry, then the setting. If the first
// fails, nothing is written and the mark goes back. If only the second fails, the system has
// already switched, so the mark follows the system and not the stored setting.
TEST_F(Tray, AutostartFollowsTheSetting) {
  build();
  app.click_tray("autostart");
  EXPECT_TRUE(app.autostart_state().enabled);
  EXPECT_EQ(setting("autostart"), true);
  EXPECT_TRUE(checked("autostart"));

  LogCapture logs;
  app.fail("autostart.disable", "no rights");
  app.click_tray("autostart");
  EXPECT_EQ(logs.lines(), std::vector<std::string>{"[tray] autostart toggle failed: no rights"});
  EXPECT_TRUE(checked("autostart")) << "mark back to the old state";
  EXPECT_EQ(setting("autostart"), true) << "not written";

  // The injected failure would otherwise persist, and the write failure set up next would never be
  // reached.
  app.succeed("autostart.disable");
  break_settings_folder();
  app.click_tray("autostart");
  EXPECT_FALSE(app.autostart_state().enabled) << "the system state switched";
  ASSERT_EQ(logs.lines().size(), 2u);
  EXPECT_TRUE(logs.lines()[1].starts_with("[tray] autostart persisted badly: settings: "));
  EXPECT_FALSE(checked("autostart")) << "the mark shows the new state";
}

// Goes through the fallbacks in turn: reveal settings.json if it exists, else reveal its folder,
// which is created if needed. If revealing fails, the folder is opened.
TEST_F(Tray, OpenSettingsFolderRevealsTheFileOrItsFolder) {
  build();
  app.click_tray("folder");
  EXPECT_TRUE(fs::is_directory(dir.path() / "config")) << "created";
  ASSERT_EQ(app.opener_state().revealed.size(), 1u);
  EXPECT_EQ(app.opener_state().revealed[0], dir.path() / "config");

  // Saving a setting is what brings settings.json into being, so the same click now has a file to
  // reveal.
  ASSERT_TRUE(qv::settings::update_settings(app, {{"volume", 0.5}}).has_value());
  app.click_tray("folder");
  ASSERT_EQ(app.opener_state().revealed.size(), 2u);
  EXPECT_EQ(app.opener_state().revealed[1], dir.path() / "config" / "settings.json");

  LogCapture logs;
  app.fail("opener.reveal", "no file manager");
  app.click_tray("folder");
  EXPECT_EQ(logs.lines(),
            std::vector<std::string>{"[tray] reveal failed, opening folder: no file manager"});
  EXPECT_EQ(app.opener_state().opened, std::vector<fs::path>{dir.path() / "config"});

  app.fail("config_dir", "no home");
  app.click_tray("folder");
  // Revealing still fails here too. The count staying at 1 shows that the handler stops before the
  // fallback when the config folder is unknown.
  EXPECT_EQ(app.opener_state().opened.size(), 1u) << "no path: nothing happens";
}

// Re-pair sends its event and shows the window independently, so a failed event does not keep the
// window hidden. Three failing clicks give three lines: the last one also fails to show the
// window, and that adds no line of its own.
TEST_F(Tray, DiagnosticsAndRePairRequests) {
  build();
  app.window()->state.visible = false;
  app.click_tray("diag");
  app.click_tray("repair");
  EXPECT_EQ(app.events(), (std::vector<EmittedEvent>{{"main", "diagnostics://request", "null"},
                                                     {"main", "pairing://reset", "null"}}));
  EXPECT_TRUE(app.window()->state.visible) << "re-pair shows the overlay";

  LogCapture logs;
  app.window()->state.visible = false;
  app.fail("emit_to", "no listener");
  app.click_tray("diag");
  app.click_tray("repair");
  EXPECT_TRUE(app.window()->state.visible) << "shown even when the event failed";
  app.fail("window.show", "no");
  app.click_tray("repair");
  EXPECT_EQ(logs.lines(),
            (std::vector<std::string>{"[tray] diagnostics request failed: no listener",
                                      "[tray] re-pair request failed: no listener",
                                      "[tray] re-pair request failed: no listener"}));
}

// The position has to be written before the app exits. Neither the file nor its folder exists
// beforehand, so quitting creates both.
TEST_F(Tray, QuitSavesThePositionAndExits) {
  build();
  app.window()->state.position = {42, 24};
  app.click_tray("quit");
  std::ifstream in(dir.path() / "config" / "window-position.json");
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, R"({"x":42,"y":24})");
  EXPECT_EQ(app.exit_code(), 0);
}

TEST_F(Tray, UnknownItemsDoNothing) {
  build();
  // Drops the calls recorded while the tray was built, so that the empty list below speaks for the
  // clicks alone.
  app.clear_records();
  LogCapture logs;
  // Ids are matched exactly: "Quit" is the item's label, while its id is "quit".
  ASSERT_TRUE(app.click_tray("Quit"));
  ASSERT_TRUE(app.click_tray("other-menu-item"));
  EXPECT_TRUE(app.calls().empty());
  EXPECT_TRUE(logs.lines().empty());
  EXPECT_FALSE(app.exit_code().has_value());
}

TEST_F(Tray, TooltipIsRestoredAfterTheDelay) {
  build();
  auto tray = app.tray_by_id("overlay-tray");
  ASSERT_TRUE(tray->set_tooltip(qv::kDiagnosticsCopiedTooltip).has_value());
  const auto start = std::chrono::steady_clock::now();
  // Joining makes the check below run after the tooltip was set back. Only the lower bound of 300
  // ms is tested, since a busy machine may take longer.
  std::thread([&] { qv::tray_tooltip_refresh_thread(app, std::chrono::milliseconds(300)); }).join();
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  EXPECT_EQ(app.tooltip(), "Quenvale Radio");
  FakeApp bare;  // without a tray the thread just ends
  qv::tray_tooltip_refresh_thread(bare, std::chrono::milliseconds(0));
}

}  // namespace
