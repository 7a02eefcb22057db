// UTF-8 and UTF-16 text at the edge of the Win32 calls, which take and give UTF-16.
#pragma once

#include <string>
#include <string_view>

namespace qv::windows_shell {

// Invalid sequences become U+FFFD in both directions.
std::wstring to_wide(std::string_view text);
std::string to_utf8(std::wstring_view text);

}  // namespace qv::windows_shell
