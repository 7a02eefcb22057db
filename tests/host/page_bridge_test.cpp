// The host's side of the page bridge over the in-memory shell, as both web engines hand it the
// page's messages: where each call goes, the origin rule in front of them, the answers' and the
// events' messages, and the page script as the hosts compose it.
#include "shell/page_bridge.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "main/app_config.h"
#include "main/embedded_files.h"
#include "shell/app_origin.h"
#include "shell/platform_words.h"
#include "support/fake_shell.h"

namespace qv::shell {
namespace {

using testing::FakeApp;

// Records what the bridge posts to the page and what the program's handler receives. Members are
// initialised in declaration order, and bridge is built from app, context and handler, so it must
// stay below them.
struct PageBridgeTest : ::testing::Test {
  // What reached the page, each message parsed.
  std::vector<nlohmann::json> posted;
  std::vector<std::string> handled;
  FakeApp app;
  AppContext context = build_app_context(embedded_front_end());
  // Answers "echo" with its own arguments. Returning false for other names lets the bridge go on
  // to the shell's commands and, failing those, to the not-found answer.
  CommandHandler handler = [this](CommandCall& call) {
    if (call.name != "echo") return false;
    handled.push_back(call.name + " " + call.args_json);
    call.responder.resolve(call.args_json);
    return true;
  };
  // Parsing inside the callback means that a message which is not valid JSON throws at once and
  // fails the test.
  PageBridge bridge{app, context, handler, "main", [this](const std::string& json) {
                      posted.push_back(nlohmann::json::parse(json));
                    }};
  const std::string page = std::string(kAppOrigin) + "/index.html";
};

TEST_F(PageBridgeTest, CallsGoToTheProgramTheShellOrNotFoundAndEachIsAnsweredByItsId) {
  struct Case {
    std::string message;
    nlohmann::json answer;
  };
  // args is JSON text inside a JSON string, and the echoed text comes back as a real value:
  // "{\"a\":1}" is answered with the object {"a":1}. Leaving args out counts as an empty object.
  // The last row has a usable id, so its faulty command is answered rather than dropped.
  const std::vector<Case> cases = {
      {R"({"id":1,"cmd":"echo","args":"{\"a\":1}"})",
       {{"id", 1}, {"ok", true}, {"value", {{"a", 1}}}}},
      {R"({"id":2,"cmd":"echo"})", {{"id", 2}, {"ok", true}, {"value", nlohmann::json::object()}}},
      {R"({"id":3,"cmd":"app:version","args":"{}"})",
       {{"id", 3}, {"ok", true}, {"value", context.version}}},
      {R"({"id":4,"cmd":"window:set_size","args":"{}"})",
       {{"id", 4}, {"ok", false}, {"error", "window:set_size not allowed on window main"}}},
      {R"({"id":5,"cmd":"quit_the_game","args":"{}"})",
       {{"id", 5}, {"ok", false}, {"error", "command quit_the_game not found"}}},
      {R"({"id":6,"cmd":7,"args":"{}"})",
       {{"id", 6},
        {"ok", false},
        {"error", "a bridge message needs a command name and its arguments as JSON text"}}},
  };
  for (const Case& c : cases) {
    // Cleared for each message, so a size of 1 means exactly one answer to this call.
    posted.clear();
    bridge.on_message(c.message, page);
    ASSERT_EQ(posted.size(), 1u) << c.message;
    EXPECT_EQ(posted[0], c.answer) << c.message;
  }
  // The shell's own commands, the unknown one and the malformed one must not show up among the
  // handler's calls.
  EXPECT_EQ(handled, (std::vector<std::string>{"echo {\"a\":1}", "echo {}"}));
}

TEST_F(PageBridgeTest, APageThatIsNotTheApplicationsIsRefusedWhateverItCalls) {
  // The second source begins with the application's origin as text, so a plain prefix comparison
  // would let it through.
  for (const std::string& source :
       {std::string("https://example.org/"), std::string(kAppOrigin) + ".evil.example/",
        std::string("about:blank"), std::string()}) {
    // One command belongs to the program and one to the shell, which shows that the origin rule
    // comes before both.
    for (const char* cmd : {"echo", "app:version"}) {
      posted.clear();
      bridge.on_message(nlohmann::json{{"id", 9}, {"cmd", cmd}, {"args", "{}"}}.dump(), source);
      ASSERT_EQ(posted.size(), 1u) << source;
      EXPECT_EQ(posted[0]["error"],
                std::string(cmd) + " refused: the calling page is not the application's")
          << source;
    }
  }
  EXPECT_TRUE(handled.empty());
}

TEST_F(PageBridgeTest, AMessageWithoutACallIdIsLoggedAndLeftUnanswered) {
  testing::LogCapture logs;
  for (const char* message :
       {"not json", "[1]", R"({"cmd":"echo"})", R"({"id":"1","cmd":"echo"})"}) {
    // The last message has an id, but as a string; an id that is not a number counts as none.
    bridge.on_message(message, page);
  }
  EXPECT_TRUE(posted.empty());
  EXPECT_TRUE(handled.empty());
  EXPECT_EQ(logs.count(std::string(kWebViewLogTag) + " ignored a page message without a call id"),
            4u);
}

TEST_F(PageBridgeTest, EventsCarryTheirPayloadAndTheScriptNamesOriginAndTransport) {
  // The payload is given as JSON text and must arrive as a nested value, not as a quoted string.
  bridge.emit("settings://changed", R"({"volume":0.5})");
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0],
            (nlohmann::json{{"event", "settings://changed"}, {"payload", {{"volume", 0.5}}}}));
  for (const char* transport : {"webkit", "webview2"}) {
    const std::string script = PageBridge::page_script(transport);
    EXPECT_NE(script.find("(origin, transportName) =>"), std::string::npos);
    // The script ends by calling its own function. The origin is written as a JSON string, which
    // also makes it a valid quoted script literal.
    EXPECT_TRUE(script.ends_with(")(" + nlohmann::json(std::string(kAppOrigin)).dump() + ", \"" +
                                 transport + "\");"));
  }
}

}  // namespace
}  // namespace qv::shell
