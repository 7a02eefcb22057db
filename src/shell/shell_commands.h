// The shell's own commands that page scripts reach through the script bridge ("area:command"
// names, as opposed to the program's commands), the grant check in front of them, the
// envelope in which every answer travels back to the page, and the rule of which addresses
// the shell hands to the system's handlers.
//
// Served here:
//   "event:listen" {event, handler}, "event:unlisten" {event, eventId} → null (the page keeps
//   its listeners; the bridge delivers every event to it),
//   "app:version" → the version text, "updater:check" → null or {version},
//   "updater:download_and_install" → null, "resources:close" {rid} → null,
//   "process:restart", "opener:open_url" {url}, "window:start_dragging".
#pragma once

#include <string>
#include <string_view>

#include "shell/command.h"
#include "shell/context.h"

namespace qv::shell {

// Whether the shell opens `url` with the system's handler: a web page, a mail address or a
// telephone number (http, https, mailto and tel).
bool opens_externally(std::string_view url);

// The JSON text that carries one answer to the page: {"ok":true,"value":…} on success,
// {"ok":false,"error":"…"} on failure.
std::string reply_envelope(const Result<std::string>& answer);

// Serves one shell command of the page in the window `call.window_label`; `local_page` tells
// whether that page was served from the embedded files. Refused unless the context's grants
// allow it; every call is answered through its responder, at once or later from a worker.
void serve_shell_command(App& app, const AppContext& context, CommandCall& call, bool local_page);

}  // namespace qv::shell
