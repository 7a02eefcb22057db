// Conditional requests (RFC 9110 section 13) for the files the server streams: the entity-tag
// lists of If-None-Match and the HTTP dates of If-Modified-Since.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace qv::dispatch {

// True when an If-None-Match field value names `etag` (a strong tag, quotes included) by weak
// comparison: "*", or any tag of the comma-separated list, W/ or not, with the same opaque
// text. Such a GET or HEAD is answered 304 Not Modified.
bool none_match_fails(std::string_view field, std::string_view etag);

// Seconds since 1970 of an HTTP date: the IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT"), or
// the obsolete RFC 850 and asctime forms; none for anything else.
std::optional<int64_t> parse_http_date(std::string_view text);

}  // namespace qv::dispatch
