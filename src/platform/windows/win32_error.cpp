/*
 * Formats Windows errors as message and code; the Win32 variants convert to an HRESULT first, so 2
 * is shown as 0x80070002.
 */
#include "platform/windows/win32_error.h"

#include <cstdio>

#include "shell/wide_text.h"

namespace qv::windows_shell {

std::string hresult_text(HRESULT hresult) {
  std::string text = shell::system_message(static_cast<DWORD>(hresult));
  // A log line carries the message without its full stop.
  while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hresult));
  // A code without a system message still yields readable text, such as "error 0x80070002".
  return text.empty() ? std::string("error ") + code : text + " (" + code + ")";
}

std::string win32_error_text(uint32_t code) {
  return hresult_text(HRESULT_FROM_WIN32(code));
}

// Call this straight after the failure, before another API call replaces the thread's error code.
std::string last_error_text() {
  return win32_error_text(GetLastError());
}

}  // namespace qv::windows_shell
