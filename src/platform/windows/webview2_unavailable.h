// Telling the player that the web view cannot run: the WebView2 Runtime is not installed, does not
// start, is too old, or its loader is missing beside the program.
#pragma once

#include <string>

namespace qv::windows_shell {

enum class Unavailable { loader_missing, runtime_missing, runtime_failed, runtime_too_old };

// The message box's text for the player: what is missing and where to get it.
std::string unavailable_message(Unavailable why, const std::string& detail);

// Logs "[webview2] ..." with the runtime's or loader's error, shows the message box (it waits
// for the player) and returns the error text for the shell's set-up failure.
std::string report_unavailable(Unavailable why, const std::string& detail);

}  // namespace qv::windows_shell
