// JSON text helpers shared by the host: the writer (compact and two-space pretty forms, keys
// in the value's own order, doubles in their shortest round-trip form), the description of
// a value used in reader errors, and a UTF-8 check.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qv::shell {

// Compact form: no blanks, no line breaks. Floating-point numbers are written in the
// shortest form that reads back to the same double, always with a fraction or an exponent
// (2.0, 0.5, 1e300, 1.5e-7).
std::string write_json(const nlohmann::json& value);
// Pretty form: each entry on its own line, indented two spaces per level, "key": value;
// empty objects and arrays as "{}" and "[]"; no line break after the last brace.
std::string write_json_pretty(const nlohmann::json& value);
// The pretty form, or none when it would take more than `max_bytes` (the writing stops there).
std::optional<std::string> write_json_pretty(const nlohmann::json& value, std::size_t max_bytes);

// How deeply the host's JSON readers let arrays and objects nest. Deeper text is refused before
// it is parsed: the writer, copies and comparisons of a value all recurse once per level.
inline constexpr std::size_t kMaxJsonNesting = 64;

// Whether arrays and objects in `text` nest more than `levels` deep (a level is one bracket
// or brace; text inside strings does not count).
bool nests_deeper_than(std::string_view text, std::size_t levels);

// Reads JSON text; a discarded value when it is not JSON or nests deeper than
// kMaxJsonNesting. Every number keeps the kind it was
// written in: unsigned and negative integers, and doubles (a fraction or an exponent, a
// negative zero such as "-0", or an integer outside both 64-bit ranges).
nlohmann::json parse_json(std::string_view text);

// The shortest round-trip text of a double, as above ("null" when not finite).
std::string write_double(double value);

// How reader errors name a value: `string "T"`, `integer `5``, `floating point `1.5``,
// `boolean `true``, `null`, `sequence`, `map`.
std::string describe_json(const nlohmann::json& value);

bool is_valid_utf8(std::string_view text);

}  // namespace qv::shell
