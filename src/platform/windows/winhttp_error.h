// The words for a WinHTTP error code, which the system's own message table does not hold: the
// message of winhttp.dll where the system has it, else one of ours.
#pragma once

#include <windows.h>

#include <string>

namespace qv::windows_shell {

// "A connection with the server could not be established (0x80072EFD)": the reason and the
// code as an HRESULT. Codes that are not WinHTTP's get the system's message (win32_error.h).
std::string winhttp_error_text(DWORD code);

}  // namespace qv::windows_shell
