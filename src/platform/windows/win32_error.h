// The text of a Windows error code: the system's message and the code as an HRESULT.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace qv::windows_shell {

// "Access is denied (0x80070005)": the message for `code` (a Win32 error code) and the code
// as an HRESULT.
std::string win32_error_text(uint32_t code);
// The same for the calling thread's last error code (GetLastError).
std::string last_error_text();
// The message and code of an HRESULT: "No such interface supported (0x80004002)".
std::string hresult_text(HRESULT hresult);

}  // namespace qv::windows_shell
