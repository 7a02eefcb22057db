// Telling the player that the web view cannot run: the WebView2 Runtime is not installed, does not
// start, is too old, or its loader is missing beside the program.
#pragma once

#include <string>

namespace qv::windows_shell {

enum class Unavailable { loader_missing, runtime_missing, runtime_failed, runtime_too_old };

// The message box's text for the player: what is missing, what to do, and (where a download
// helps) the offer to open the download page.
std::string unavailable_message(Unavailable why, const std::string& detail);

// Whether the box offers to open the WebView2 Runtime's download page (Yes or No): not for a
// loader missing beside the program, which a new install brings back.
bool offers_download(Unavailable why);

// Logs "[webview2] ..." with the runtime's or loader's error, shows the message box (it waits
// for the player; Yes opens the download page in the default browser) and returns the error
// text for the shell's set-up failure.
std::string report_unavailable(Unavailable why, const std::string& detail);

}  // namespace qv::windows_shell
