// Pieces of request targets and form bodies, and HTML escaping for the pages.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qv::dispatch {

// %XX decoding; with `plus_is_space` also "+" as a space (form bodies). None for a broken
// escape or a decoded NUL byte.
std::optional<std::string> percent_decode(std::string_view text, bool plus_is_space = false);

// The path of a request target ("/radio/pair?code=X" gives "/radio/pair").
std::string_view target_path(std::string_view target);

// The decoded value of the first `name` parameter in a query ("a=1&b=2") or a form body.
// None when it is absent or cannot be decoded.
std::optional<std::string> query_param(std::string_view target, std::string_view name);
std::optional<std::string> form_param(std::string_view body, std::string_view name);

std::string html_escape(std::string_view text);

}  // namespace qv::dispatch
