/*
 * Turns kHz into the text a radio shows and reads it back, checking the digits before
 * std::from_chars sees them.
 */
#include "core/frequency.h"

#include <charconv>

namespace qv::dispatch {
namespace {

std::optional<int64_t> parse_digits(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string display_freq(int64_t khz) {
  // The kHz part is padded to three digits: 92005 leaves "5", gets two zeros and gives "92.005";
  // khz must not be negative.
  std::string rest = std::to_string(khz % 1000);
  return std::to_string(khz / 1000) + "." + std::string(3 - rest.size(), '0') + rest;
}

std::optional<int64_t> parse_freq(std::string_view text) {
  size_t dot = text.find('.');
  if (dot == std::string_view::npos) {
    // std::from_chars would take a leading minus, so other characters are refused first; empty
    // text, or nothing before the dot, fails in parse_digits.
    if (text.size() > 7 || text.find_first_not_of("0123456789") != std::string_view::npos)
      return std::nullopt;
    return parse_digits(text);
  }
  std::string_view mhz = text.substr(0, dot), khz = text.substr(dot + 1);
  if (mhz.size() > 4 || khz.size() != 3 ||
      mhz.find_first_not_of("0123456789") != std::string_view::npos ||
      khz.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  auto whole = parse_digits(mhz), part = parse_digits(khz);
  if (!whole || !part) return std::nullopt;
  return *whole * 1000 + *part;
}

}  // namespace qv::dispatch
