/*
 * Turns a reason and a technical detail into a log line, a message box for the player and an error
 * text for the caller. The reason picks both the wording and the buttons, so the two choices have
 * to agree: a text that ends in a question needs Yes and No. The box blocks until it is answered,
 * and the answer does not change the returned error.
 */
#include "platform/windows/webview2_unavailable.h"

#include "platform/windows/webview2_sdk.h"
#include "shell/log.h"
#include "shell/platform_words.h"

// After windows.h (webview2_sdk.h).
#include <shellapi.h>

namespace qv::windows_shell {
namespace {

// Used both in the message and for opening the browser, so the player sees the same address that
// Yes opens.
constexpr const char* kRuntimePage = "https://developer.microsoft.com/microsoft-edge/webview2/";
// What the player does about a runtime that is missing, failing or too old.
std::string what_to_do() {
  return std::string("To install it: on Microsoft's WebView2 page (") + kRuntimePage +
         "), choose Download, then the Evergreen Bootstrapper; run the file you downloaded, and "
         "when it is done start Quenvale Radio again from the Start menu.\n\nOpen that page in "
         "your browser now?";
}

}  // namespace

std::string unavailable_message(Unavailable why, const std::string& detail) {
  switch (why) {
    case Unavailable::loader_missing:
      return "Quenvale Radio cannot start: its file WebView2Loader.dll, which belongs beside the "
             "program, is missing or damaged (" +
             detail + ").\n\nInstall Quenvale Radio again.";
    case Unavailable::runtime_too_old:
      return "Quenvale Radio needs a newer Microsoft Edge WebView2 Runtime than the one on this "
             "computer (" +
             detail + ").\n\n" + what_to_do();
    case Unavailable::runtime_failed:
      return "Quenvale Radio needs the Microsoft Edge WebView2 Runtime, which could not be started "
             "on this computer (" +
             detail + ").\n\n" + what_to_do();
    // Leaves the switch for the general text below, which omits the detail; for this reason it
    // reaches only the log and the returned error.
    case Unavailable::runtime_missing:
      break;
  }
  return std::string(
             "Quenvale Radio needs the Microsoft Edge WebView2 Runtime, which is not "
             "installed on this computer.\n\n") +
         what_to_do();
}

// Must stay in step with unavailable_message: each reason accepted here has a text ending with the
// question from what_to_do.
bool offers_download(Unavailable why) {
  return why != Unavailable::loader_missing;
}

std::string report_unavailable(Unavailable why, const std::string& detail) {
  const char* what = why == Unavailable::loader_missing    ? "the WebView2 loader is unavailable"
                     : why == Unavailable::runtime_too_old ? "the WebView2 Runtime is too old"
                     : why == Unavailable::runtime_failed  ? "the WebView2 Runtime did not start"
                                                           : "the WebView2 Runtime is unavailable";
  std::string error = std::string(what) + ": " + detail;
  // Logged before the box opens, so the record exists even while the player has yet to answer.
  shell::log_line(std::string(shell::kWebViewLogTag) + " " + error);
  std::wstring text = shell::to_utf16_lossy(unavailable_message(why, detail));
  if (!offers_download(why)) {
    MessageBoxW(nullptr, text.c_str(), L"Quenvale Radio", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
    return error;
  }
  // Any result but Yes, including the 0 of a box that could not be shown, skips the browser.
  if (MessageBoxW(nullptr, text.c_str(), L"Quenvale Radio",
                  MB_YESNO | MB_ICONERROR | MB_SETFOREGROUND) == IDYES) {
    const std::wstring page = shell::to_utf16_lossy(kRuntimePage);
    const auto code = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", page.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // ShellExecuteW reports success as a value above 32, so 31 (no associated program) is logged
    // as a failure while 33 is not.
    if (code <= 32) {
      shell::log_line(std::string(shell::kWebViewLogTag) + " could not open " + kRuntimePage +
                      ": ShellExecuteW failed with code " + std::to_string(code));
    }
  }
  return error;
}

}  // namespace qv::windows_shell
