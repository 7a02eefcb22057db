/*
 * Sends the page's commands through `handle_invoke` by name and JSON text, against a fake app.
 * Each test has its own configuration folder, fake and log capture, and checks both the answer and
 * what the command left behind: window state, recorded calls, clipboard, files and log lines.
 * Within a test the order of the calls matters, because settings, shortcut and binding carry over
 * from one command to the next.
 */
#include "main/commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#ifdef _WIN32
#include <windows.h>
#endif

#include "main/tray.h"
#include "ptt/ptt_state.h"
#include "ptt/raw_input_thread.h"
#include "settings/settings_store.h"
#include "shell/json_text.h"
#include "support/fake_shell.h"
#include "window/toggle_shortcut.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using testing::FakeApp;

class Commands : public ::testing::Test {
 protected:
  void SetUp() override {
    app.set_config_dir(dir.path());
    app.states().manage(std::make_shared<ToggleShortcut>());  // as start-up does
  }

  // Gives the answer as JSON text, so a command without a result answers the text `null`, or else
  // the error text. `std::nullopt` as the label makes a call that comes from no window.
  shell::Result<std::string> invoke(const std::string& name, const std::string& args = "{}",
                                    std::optional<std::string> label = "main") {
    return app.invoke(handle_invoke, name, args, std::move(label));
  }
  void add_tray() {
    // Inside a helper a failed ASSERT leaves only the helper; the calling test is marked failed
    // but runs on.
    ASSERT_TRUE(app.create_tray({kTrayId, "Quenvale Radio", nullptr, std::nullopt, nullptr}));
  }

  // Declared before `app`, so it is destroyed after it: the folder stays for as long as the fake
  // that was given its path.
  testing::TempDir dir;
  FakeApp app;
  testing::LogCapture logs;
};

TEST_F(Commands, UnknownNamesAreLeftToTheShell) {
  // Names match exactly: other capitals, a trailing blank or a part of a name is a different
  // command.
  for (const char* name : {"Quit_app", "quit_app ", "quit", "", "QUIT_APP"}) {
    bool handled = true;
    // Called directly first, because only the return value and the unanswered responder show that
    // the handler left the call alone. Through the fake app, the same name then ends in the
    // shell's own error.
    shell::CommandCall call{name, "{}", &app, "main", shell::Responder([](auto) {})};
    handled = handle_invoke(call);
    EXPECT_FALSE(handled) << name;
    EXPECT_FALSE(call.responder.answered());
    EXPECT_EQ(invoke(name).error(), shell::command_not_found_error(name));
  }
  EXPECT_EQ(app.exit_code(), std::nullopt);
}

TEST_F(Commands, BadArgumentsAreRefusedBeforeTheBodyRuns) {
  struct Case {
    const char* command;
    const char* args;
    const char* key;
  };
  // `key` is the argument the refusal must name. Values are not converted: the text "true" and the
  // number 1 are no booleans. A misspelt `patchh` counts as a missing `patch`, and a binding its
  // reader refuses counts as a bad argument.
  const Case cases[] = {
      {"open_external", "{}", "url"},
      {"open_external", R"({"url":5})", "url"},
      {"set_click_through", R"({"enabled":"true"})", "enabled"},
      {"set_ptt_enabled", R"({"enabled":1})", "enabled"},
      {"set_ptt_capture_mode", R"({"enabled":null})", "enabled"},
      {"set_overlay_visible", R"({"visible":"yes"})", "visible"},
      {"set_hit_rect", R"({"x":1,"y":2,"width":3})", "height"},
      {"set_hit_rect", R"({"x":"1","y":2,"width":3,"height":4})", "x"},
      {"set_hit_rect", R"({"x":1,"y":2,"width":3,"height":4,"parts":{}})", "parts"},
      {"set_hit_rect", R"({"x":1,"y":2,"width":3,"height":4,"parts":[{"x":1,"y":2}]})", "parts"},
      {"set_settings", R"({"patchh":{}})", "patch"},
      {"report_diagnostics", R"({"text":["a"]})", "text"},
      {"set_toggle_shortcut", R"({"accelerator":false})", "accelerator"},
      {"set_ptt_binding", R"({"binding":{"kind":"Key","code":84}})", "binding"},
      {"set_ptt_binding", R"({"binding":{"kind":"key","code":84,"kind":"mouse"}})", "binding"},
      {"set_ptt_binding", R"({"binding":null})", "binding"},
  };
  for (const auto& c : cases) {
    auto r = invoke(c.command, c.args);
    ASSERT_FALSE(r) << c.command << " " << c.args;
    // Only the fixed beginning is compared; the reason that follows differs from row to row.
    EXPECT_TRUE(r.error().starts_with(std::string("invalid args `") + c.key + "` for command `" +
                                      c.command + "`: "))
        << r.error();
  }
  // None of the refused calls may have had an effect: no URL opened, nothing copied, no window
  // call, no settings file and no event.
  EXPECT_TRUE(app.opener_state().urls.empty());
  EXPECT_FALSE(app.clipboard_state().text);
  EXPECT_EQ(app.count_calls("window.set_ignore_cursor_events"), 0u);
  EXPECT_EQ(app.count_calls("window.show"), 0u);
  EXPECT_EQ(app.count_calls("window.hide"), 0u);
  EXPECT_FALSE(fs::exists(dir.path() / "settings.json"));
  EXPECT_TRUE(app.events().empty());
}

TEST_F(Commands, OpenExternalOpensOnlyHttpAndHttpsUrls) {
  for (const char* url : {"https://example.org/a b/ü?x=1", "http://", "http://127.0.0.1:8080/"}) {
    EXPECT_EQ(invoke("open_external", nlohmann::json{{"url", url}}.dump()), "null") << url;
  }
  EXPECT_EQ(app.opener_state().urls,
            (std::vector<std::string>{"https://example.org/a b/ü?x=1", "http://",
                                      "http://127.0.0.1:8080/"}));
  // The scheme must be in small letters, stand at the very start and have both slashes.
  for (const char* url : {"HTTPS://example.org", " https://example.org", "mailto:a@b.c",
                          "file:///etc/passwd", "example.org", "", "http:/x"}) {
    EXPECT_EQ(invoke("open_external", nlohmann::json{{"url", url}}.dump()).error(),
              "refusing to open a non-http(s) url")
        << url;
  }
  // Still the three from the first loop, so no refused address reached the opener.
  EXPECT_EQ(app.opener_state().urls.size(), 3u);
  // A failure says so where the player reads the host's lines, with the address to open.
  testing::LogCapture logs;
  app.fail("opener.open_url", "no browser found");
  EXPECT_EQ(invoke("open_external", R"({"url":"https://x.org/radio/pair?code=K7PQ"})").error(),
            "no browser found");
  // The capture made in this block hides the fixture's `logs` and holds only the lines written
  // since.
  EXPECT_EQ(logs.lines(), (std::vector<std::string>{
                              "[opener] could not open https://x.org/radio/pair?code=K7PQ (no "
                              "browser found): open it in a browser"}));
}

TEST_F(Commands, ReportDiagnosticsCopiesAndConfirmsOnTheTray) {
  // Without a tray the text is still copied.
  EXPECT_EQ(invoke("report_diagnostics", R"({"text":"first"})"), "null");
  EXPECT_EQ(app.clipboard_state().text, "first");

  add_tray();
  // The copy comes before the tooltip: when it fails, the tray must not confirm it.
  app.fail("clipboard.write", "clipboard unavailable");
  EXPECT_EQ(invoke("report_diagnostics", R"({"text":"x"})").error(), "clipboard unavailable");
  EXPECT_EQ(app.tooltip(), "Quenvale Radio");
  app.succeed("clipboard.write");

  // A tooltip that cannot be set is ignored: the copy still succeeds.
  app.fail("tray.set_tooltip", "tray gone");
  EXPECT_EQ(invoke("report_diagnostics", R"({"text":"y"})"), "null");
  EXPECT_EQ(app.clipboard_state().text, "y");
  EXPECT_EQ(app.tooltip(), "Quenvale Radio");
  app.succeed("tray.set_tooltip");

  EXPECT_EQ(invoke("report_diagnostics", R"({"text":""})"), "null");
  // An empty text is a text to copy as well: the clipboard holds an empty string, not nothing.
  EXPECT_EQ(app.clipboard_state().text, "");
  EXPECT_EQ(app.tooltip(), "Quenvale Radio - diagnostics copied");
  // The restore thread puts the product name back about four seconds later.
  auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(app.pump_main_until([&] { return app.tooltip() == "Quenvale Radio"; },
                                  std::chrono::seconds(8)));
  // The clock was read after the command returned, and the thread of the earlier copy of "y" may
  // be the first to restore; the bound therefore stays half a second below the four.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(3500));
  // Both restore threads (one per copy that found the tray) have tried their restore.
  ASSERT_TRUE(app.pump_main_until(
      [&] {
        // Counts calls, because the second restore writes the text the tooltip already has and
        // would not show in it.
        auto calls = app.calls();
        return std::count(calls.begin(), calls.end(), "tray.set_tooltip Quenvale Radio") >= 2;
      },
      std::chrono::seconds(8)));
}

TEST_F(Commands, FixedAnswers) {
  EXPECT_EQ(invoke("get_toggle_key_label"), "\"RSHIFT\"");
  // Nothing is registered or bound on a fresh app; both questions are answered with `null`, not
  // with an error.
  EXPECT_EQ(invoke("get_toggle_shortcut"), "null");
  EXPECT_EQ(invoke("get_ptt_binding"), "null");
  auto catalog = invoke("get_ptt_catalog");
  ASSERT_TRUE(catalog);
  EXPECT_EQ(nlohmann::json::parse(*catalog).size(), 7u);
}

TEST_F(Commands, SettingsRoundTrip) {
  auto got = invoke("get_settings");
  ASSERT_TRUE(got);
  EXPECT_EQ(nlohmann::json::parse(*got), settings::default_settings());
  auto merged = invoke("set_settings", R"({"patch":{"volume":0.5,"extra":[1]}})");
  ASSERT_TRUE(merged);
  auto expected = settings::default_settings();
  expected["volume"] = 0.5;
  // A braced list becomes a JSON array, so this is `[1]` and not 1. A key the defaults do not have
  // is kept.
  expected["extra"] = {1};
  EXPECT_EQ(*merged, shell::write_json(expected));
  EXPECT_EQ(invoke("set_settings", R"({"patch":{"fxMode":"loud"}})").error(),
            "settings: bad value for 'fxMode': \"loud\"");
  EXPECT_EQ(invoke("set_settings", R"({"patch":[]})").error(), "settings: patch must be an object");
  // `-0` is read as a floating point number, which is why the refusal shows `-0.0`.
  EXPECT_EQ(invoke("set_settings", R"({"patch":{"schema":-0}})").error(),
            "settings: bad value for 'schema': -0.0");
  // The three refused patches changed nothing.
  EXPECT_EQ(nlohmann::json::parse(*invoke("get_settings")), expected);
}

TEST_F(Commands, SettingsThatCannotBeKeptAreRefusedAndLogged) {
  ASSERT_TRUE(invoke("set_settings", R"({"patch":{"volume":0.5}})"));
  // Fifty thousand arrays inside one another must end in a refusal, not in an exhausted stack.
  const std::string deep = std::string(50000, '[') + std::string(50000, ']');
  EXPECT_EQ(invoke("set_settings", R"({"patch":{"k":)" + deep + "}}").error(),
            "settings: patch nests deeper than 64 levels");
  fs::remove(dir.path() / "settings.json");
  // A folder that is not empty now has the file's name, so the rename at the end of the save
  // fails.
  fs::create_directories(dir.path() / "settings.json" / "occupied");
  auto failed = invoke("set_settings", R"({"patch":{"volume":0.7}})");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("settings: rename failed: ")) << failed.error();
  // Both refusals are logged with the very text the page was given.
  EXPECT_EQ(logs.lines(), (std::vector<std::string>{"settings: patch nests deeper than 64 levels",
                                                    failed.error()}));
  // With a folder in the file's place this comes from memory: a value that could not be saved is
  // not taken over there either.
  EXPECT_EQ(nlohmann::json::parse(*invoke("get_settings"))["volume"], 0.5);
}

TEST_F(Commands, ToggleShortcutAnswersTheTextAsSent) {
  fs::create_directory(dir.path() / "settings.json.tmp");  // saving fails
  // The answer repeats the spelling that was sent. A failed save costs only a log line; the
  // shortcut is registered and the command succeeds.
  EXPECT_EQ(invoke("set_toggle_shortcut", R"({"accelerator":"ctrl+shift+K"})"), "\"ctrl+shift+K\"");
  EXPECT_EQ(logs.lines().size(), 1u);
  EXPECT_TRUE(logs.lines()[0].starts_with("[window] could not persist toggle shortcut: "));
  EXPECT_EQ(invoke("get_toggle_shortcut"), "\"ctrl+shift+K\"");
  fs::remove(dir.path() / "settings.json.tmp");
  EXPECT_EQ(invoke("set_toggle_shortcut", R"({"accelerator":"Alt+F9"})"), "\"Alt+F9\"");
  EXPECT_EQ(settings::settings_snapshot(app)["toggleShortcut"], "Alt+F9");
  // Refused while the text is parsed, before the current registration is given up.
  auto refused = invoke("set_toggle_shortcut", R"({"accelerator":"Ctrl+Nope"})");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("'Ctrl+Nope' is not a valid accelerator: "));
  std::string huge;
  while (huge.size() < 50000) huge += "Ctrl+";
  huge += "R";
  // The text is `Ctrl+` ten thousand times and an `R`, 50001 characters. The refusal quotes the
  // first 100, twenty times `Ctrl+`, so neither the page nor a log gets it whole.
  EXPECT_EQ(invoke("set_toggle_shortcut", nlohmann::json{{"accelerator", huge}}.dump()).error(),
            "'" + huge.substr(0, 100) +
                "...' is not a valid accelerator: accelerator is longer than 100 characters");
  EXPECT_EQ(settings::settings_snapshot(app)["toggleShortcut"], "Alt+F9");
}

TEST_F(Commands, WindowCommandsReachTheOverlay) {
  EXPECT_EQ(invoke("set_overlay_visible", R"({"visible":false})"), "null");
  EXPECT_EQ(app.window()->is_visible(), false);
  EXPECT_EQ(invoke("toggle_overlay_visible"), "null");
  EXPECT_EQ(app.window()->is_visible(), true);
  EXPECT_EQ(invoke("set_click_through", R"({"enabled":true})"), "null");
  EXPECT_TRUE(app.window()->state.ignore_cursor_events);
  // An optional `label` picks the window; without it the command acts on the window that called.
  EXPECT_EQ(invoke("set_click_through", R"({"enabled":false,"label":"main"})"), "null");
  EXPECT_FALSE(app.window()->state.ignore_cursor_events);
  EXPECT_EQ(invoke("set_click_through", R"({"enabled":true,"label":"nope"})").error(),
            "window 'nope' not found");
  EXPECT_TRUE(invoke("set_click_through", R"({"enabled":true,"label":7})")
                  .error()
                  .starts_with("invalid args `label` for command `set_click_through`"));
  EXPECT_FALSE(app.window()->state.ignore_cursor_events);
  // With neither a label nor a calling window there is nothing to act on, and the refusal names
  // `window`, although the page sends no argument of that name.
  auto windowless = invoke("set_click_through", R"({"enabled":true})", std::nullopt);
  ASSERT_FALSE(windowless);
  EXPECT_TRUE(
      windowless.error().starts_with("invalid args `window` for command "
                                     "`set_click_through`"));
  EXPECT_EQ(invoke("set_hit_rect", R"({"x":0,"y":0,"width":100,"height":200})"), "null");
  EXPECT_EQ(invoke("set_hit_rect", R"({"x":1,"y":2,"width":0,"height":5})").error(),
            "hit rect 0x5 at (1, 2) is not a usable rectangle; falling back to the full window");
  EXPECT_EQ(app.count_calls("window.set_input_shape"), 0u) << "a window that shapes nothing";
  // Comes last, since the calls above need the window.
  app.remove_window("main");
  EXPECT_EQ(invoke("set_overlay_visible", R"({"visible":true})").error(),
            "overlay window 'main' not found");
}

TEST_F(Commands, HitRectShapesAWindowThatShapesItsInput) {
  // The fake window does not shape its input unless told to, as the test before shows with its
  // count of zero.
  app.window()->state.shapes_input = true;
  using Parts = std::vector<shell::Rect>;
  // Given `parts` make up the shape exactly; missing or empty, the rectangle itself is the shape.
  // A rectangle without width is refused even with a good part, and no shape remains.
  const struct {
    const char* args;
    std::optional<Parts> shape;
  } cases[] = {
      {R"({"x":0,"y":2,"width":220,"height":646,"parts":[{"x":13,"y":4,"width":15,"height":62},)"
       R"({"x":0,"y":64,"width":220,"height":584}]})",
       Parts{{13, 4, 15, 62}, {0, 64, 220, 584}}},
      {R"({"x":0,"y":2,"width":220,"height":646})", Parts{{0, 2, 220, 646}}},
      {R"({"x":0,"y":2,"width":220,"height":646,"parts":[]})", Parts{{0, 2, 220, 646}}},
      // Refused: the whole window takes the mouse again.
      {R"({"x":0,"y":2,"width":0,"height":646,"parts":[{"x":13,"y":4,"width":15,"height":62}]})",
       std::nullopt},
  };
  for (const auto& c : cases) {
    // An empty list is what no row expects, so a command that leaves the shape untouched fails in
    // every row, the refused one included.
    app.window()->state.input_shape = Parts{};
    (void)invoke("set_hit_rect", c.args);
    EXPECT_EQ(app.window()->state.input_shape, c.shape) << c.args;
  }
}

TEST_F(Commands, PushToTalkCommandsRouteToTheState) {
  // The thread body is empty: these commands need the state that this call sets up, not raw input.
  ptt::start_push_to_talk(app, [] {});
  // The answer is the binding as it was read: `kind` first, and the unknown `label` dropped.
  EXPECT_EQ(invoke("set_ptt_binding", R"({"binding":{"code":2,"kind":"mouse","label":"x"}})"),
            R"({"kind":"mouse","code":2})");
  EXPECT_EQ(invoke("get_ptt_binding"), R"({"kind":"mouse","code":2})");
  // The array form is readable, so this passes as an argument and fails only at the range check;
  // the error therefore lacks the `invalid args` beginning.
  EXPECT_EQ(invoke("set_ptt_binding", R"({"binding":["key",999]})").error(),
            "virtual-key code 999 is out of range");
  EXPECT_EQ(invoke("set_ptt_enabled", R"({"enabled":false})"), "null");
  EXPECT_FALSE(ptt::ptt_state(app).enabled());
  EXPECT_EQ(invoke("set_ptt_capture_mode", R"({"enabled":true})"), "null");
  EXPECT_TRUE(ptt::ptt_capture_mode());
}

TEST_F(Commands, QuitSavesPositionStopsRawInputAndExits) {
  ptt::PttState& state = ptt::ptt_state(app);
  ptt::start_push_to_talk(app, [this, &state] { ptt::ptt_rawinput_thread(app, state); });
  // Without this wait the quit could come before the thread runs, and the last check would then
  // hold without anything having been stopped.
  ASSERT_TRUE(app.pump_main_until([this] { return app.raw.running(); }));
  app.window()->state.position = {321, -45};
  EXPECT_EQ(invoke("quit_app"), "null");
  EXPECT_EQ(app.exit_code(), 0);
  // Read right after the answer, so the position must be saved by the time the command returns. A
  // negative coordinate is kept.
  std::ifstream in(dir.path() / "window-position.json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), R"({"x":321,"y":-45})");
  // The raw-input thread was told to stop.
  EXPECT_TRUE(app.pump_main_until([this] { return !app.raw.running(); }));
}

#ifdef _WIN32
// While another program holds the settings file the page is told so, not handed the defaults.
TEST_F(Commands, GetSettingsSaysTheFileIsHeld) {
  // The unnamed stream closes at the end of this statement, before the file is opened for holding.
  std::ofstream(dir.path() / "settings.json") << R"({"volume":0.3})";
  // A share mode of 0 refuses every other open of the file until this handle is closed.
  const HANDLE held = CreateFileW((dir.path() / "settings.json").c_str(), GENERIC_READ, 0, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  (void)settings::load_settings(app);
  auto answer = invoke("get_settings");
  // Released before the checks, because a failing ASSERT leaves the test at once and would keep
  // the file held.
  CloseHandle(held);
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("settings: " + (dir.path() / "settings.json").string() +
                                         " cannot be read for now (a sharing violation"))
      << answer.error();
  // The file's value reaches the page only after this call has read it; until then the question is
  // answered with the error.
  ASSERT_TRUE(settings::take_in_held_settings(app));
  EXPECT_EQ(nlohmann::json::parse(*invoke("get_settings"))["volume"], 0.3);
}
#endif

// The last save cannot be made (a folder holds the file's name): the quit says so, leaves no
// temporary file, and the program still ends.
TEST_F(Commands, QuitLogsAFailedPositionSave) {
  namespace fs = std::filesystem;
  fs::create_directories(dir.path() / "window-position.json" / "occupied");
  app.window()->state.position = {321, -45};
  // The answer and the exit code are those of a good quit; the log line alone tells of the failed
  // save.
  EXPECT_EQ(invoke("quit_app"), "null");
  EXPECT_EQ(app.exit_code(), 0);
  const auto lines = logs.lines();
  // The count is an ASSERT because `lines[0]` is read next.
  ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
  EXPECT_TRUE(lines[0].starts_with("[window] saving the position at quit failed: " +
                                   (dir.path() / "window-position.json").string() + ": "))
      << lines[0];
  // `symlink_status` looks at the name itself, so even a link that leads nowhere would count as
  // left behind.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "window-position.json.tmp")));
}

}  // namespace
}  // namespace qv
