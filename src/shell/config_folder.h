// The application's folders on Windows: the current user's roaming application-data folder (the
// known folder FOLDERID_RoamingAppData) joined with the application identifier is the
// configuration folder; it holds "settings.json" and "window-position.json". The local one
// (FOLDERID_LocalAppData) joined with the identifier holds what stays on this machine: the web
// view's data and the log file. Windows only: the Linux shell follows the XDG rules
// (XDG_CONFIG_HOME, else ~/.config).
#pragma once

#ifdef _WIN32

#include <filesystem>
#include <string_view>

#include "shell/result.h"

namespace qv::shell {

// The folder (not created here), or the system's error text when the known folder cannot be
// resolved.
Result<std::filesystem::path> app_config_folder(std::string_view identifier);

// The local application-data folder joined with the identifier (not created here), or the
// system's error text.
Result<std::filesystem::path> app_local_folder(std::string_view identifier);

}  // namespace qv::shell

#endif
