/*
 * Turns a page's JSON messages into command calls and sends answers and events back as JSON
 * through one post function. A message passes the call id check, the shape check and the origin
 * check in that order, and then its name decides between the shell's commands and the program's
 * handler. The app, context and handler are held by reference and must outlive the bridge.
 */
#include "shell/page_bridge.h"

#include <nlohmann/json.hpp>

#include "shell/app_origin.h"
#include "shell/log.h"
#include "shell/page_bridge_js.h"
#include "shell/platform_words.h"
#include "shell/shell_commands.h"

namespace qv::shell {

PageBridge::PageBridge(App& app, const AppContext& context, const CommandHandler& handler,
                       std::string window_label, Post post)
    : app_(app),
      context_(context),
      handler_(handler),
      window_label_(std::move(window_label)),
      post_(std::make_shared<Post>(std::move(post))) {}

PageBridge::~PageBridge() = default;

std::string PageBridge::page_script(std::string_view transport) {
  // The parentheses let the script's function be called on the spot; dump() makes each argument a
  // quoted and escaped string literal.
  return std::string("(") + kPageBridgeScript + ")(" +
         nlohmann::json(std::string(kAppOrigin)).dump() + ", " +
         nlohmann::json(std::string(transport)).dump() + ");";
}

void PageBridge::emit(std::string_view event, std::string_view payload_json) {
  (*post_)(R"({"event":)" + nlohmann::json(std::string(event)).dump() + R"(,"payload":)" +
           std::string(payload_json) + "}");
}

void PageBridge::on_message(std::string_view json, std::string_view source) {
  // With exceptions off, malformed text gives a discarded value, which is no object and so fails
  // the next check.
  auto message = nlohmann::json::parse(json, nullptr, false);
  if (!message.is_object() || !message.contains("id") || !message["id"].is_number_integer()) {
    log_line(std::string(kWebViewLogTag) + " ignored a page message without a call id");
    return;
  }
  const std::string id = message["id"].dump();
  std::weak_ptr<Post> post = post_;
  App& app = app_;
  // Answered once, from any thread; the answer goes to the page on the main thread.
  Responder responder([&app, post, id](Result<std::string> answer) {
    std::string envelope = reply_envelope(answer);
    // Drops the envelope's opening brace to put the id in front: for call 7,
    // {"ok":true,"value":null} becomes {"id":7,"ok":true,"value":null}.
    std::string text = R"({"id":)" + id + "," + envelope.substr(1);
    (void)app.post_main([post, text] {
      if (auto alive = post.lock()) (*alive)(text);
    });
  });

  const auto& cmd = message.contains("cmd") ? message["cmd"] : nlohmann::json();
  const auto& args = message.contains("args") ? message["args"] : nlohmann::json();
  if (!cmd.is_string() || (!args.is_null() && !args.is_string())) {
    responder.reject("a bridge message needs a command name and its arguments as JSON text");
    return;
  }
  CommandCall call{.name = cmd.get<std::string>(),
                   .args_json = args.is_string() ? args.get<std::string>() : "{}",
                   .app = &app_,
                   .window_label = window_label_,
                   .responder = responder};
  if (call.args_json.empty()) call.args_json = "{}";
  // Checked before the name is looked at, so a foreign page reaches neither kind of command.
  if (!is_app_uri(source)) {
    responder.reject(call.name + " refused: the calling page is not the application's");
    return;
  }
  if (call.name.find(':') != std::string::npos) {
    serve_shell_command(app_, context_, call, true);
  } else if (!handler_ || !handler_(call)) {
    responder.reject(command_not_found_error(call.name));
  }
}

}  // namespace qv::shell
