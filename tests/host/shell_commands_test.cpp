// The shell's own commands as the script bridge serves them, over the in-memory shell: the
// grant check in front of them, what each answers, the addresses that may be opened and the
// envelope of the answers.
#include "shell/shell_commands.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "main/app_config.h"
#include "main/embedded_files.h"
#include "support/fake_shell.h"

namespace qv::shell {
namespace {

using testing::FakeApp;

struct ShellCommands : ::testing::Test {
  // Sends one command through the in-memory shell and returns its answer. The defaults describe a
  // caller that passes the grant check; a test changes `label` (nullopt for a caller without a
  // window) or `local` to get a refusal.
  Result<std::string> call(const std::string& name, const std::string& args = "{}",
                           std::optional<std::string> label = "main", bool local = true) {
    return app.invoke(
        [&](CommandCall& c) {
          serve_shell_command(app, context, c, local);
          return true;
        },
        name, args, std::move(label));
  }
  FakeApp app;
  AppContext context = build_app_context(embedded_front_end());
};

TEST_F(ShellCommands, OnlyGrantedCommandsOfLocalPagesInTheMainWindowRun) {
  // Answers are JSON text, so a string comes back with its quotes.
  EXPECT_EQ(call("app:version"), "\"" + context.version + "\"");
  struct Refused {
    const char* name;
    std::optional<std::string> label;
    bool local;
  };
  // The first two commands are refused even for a local page in the main window. The other three
  // repeat app:version, which was just answered, with one condition changed: a page that is not
  // local, another window, and no window.
  for (const Refused& r :
       {Refused{"window:set_position", "main", true}, Refused{"clipboard:write_text", "main", true},
        Refused{"app:version", "main", false}, Refused{"app:version", "other", true},
        Refused{"app:version", std::nullopt, true}}) {
    auto answer = call(r.name, "{}", r.label, r.local);
    ASSERT_FALSE(answer) << r.name;
    // The wording is the same whatever the cause; without a window the message ends in "window "
    // and nothing follows.
    EXPECT_EQ(answer.error(),
              std::string(r.name) + " not allowed on window " + r.label.value_or(""));
  }
  // Granted but not offered by this shell.
  for (const char* absent : {"window:show", "window:toggle_maximize"}) {
    EXPECT_EQ(call(absent), error(std::string(absent) + " is not available in this shell"));
  }
  // These answer null even when given an empty argument object.
  for (const char* quiet : {"event:listen", "event:unlisten", "resources:close"}) {
    EXPECT_EQ(call(quiet), "null") << quiet;
  }
}

TEST_F(ShellCommands, OpensWebMailAndTelephoneAddressesOnly) {
  struct Case {
    const char* url;
    bool opened;
  };
  for (const Case& c :
       {Case{"https://example.org/a?b", true}, Case{"http://x", true}, Case{"mailto:a@b.c", true},
        Case{"tel:+15551234", true}, Case{"file:///etc/passwd", false},
        Case{"javascript:alert(1)", false}, Case{"HTTPS://upper.case", false},
        Case{"quenvale://localhost/", false}, Case{"", false}}) {
    // The predicate and the command are both checked, so the two cannot drift apart.
    EXPECT_EQ(opens_externally(c.url), c.opened) << c.url;
    auto answer = call("opener:open_url", nlohmann::json{{"url", c.url}}.dump());
    EXPECT_EQ(answer.has_value(), c.opened) << c.url;
  }
  // The refused addresses are missing here: they were stopped before the opener was asked.
  EXPECT_EQ(app.opener_state().urls,
            (std::vector<std::string>{"https://example.org/a?b", "http://x", "mailto:a@b.c",
                                      "tel:+15551234"}));
  EXPECT_FALSE(call("opener:open_url", R"({"url":7})"));
  // An allowed address whose opening fails passes on the opener's own reason.
  app.fail("opener.open_url", "no handler");
  EXPECT_EQ(call("opener:open_url", R"({"url":"https://x"})"), error("no handler"));
}

TEST_F(ShellCommands, DraggingIsAnOperationOfTheCallersWindow) {
  EXPECT_EQ(call("window:start_dragging"), "null");
  // The recorded call carries the window's label, which shows that the drag went to the calling
  // window.
  EXPECT_EQ(app.count_calls("window.start_dragging main"), 1u);
  app.fail("window.start_dragging", "not mapped");
  EXPECT_EQ(call("window:start_dragging"), error("not mapped"));
  app.remove_window("main");
  EXPECT_EQ(call("window:start_dragging"), error("window main not found"));
}

TEST_F(ShellCommands, UpdaterAndRestart) {
  auto checked = call("updater:check");
  ASSERT_TRUE(checked) << checked.error();
  // Whether an update is on offer is left open; the check fixes only the shape of the answer, null
  // or an object that begins with the version.
  EXPECT_TRUE(*checked == "null" || checked->starts_with("{\"version\":")) << *checked;
  app.fail("updater.check", "offline");
  EXPECT_EQ(call("updater:check"), error("offline"));
  EXPECT_EQ(call("process:restart"), "null");
  // The fake counts the restart instead of performing it.
  EXPECT_EQ(app.process_state().restarts, 1);
}

TEST(ReplyEnvelope, CarriesTheValueOrTheErrorText) {
  // The value is already JSON and is embedded as it is: [1,2] stays an array and does not become a
  // quoted string.
  EXPECT_EQ(reply_envelope(std::string("[1,2]")), R"({"ok":true,"value":[1,2]})");
  // The keys come out in alphabetical order, "error" before "ok", and the comparison depends on
  // it.
  EXPECT_EQ(reply_envelope(error("a \"b\"")), R"({"error":"a \"b\"","ok":false})");
  // Text that is not UTF-8 still gives JSON.
  EXPECT_EQ(reply_envelope(error("bad \xff")), "{\"error\":\"bad \xEF\xBF\xBD\",\"ok\":false}");
}

}  // namespace
}  // namespace qv::shell
