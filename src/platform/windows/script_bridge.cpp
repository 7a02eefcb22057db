/*
 * Carries calls from the page to the host and answers and events back, all as JSON text. A message
 * is parsed and checked, then goes either to the shell's commands or to the program's handler,
 * with a responder that remembers the call id. Answers and events leave through the one shared
 * post function; answers hold it weakly, so one that comes after the bridge is gone is dropped.
 */
#include "platform/windows/script_bridge.h"

#include <nlohmann/json.hpp>

#include "platform/windows/script_bridge_js.h"
#include "platform/windows/webview2_origin.h"
#include "shell/log.h"
#include "shell/platform_words.h"
#include "shell/shell_commands.h"

namespace qv::windows_shell {

ScriptBridge::ScriptBridge(shell::App& app, const shell::AppContext& context,
                           const shell::CommandHandler& handler, std::string window_label,
                           Post post)
    : app_(app),
      context_(context),
      handler_(handler),
      window_label_(std::move(window_label)),
      post_(std::make_shared<Post>(std::move(post))) {}

ScriptBridge::~ScriptBridge() = default;

// The script is a function expression, called here at once with the origin as a quoted JSON
// string.
std::string ScriptBridge::page_script() {
  return std::string("(") + kBridgeScript + ")(" + nlohmann::json(std::string(kAppOrigin)).dump() +
         ");";
}

// The event name is quoted here, but the payload is inserted as it stands and must already be
// valid JSON.
void ScriptBridge::emit(std::string_view event, std::string_view payload_json) {
  (*post_)(R"({"event":)" + nlohmann::json(std::string(event)).dump() + R"(,"payload":)" +
           std::string(payload_json) + "}");
}

void ScriptBridge::on_message(std::string_view json, std::string_view source) {
  // With exceptions off, broken JSON yields a discarded value, which is not an object and so is
  // ignored below. Without an integer id no answer could be matched to its call.
  auto message = nlohmann::json::parse(json, nullptr, false);
  if (!message.is_object() || !message.contains("id") || !message["id"].is_number_integer()) {
    shell::log_line(std::string(shell::kWebViewLogTag) +
                    " ignored a page message without a call id");
    return;
  }
  const std::string id = message["id"].dump();
  std::weak_ptr<Post> post = post_;
  shell::App& app = app_;
  // Answered once, from any thread; the answer goes to the page on the main thread.
  shell::Responder responder([&app, post, id](shell::Result<std::string> answer) {
    std::string envelope = shell::reply_envelope(answer);
    // Puts the id in front by replacing the envelope's opening brace: id 7 and {"ok":true} give
    // {"id":7,"ok":true}.
    std::string text = R"({"id":)" + id + "," + envelope.substr(1);
    (void)app.post_main([post, text] {
      if (auto alive = post.lock()) (*alive)(text);
    });
  });

  const auto& cmd = message.contains("cmd") ? message["cmd"] : nlohmann::json();
  const auto& args = message.contains("args") ? message["args"] : nlohmann::json();
  // Arguments may be missing or null, but an object is rejected: they travel as JSON text inside a
  // string.
  if (!cmd.is_string() || (!args.is_null() && !args.is_string())) {
    responder.reject("a bridge message needs a command name and its arguments as JSON text");
    return;
  }
  shell::CommandCall call{.name = cmd.get<std::string>(),
                          .args_json = args.is_string() ? args.get<std::string>() : "{}",
                          .app = &app_,
                          .window_label = window_label_,
                          .responder = responder};
  if (call.args_json.empty()) call.args_json = "{}";
  // Checked before either kind of command is dispatched, so a foreign document reaches neither.
  if (!is_app_uri(source)) {
    responder.reject(call.name + " refused: the calling page is not the application's");
    return;
  }
  if (call.name.find(':') != std::string::npos) {
    shell::serve_shell_command(app_, context_, call, true);
  } else if (!handler_ || !handler_(call)) {
    // A handler that returns false has not taken the call, so it is answered here.
    responder.reject(shell::command_not_found_error(call.name));
  }
}

}  // namespace qv::windows_shell
