/*
 * Parses the two request fields by which a client asks whether its copy of a file is still
 * current.
 */
#include "core/conditional.h"

#include <ctime>
#include <string>

namespace qv::dispatch {
namespace {

std::string_view opaque(std::string_view tag) {
  if (tag.starts_with("W/")) tag.remove_prefix(2);
  return tag;
}

}  // namespace

// A malformed list gives false at the first bad item, though a match before it already returned
// true.
bool none_match_fails(std::string_view field, std::string_view etag) {
  std::string_view want = opaque(etag);
  std::size_t i = 0;
  while (i < field.size()) {
    while (i < field.size() && (field[i] == ' ' || field[i] == '\t' || field[i] == ',')) ++i;
    if (i >= field.size()) break;
    if (field[i] == '*') return true;
    std::size_t start = i;
    if (field.compare(i, 2, "W/") == 0) i += 2;
    if (i >= field.size() || field[i] != '"') return false;  // not a list of entity-tags
    // Searching for the closing quote keeps a comma inside a tag from splitting it.
    std::size_t close = field.find('"', i + 1);
    if (close == std::string_view::npos) return false;
    if (opaque(field.substr(start, close + 1 - start)) == want) return true;
    i = close + 1;
  }
  return false;
}

std::optional<int64_t> parse_http_date(std::string_view text) {
  std::string value(text);
  for (const char* format :
       {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT", "%a %b %e %H:%M:%S %Y"}) {
    std::tm tm{};
    const char* end = ::strptime(value.c_str(), format, &tm);
    // The whole text must be used up, so trailing characters rule a format out. timegm reads the
    // fields as UTC, whatever the server's time zone.
    if (end && *end == '\0') return static_cast<int64_t>(::timegm(&tm));
  }
  return std::nullopt;
}

}  // namespace qv::dispatch
