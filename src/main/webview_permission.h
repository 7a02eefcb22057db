// The overlay web view's microphone permission: every microphone request is granted without a
// prompt, and the stored per-site decisions can be reset on request.
#pragma once

#include "shell/app.h"
#include "shell/command.h"

namespace qv {

// Set-up step: installs `on_permission_requested` on the overlay's web view. Failures are logged.
void install_microphone_permission(shell::App& app);

// Grants microphone requests; leaves every other kind to the web view's own handling.
void on_permission_requested(shell::PermissionRequest& request);

// Clears the web view's stored permission decisions and answers `responder` with null or the
// error text, at the latest 5 seconds after the wait began. Returns at once.
void reset_webview_permissions(shell::App& app, shell::Responder responder);

}  // namespace qv
