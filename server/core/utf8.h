// UTF-8 as the server's text must be: names typed by an administrator are checked before they
// are stored, and what `admin list` prints is made safe for a terminal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qv::dispatch {

// The length of the well-formed UTF-8 sequence that starts at `pos` (1 to 4), or 0 when the
// bytes there are not one (a stray byte, an overlong form, a surrogate, past U+10FFFF).
std::size_t utf8_sequence_at(std::string_view text, std::size_t pos);

bool is_utf8(std::string_view text);

// `text` with control characters, backslashes, double quotes and bytes that are not UTF-8
// written as escapes (\n, \t, \r, \\, \", \xNN, \u0085), so that it stays on one line.
std::string escape_text(std::string_view text);

}  // namespace qv::dispatch
