#include "platform/windows/win32_error.h"

#include <cstdio>

#include "platform/windows/utf16.h"

namespace qv::windows_shell {

std::string hresult_text(HRESULT hresult) {
  wchar_t* message = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(hresult), 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  std::string text = n > 0 ? to_utf8(std::wstring_view(message, n)) : "";
  if (message != nullptr) LocalFree(message);
  // The system's messages end with a full stop and a line break, which a log line does not carry.
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hresult));
  return text.empty() ? std::string("error ") + code : text + " (" + code + ")";
}

std::string win32_error_text(uint32_t code) {
  return hresult_text(HRESULT_FROM_WIN32(code));
}

std::string last_error_text() {
  return win32_error_text(GetLastError());
}

}  // namespace qv::windows_shell
