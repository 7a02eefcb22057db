/*
 * Cuts request targets and form bodies into names and values and decodes them. query_param and
 * form_param differ only in where the pairs start: both hand them to find_param, which decodes a
 * name with percent_decode before comparing it.
 */
#include "core/url.h"

namespace qv::dispatch {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Splitting comes before decoding, so an escaped %26 or %3D stays part of its name or value. A
// pair without "=" has an empty value.
std::optional<std::string> find_param(std::string_view pairs, std::string_view name,
                                      bool plus_is_space) {
  while (!pairs.empty()) {
    std::size_t amp = pairs.find('&');
    std::string_view pair = pairs.substr(0, amp);
    pairs = amp == std::string_view::npos ? std::string_view() : pairs.substr(amp + 1);
    std::size_t eq = pair.find('=');
    std::string_view key = pair.substr(0, eq);
    std::string_view value =
        eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    auto decoded_key = percent_decode(key, plus_is_space);
    // The first matching name decides: with "a=%zz&a=1" a search for a gives none, though the
    // later pair would decode. A name that cannot be decoded is passed over.
    if (decoded_key && *decoded_key == name) return percent_decode(value, plus_is_space);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // Both digits must lie inside the text: "%41" passes at i = 0 (2 < 3), "%4" does not (2 >=
      // 2).
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = hex_digit(text[i + 1]);
      int lo = hex_digit(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (c == '+' && plus_is_space) {
      c = ' ';
    }
    if (c == '\0') return std::nullopt;
    out.push_back(c);
  }
  return out;
}

std::string_view target_path(std::string_view target) {
  return target.substr(0, target.find('?'));
}

std::optional<std::string> query_param(std::string_view target, std::string_view name) {
  std::size_t q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(q + 1);
  query = query.substr(0, query.find('#'));
  return find_param(query, name, true);
}

std::optional<std::string> form_param(std::string_view body, std::string_view name) {
  return find_param(body, name, true);
}

// Both kinds of quote are escaped too, so the result can also stand inside a quoted attribute
// value.
std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace qv::dispatch
