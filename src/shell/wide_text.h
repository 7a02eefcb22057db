// Text as the Windows API takes it: UTF-16 to and from the host's UTF-8, and the system's
// message for an error code. Windows only.
#pragma once

#ifdef _WIN32

#include <optional>
#include <string>
#include <string_view>

namespace qv::shell {

// UTF-8 to UTF-16; none when `text` is not valid UTF-8.
std::optional<std::wstring> to_utf16(std::string_view text);

// UTF-16 to UTF-8; none when `text` is not valid UTF-16 (an unpaired surrogate).
std::optional<std::string> to_utf8(std::wstring_view text);

// The same with whatever is not valid replaced by U+FFFD, for text whose every character need
// not survive: names handed to the system, messages for a log line.
std::wstring to_utf16_lossy(std::string_view text);
std::string to_utf8_lossy(std::wstring_view text);

// The system's message for an error code (a Win32 code or an HRESULT) without its line break:
// "Access is denied."; empty where the system has none. With `module`, the name of a loaded DLL,
// the message comes from that DLL's message table instead (WinHTTP's codes are in winhttp.dll's).
std::string system_message(unsigned long code, const wchar_t* module = nullptr);

// The system's message for a Win32 error code (as GetLastError gives it) and the code:
// "Access is denied. (error 5)".
std::string windows_error_text(unsigned long code);

}  // namespace qv::shell

#endif
