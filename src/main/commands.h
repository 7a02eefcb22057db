// The host command handler: the only door from the front end to the host's own code.
#pragma once

#include <chrono>

#include "shell/app.h"

namespace qv {

// The tray icon's identifier, and its tooltip after diagnostics were copied (normally it
// shows the product name).
inline constexpr const char* kTrayId = "overlay-tray";
inline constexpr const char* kDiagnosticsCopiedTooltip = "Quenvale Radio - diagnostics copied";

// Handles the eighteen program commands: reads each one's arguments (a missing or
// mistyped argument is answered with the shell's invalid-argument error and the body does
// not run), runs its body and answers the responder exactly once (later, for
// `reset_webview_permissions`). Returns false only for any other name, leaving the answer
// to the shell.
bool handle_invoke(shell::CommandCall& call);

// Body of the one-shot thread started after diagnostics were copied: after `delay` the
// tray tooltip reads "Quenvale Radio" again (a missing tray or failure is ignored).
void tray_tooltip_refresh_thread(shell::App& app,
                                 std::chrono::milliseconds delay = std::chrono::seconds(4));

}  // namespace qv
