#include "platform/windows/win32_error.h"

#include <windows.h>

#include <cstdio>

#include "platform/windows/utf16.h"

namespace qv::windows_shell {

std::string hresult_text(long hresult) {
  wchar_t* buffer = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(hresult), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string message;
  if (n > 0 && buffer != nullptr) message = narrow(std::wstring_view(buffer, n));
  if (buffer != nullptr) LocalFree(buffer);
  // The system's messages end with a line break, which a log line must not carry.
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ')) {
    message.pop_back();
  }
  if (message.empty()) message = "unknown error";
  char code[16];
  std::snprintf(code, sizeof(code), "0x%08lX", static_cast<unsigned long>(hresult));
  return message + " (" + code + ")";
}

std::string win32_error_text(uint32_t code) {
  return hresult_text(HRESULT_FROM_WIN32(code));
}

std::string last_error_text() {
  return win32_error_text(GetLastError());
}

}  // namespace qv::windows_shell
