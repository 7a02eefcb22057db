/*
 * Answers the shell's own page commands. The window's grants are checked before the name selects a
 * command, which then answers at once or hands a copy of the responder to a worker or callback
 * that answers later. Values are passed on as JSON text, and reply_envelope wraps such a value or
 * an error for the page.
 */
#include "shell/shell_commands.h"

#include <nlohmann/json.hpp>

#include "shell/app.h"

namespace qv::shell {

bool opens_externally(std::string_view url) {
  return url.starts_with("https://") || url.starts_with("http://") || url.starts_with("mailto:") ||
         url.starts_with("tel:");
}

std::string reply_envelope(const Result<std::string>& answer) {
  // The value must already be JSON text, as it is spliced in unescaped: "null" gives
  // {"ok":true,"value":null}.
  if (answer) return std::string(R"({"ok":true,"value":)") + *answer + "}";
  // An error may hold bytes that are not UTF-8; the replace handler puts U+FFFD for them where
  // dump() would otherwise throw.
  return nlohmann::json{{"ok", false}, {"error", answer.error()}}.dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void serve_shell_command(App& app, const AppContext& context, CommandCall& call, bool local_page) {
  Responder responder = call.responder;
  const std::string& name = call.name;
  const std::string label = call.window_label.value_or("");
  // A call without a window label is refused whatever the grants say.
  if (!call.window_label || !context.grants.allows(label, name, local_page)) {
    responder.reject(name + " not allowed on window " + label);
    return;
  }
  if (name == "event:listen" || name == "event:unlisten" || name == "resources:close") {
    responder.resolve("null");
  } else if (name == "app:version") {
    responder.resolve(nlohmann::json(context.version).dump());
  } else if (name == "updater:check") {
    auto status = app.spawn_blocking([&app, responder]() mutable {
      auto found = app.updater().check();
      if (!found) return responder.reject(found.error());
      responder.resolve(found->empty() ? "null" : nlohmann::json{{"version", *found}}.dump());
    });
    // A failed spawn leaves no worker to answer, so the call is rejected from here.
    if (!status) responder.reject(status.error());
  } else if (name == "updater:download_and_install") {
    auto status = app.spawn_blocking(
        [&app, responder]() mutable { responder.answer(app.updater().download_and_install()); });
    if (!status) responder.reject(status.error());
  } else if (name == "process:restart") {
    // Answered first, since the restart ends this process.
    responder.resolve("null");
    app.process().restart();
  } else if (name == "opener:open_url") {
    auto url = arg_string(call, "url");
    if (!url) return responder.reject(url.error());
    if (!opens_externally(*url)) {
      return responder.reject("only web, mail and telephone addresses are opened");
    }
    app.opener().open_url(*url, [responder](Status opened) mutable { responder.answer(opened); });
  } else if (name == "window:start_dragging") {
    WindowPtr window = app.get_window(label);
    if (!window) return responder.reject("window " + label + " not found");
    responder.answer(window->start_dragging());
  } else {
    responder.reject(name + " is not available in this shell");
  }
}

}  // namespace qv::shell
