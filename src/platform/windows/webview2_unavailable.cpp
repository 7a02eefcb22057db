#include "platform/windows/webview2_unavailable.h"

#include "platform/windows/webview2_sdk.h"
#include "shell/log.h"
#include "shell/platform_words.h"

namespace qv::windows_shell {
namespace {

constexpr const char* kRuntimePage = "https://developer.microsoft.com/microsoft-edge/webview2/";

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
             detail + ").\n\nGet the current WebView2 Runtime from " + kRuntimePage +
             " (the Evergreen Bootstrapper), install it and start Quenvale Radio again.";
    case Unavailable::runtime_failed:
      return "Quenvale Radio needs the Microsoft Edge WebView2 Runtime, which could not be started "
             "on this computer (" +
             detail + ").\n\nInstall the WebView2 Runtime again from " + kRuntimePage +
             " (the Evergreen Bootstrapper) and start Quenvale Radio again.";
    case Unavailable::runtime_missing:
      break;
  }
  return std::string(
             "Quenvale Radio needs the Microsoft Edge WebView2 Runtime, which is not "
             "installed on this computer.\n\nGet it from ") +
         kRuntimePage + " (the Evergreen Bootstrapper), install it and start Quenvale Radio again.";
}

std::string report_unavailable(Unavailable why, const std::string& detail) {
  const char* what = why == Unavailable::loader_missing    ? "the WebView2 loader is unavailable"
                     : why == Unavailable::runtime_too_old ? "the WebView2 Runtime is too old"
                     : why == Unavailable::runtime_failed  ? "the WebView2 Runtime did not start"
                                                           : "the WebView2 Runtime is unavailable";
  std::string error = std::string(what) + ": " + detail;
  shell::log_line(std::string(shell::kWebViewLogTag) + " " + error);
  std::wstring text = shell::to_utf16_lossy(unavailable_message(why, detail));
  MessageBoxW(nullptr, text.c_str(), L"Quenvale Radio", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
  return error;
}

}  // namespace qv::windows_shell
