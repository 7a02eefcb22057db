// The words for an error of a WinHTTP call, whose own codes the system's message table does not
// hold: the message of winhttp.dll (or the system's, for other codes) where the system has it,
// else one of ours.
#pragma once

#include <windows.h>

#include <string>

namespace qv::windows_shell {

// "A connection with the server could not be established (0x80072EFD)": the reason and the
// code as an HRESULT.
std::string winhttp_error_text(DWORD code);

}  // namespace qv::windows_shell
