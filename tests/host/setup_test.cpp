/*
 * Runs qv::setup_app over an in-memory app and a temporary config directory, then checks what it
 * leaves behind in the window, tray, toggle shortcut, talk binding, autostart state and log.
 * Settings files, injected failures and window changes have to be in place before run(), because
 * setup reads them while it runs. Where setup's own log lines are checked, the LogCapture is
 * likewise created before run(). Many of these lines are compared in full, so rewording a message
 * in the host breaks tests here. One failure, that of the tray, makes setup itself fail; the other
 * injected failures are logged and setup goes on.
 */
#include "main/setup.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "ptt/ptt_state.h"
#include "shell/platform_words.h"
#include "support/fake_shell.h"
#include "support/thread_names.h"
#include "window/toggle_shortcut.h"

namespace {

using qv::shell::parse_accelerator;
using qv::testing::FakeApp;
using qv::testing::LogCapture;
using qv::testing::TempDir;
namespace fs = std::filesystem;

// Compared as text with what registered_toggle_shortcut returns, so another spelling of the same
// combination, such as Control+Shift+KeyR, would not match.
constexpr const char* kDefaultShortcut = "CommandOrControl+Shift+R";

// The host's own threads by name, in creation order, once `count` of them have named
// themselves (each names itself as it starts), or what has after 10 s.
std::vector<std::string> our_threads(size_t count) {
  std::vector<std::string> ours;
  // The first look is made without waiting; up to 1999 more follow, 5 ms apart, which gives the
  // limit of about 10 s. More threads than `count` also end the loop, and the surplus name then
  // fails the caller's exact comparison.
  for (int attempt = 0; attempt < 2000 && ours.size() < count; ++attempt) {
    if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Each listing starts from nothing. Without this, names seen on an earlier attempt would be
    // added again and reach `count` before the threads exist.
    ours.clear();
    for (const std::string& name : qv::testing::thread_names_in_start_order()) {
      if (name.starts_with("overlay-") || name.starts_with("ptt-")) ours.push_back(name);
    }
  }
  return ours;
}

// Gives each test a fresh app whose config directory is an empty temporary one. The toggle
// shortcut state is put in the registry here, before setup runs, whereas OverlayThreads is left
// for setup to create.
class Setup : public ::testing::Test {
 protected:
  Setup() {
    app.set_config_dir(dir.path());
    app.states().manage(std::make_shared<qv::ToggleShortcut>());
  }
  void write_settings(const nlohmann::json& record) {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement
    // and is complete when run() reads it.
    std::ofstream(dir.path() / "settings.json") << record.dump(2);
  }
  // A failed ASSERT leaves only run(), not the test that called it, so the checks after run() are
  // still carried out.
  void run() { ASSERT_TRUE(qv::setup_app(app).has_value()); }
  std::optional<qv::ptt::Binding> binding() { return qv::ptt::ptt_state(app).binding(); }
  std::optional<std::string> shortcut() { return qv::registered_toggle_shortcut(app); }

  // Declared before app, so it is destroyed after it: the config directory still exists while the
  // app is torn down.
  TempDir dir;
  FakeApp app;
};

TEST_F(Setup, FirstRunWithNoSettingsFile) {
  // Autostart begins switched on so that the default setting has something to switch off;
  // beginning with false, the last check would pass without any sync.
  app.autostart_state().enabled = true;
  LogCapture logs;
  run();
  // The streamed part is evaluated only when the check fails, so lines()[0] is not reached with an
  // empty log.
  EXPECT_TRUE(logs.lines().empty()) << logs.lines()[0];
  EXPECT_TRUE(app.window()->webview()->permission_handler) << "microphone handler installed";
  EXPECT_FALSE(app.menu_item("lock")->checked);
  EXPECT_FALSE(app.menu_item("autostart")->checked);
  // With no saved position the window goes to x = 1920 - 252 = 1668 and y = 1040 - 672 = 368.
  EXPECT_EQ(app.window()->state.position, (qv::shell::Position{1920 - 252, 1040 - 672}));
  EXPECT_TRUE(app.topmost[app.window()->state.handle]);
  EXPECT_EQ(binding(), qv::ptt::kDefaultBinding);
  EXPECT_EQ(shortcut(), kDefaultShortcut);
  EXPECT_FALSE(app.autostart_state().enabled) << "disabled to match the setting";
}

TEST_F(Setup, ThreadsStartNamedInOrder) {
  run();
  // The comparison covers order as well as presence, so starting these threads in another sequence
  // fails the test.
  EXPECT_EQ(our_threads(4), (std::vector<std::string>{"overlay-cursor", "overlay-topmost",
                                                      "ptt-emit", "ptt-rawinput"}));
  // A thread has its name before its work is under way, so the raw input reader may not be running
  // yet. The main queue is pumped meanwhile, and the test does not end before the reader runs.
  ASSERT_TRUE(app.raw.running() || app.pump_main_until([&] { return app.raw.running(); }));
}

TEST_F(Setup, AWindowThatShapesItsInputNeedsNoCursorThread) {
  app.window()->state.shapes_input = true;
  run();
  // A cursor thread, if one were started, would come first in creation order and spoil the match,
  // even though the wait ends at three names.
  EXPECT_EQ(our_threads(3),
            (std::vector<std::string>{"overlay-topmost", "ptt-emit", "ptt-rawinput"}));
}

TEST_F(Setup, SavedSettingsAreApplied) {
  // The values differ from what a first run gives (unlocked, autostart off, the default shortcut
  // and binding), so each later check shows that the saved value was used and not the default.
  write_settings({{"schema", 1},
                  {"positionLocked", true},
                  {"autostart", true},
                  {"toggleShortcut", "Alt+F9"},
                  {"pttBinding", {{"kind", "mouse"}, {"code", 2}}}});
  fs::create_directories(dir.path());
  std::ofstream(dir.path() / "window-position.json") << R"({"x":100,"y":50})";
  LogCapture logs;
  run();
  EXPECT_TRUE(logs.lines().empty());
  EXPECT_TRUE(app.menu_item("lock")->checked);
  EXPECT_TRUE(app.menu_item("autostart")->checked);
  EXPECT_EQ(app.window()->state.position, (qv::shell::Position{100, 50}));
  EXPECT_EQ(binding(), (qv::ptt::Binding{qv::ptt::BindingKind::mouse, 2}));
  EXPECT_EQ(shortcut(), "Alt+F9");
  EXPECT_TRUE(app.autostart_state().enabled);
}

#ifdef _WIN32
// Another program holds the settings file without sharing it when the radio starts: start at
// login is left as it is (the defaults would switch it off), and once the file is free its
// settings are taken in, act on the host, mark the tray and reach the page.
TEST_F(Setup, SettingsHeldAtTheStartAreAppliedOnceFree) {
  write_settings({{"autostart", true},
                  {"positionLocked", true},
                  {"toggleShortcut", "Alt+F9"},
                  {"cadOrigin", "https://cad.example"},
                  {"pttBinding", {{"kind", "mouse"}, {"code", 2}}}});
  app.autostart_state().enabled = true;
  // The share mode of 0 makes other opens of the file fail until this handle is closed, even from
  // the same process, so setup cannot read the settings.
  const HANDLE held = CreateFileW((dir.path() / "settings.json").c_str(), GENERIC_READ, 0, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  LogCapture logs;
  run();
  EXPECT_TRUE(app.autostart_state().enabled);
  // Written out as a literal, so a change of the default talk key is noticed here too.
  EXPECT_EQ(binding(), (qv::ptt::Binding{qv::ptt::BindingKind::key, 84}));
  EXPECT_EQ(shortcut(), kDefaultShortcut);
  EXPECT_TRUE(app.events_named("settings://changed").empty());
  EXPECT_FALSE(app.menu_item("lock")->checked);
  EXPECT_FALSE(app.menu_item("autostart")->checked);
  CloseHandle(held);
  // The wait looks at the shortcut alone. The checks below therefore rely on the binding, the
  // autostart state, the tray marks and the event being done by the time the new shortcut shows;
  // spreading that work over later main-queue jobs could break them.
  ASSERT_TRUE(app.pump_main_until([this] { return shortcut() == "Alt+F9"; }));
  EXPECT_EQ(binding(), (qv::ptt::Binding{qv::ptt::BindingKind::mouse, 2}));
  EXPECT_TRUE(app.autostart_state().enabled);
  EXPECT_TRUE(app.menu_item("lock")->checked);
  EXPECT_TRUE(app.menu_item("autostart")->checked);
  const auto changed = app.events_named("settings://changed");
  // One event stands for the whole set of settings, not one for each changed value.
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_NE(changed[0].payload.find(R"("cadOrigin":"https://cad.example")"), std::string::npos);
  EXPECT_EQ(logs.count("[settings] the settings file is free again; its settings are taken in"),
            1u);
}
#endif

TEST_F(Setup, SavedTalkKeyFailuresKeepTheDefault) {
  run();
  // The first two values are not objects and cannot be read as a binding. The last two can be read
  // but are refused for their code: mouse 3, where SavedSettingsAreApplied has mouse 2 accepted,
  // and key 0.
  const struct {
    nlohmann::json value;
    const char* prefix;
  } cases[] = {
      {nullptr, "[settings] pttBinding unreadable: "},
      {"T", "[settings] pttBinding unreadable: "},
      {{{"kind", "mouse"}, {"code", 3u}},
       "[settings] saved PTT binding refused, keeping default: "},
      {{{"kind", "key"}, {"code", 0u}}, "[settings] saved PTT binding refused, keeping default: "},
  };
  for (const auto& c : cases) {
    // A new capture for each case, so that the count of one line belongs to this case alone.
    LogCapture logs;
    qv::install_saved_binding(app, {{"pttBinding", c.value}});
    const auto lines = logs.lines();
    ASSERT_EQ(lines.size(), 1u) << c.value.dump();
    EXPECT_TRUE(lines[0].starts_with(c.prefix)) << lines[0];
    EXPECT_GT(lines[0].size(), std::string(c.prefix).size()) << "the reason follows";
    EXPECT_EQ(binding(), qv::ptt::kDefaultBinding);
  }
  // A missing key is silent, unlike the null value above, which is reported as unreadable.
  LogCapture logs;
  qv::install_saved_binding(app, {{"volume", 1}});  // absent: nothing
  EXPECT_TRUE(logs.lines().empty());
}

TEST_F(Setup, ToggleShortcutRetriesTheDefaultOnce) {
  const auto held = [&](const char* text) {
    // Combinations are held by id, so any spelling of the same keys would collide. The text must
    // parse, as the result is used unchecked.
    app.shortcuts.held_elsewhere.insert(parse_accelerator(text)->id());
  };
  write_settings({{"toggleShortcut", "Ctrl+Alt+P"}});
  held("Ctrl+Alt+P");
  LogCapture logs;
  run();
  // The message quotes the shortcut as it was saved but names the key in its parsed form, P as
  // KeyP. There is no second line, because the default was still free and its registration
  // succeeded.
  EXPECT_EQ(logs.lines(), std::vector<std::string>{"[settings] toggle shortcut 'Ctrl+Alt+P' "
                                                   "unavailable: could not register 'Ctrl+Alt+P': "
                                                   "the shortcut KeyP is already registered"});
  EXPECT_EQ(shortcut(), kDefaultShortcut);
}

TEST_F(Setup, ToggleShortcutBothRefused) {
  write_settings({{"toggleShortcut", "Ctrl+Alt+P"}});
  // The failure applies to every registration, so the saved shortcut and then the default are
  // refused, giving two lines in that order. Setup still succeeds and leaves no shortcut
  // registered.
  app.fail("shortcut.register", "grab failed");
  LogCapture logs;
  run();
  EXPECT_EQ(logs.lines(),
            (std::vector<std::string>{
                "[settings] toggle shortcut 'Ctrl+Alt+P' unavailable: could not register "
                "'Ctrl+Alt+P': grab failed",
                "[settings] default toggle shortcut unavailable too: could not register "
                "'CommandOrControl+Shift+R': grab failed"}));
  EXPECT_EQ(shortcut(), std::nullopt);
}

TEST_F(Setup, EmptyOrMistypedShortcutUsesTheDefaultWithoutRetry) {
  // The fixture has one app and setup runs once on it, so each value gets its own app and
  // directory, prepared as the fixture's constructor does it.
  for (const nlohmann::json& value : {nlohmann::json(""), nlohmann::json(5)}) {
    TempDir local_dir;
    FakeApp local;
    local.set_config_dir(local_dir.path());
    local.states().manage(std::make_shared<qv::ToggleShortcut>());
    std::ofstream(local_dir.path() / "settings.json")
        << nlohmann::json{{"toggleShortcut", value}}.dump();
    local.fail("shortcut.register", "grab failed");
    LogCapture logs;
    ASSERT_TRUE(qv::setup_app(local).has_value());
    // (A mistyped entry is also reported, and replaced by the default, when the file is read.)
    EXPECT_EQ(logs.lines().back(),
              "[settings] toggle shortcut 'CommandOrControl+Shift+R' unavailable: could not "
              "register 'CommandOrControl+Shift+R': grab failed")
        << value.dump();
    // The default is already the first choice here, so trying it again would ask for the same
    // combination; a second call would mean that the retry did not notice this.
    EXPECT_EQ(local.count_calls("shortcut.register"), 1u);
  }
}

TEST_F(Setup, AutostartWantedWhileTheQueryFails) {
  write_settings({{"autostart", true}});
  app.fail("autostart.query", "no session");
  app.fail("autostart.enable", "read-only home");
  LogCapture logs;
  run();
  // Enabling is tried although the current state could not be read. The failed query leaves no
  // line of its own in the log; only the failed enable does.
  EXPECT_EQ(app.count_calls("autostart.enable"), 1u);
  EXPECT_EQ(logs.lines(),
            std::vector<std::string>{"[settings] autostart sync failed: read-only home"});
}

TEST_F(Setup, PositionWithAFractionGoesBottomRightSilently) {
  // 100.0 is a JSON floating-point number, not an integer, so the whole saved position is dropped,
  // including the valid y, and the window goes to 1668, 368.
  std::ofstream(dir.path() / "window-position.json") << R"({"x":100.0,"y":50})";
  LogCapture logs;
  run();
  EXPECT_TRUE(logs.lines().empty());
  EXPECT_EQ(app.window()->state.position, (qv::shell::Position{1920 - 252, 1040 - 672}));
}

TEST_F(Setup, MissingWindowStillStartsEverything) {
  app.remove_window("main");
  LogCapture logs;
  run();
  EXPECT_EQ(logs.lines(),
            std::vector<std::string>{std::string(qv::shell::kWebViewLogTag) +
                                     " overlay window 'main' missing at setup; microphone "
                                     "permission handler not installed"});
  EXPECT_EQ(app.count_calls("window.set_outer_position"), 0u);
  // The cursor thread was started even though there is no window for it.
  EXPECT_TRUE(app.states().try_get<qv::OverlayThreads>()->cursor.joinable());
  EXPECT_EQ(binding(), qv::ptt::kDefaultBinding);
  EXPECT_EQ(shortcut(), kDefaultShortcut);
}

TEST_F(Setup, FailedTrayStopsBeforeAnythingElse) {
  app.fail("tray.create", "no status area");
  // Called directly because run() asserts success.
  const auto result = qv::setup_app(app);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "no status area");
  EXPECT_EQ(app.states().try_get<qv::OverlayThreads>(), nullptr);
  EXPECT_EQ(app.count_calls("shortcut.register"), 0u);
  EXPECT_EQ(app.count_calls("window.set_outer_position"), 0u);
  // No binding at all, rather than the default one, shows that push-to-talk was not started.
  EXPECT_EQ(qv::ptt::ptt_state(app).binding(), std::nullopt) << "push-to-talk not started";
}

}  // namespace
