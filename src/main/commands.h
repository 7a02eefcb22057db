// The host command handler: the only door from the front end to the host's own code.
#pragma once

#include <string>

#include "ptt/binding.h"
#include "shell/app.h"

namespace qv {

// Handles the eighteen program commands: reads each one's arguments (a missing or
// mistyped argument is answered with the shell's invalid-argument error and the body does
// not run), runs its body and answers the responder exactly once (later, for
// `reset_webview_permissions`). Returns false only for any other name, leaving the answer
// to the shell.
bool handle_invoke(shell::CommandCall& call);

// `set_ptt_binding`: installs the binding and saves it as `pttBinding` (a failed save is
// logged and the binding stays in force). Answers the installed binding as compact JSON,
// or the range refusal.
shell::Result<std::string> set_ptt_binding(shell::App& app, ptt::Binding binding);

}  // namespace qv
