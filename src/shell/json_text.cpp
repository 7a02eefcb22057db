/*
 * Turns JSON values into text and back, and checks raw text. One recursive writer serves the
 * compact and pretty forms, which differ only in indent and byte limit. Finite floating-point
 * numbers pass through `write_double`, so they read back as doubles and not as integers. Reading
 * scans the nesting before it parses, and refused text gives a discarded value instead of an
 * exception.
 */
#include "shell/json_text.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace qv::shell {
namespace {

// The `replace` handler writes U+FFFD for invalid UTF-8, where the library's default would throw.
void write_string(std::string& out, const std::string& s) {
  out += nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Appends `v` to `out`; false, with `out` left unfinished, as soon as `out` would pass
// `max_bytes`.
bool write_value(std::string& out, const nlohmann::json& v, int indent, int depth,
                 size_t max_bytes) {
  auto newline = [&](int level) {
    if (indent < 0) return;
    out.push_back('\n');
    out.append(static_cast<size_t>(indent * level), ' ');
  };
  switch (v.type()) {
    case nlohmann::json::value_t::object: {
      if (v.empty()) {
        out += "{}";
        break;
      }
      out.push_back('{');
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        newline(depth + 1);
        write_string(out, it.key());
        out += indent < 0 ? ":" : ": ";
        if (!write_value(out, it.value(), indent, depth + 1, max_bytes)) return false;
      }
      newline(depth);
      out.push_back('}');
      break;
    }
    case nlohmann::json::value_t::array: {
      if (v.empty()) {
        out += "[]";
        break;
      }
      out.push_back('[');
      bool first = true;
      for (const auto& e : v) {
        if (!first) out.push_back(',');
        first = false;
        newline(depth + 1);
        if (!write_value(out, e, indent, depth + 1, max_bytes)) return false;
      }
      newline(depth);
      out.push_back(']');
      break;
    }
    case nlohmann::json::value_t::string:
      write_string(out, v.get_ref<const std::string&>());
      break;
    case nlohmann::json::value_t::number_float:
      out += write_double(v.get<double>());
      break;
    default:
      out += v.dump();
      break;
  }
  // Tested after each value, nested ones included, so an overrun ends the enclosing loops early.
  // Exactly `max_bytes` passes; a string is appended whole before the test, so `out` may
  // overshoot.
  return out.size() <= max_bytes;
}

constexpr size_t kUnbounded = std::numeric_limits<size_t>::max();

}  // namespace

// Takes the shortest scientific text, splits it into sign, digits and exponent, and places the
// point anew: 1234.5 arrives as 1.2345e+03, giving digits 12345, kk 4 and k -1.
std::string write_double(double value) {
  if (!std::isfinite(value)) return "null";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  std::string out;
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = 0;
  std::string_view exp_text = sci.substr(e + 1);
  // `from_chars` accepts a minus sign but no plus.
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  // The sign is already in `out`, so negative zero becomes -0.0.
  if (digits == "0") return out + "0.0";

  const int length = static_cast<int>(digits.size());
  const int kk = exponent + 1;  // position of the decimal point
  const int k = kk - length;    // trailing zeros before the point
  // Whole numbers of up to 16 digits: 1e15 has kk 16 and k 15, so fifteen zeros follow the 1,
  // while 1e16 has kk 17 and takes the exponent form.
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<size_t>(kk));
    out.push_back('.');
    out += digits.substr(static_cast<size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // 0.00012 has kk -3, so three zeros precede the 12.
    out += "0.";
    out.append(static_cast<size_t>(-kk), '0');
    out += digits;
  } else {
    // 1.5e-7 has kk -6 and lands here; kk - 1 restores the exponent.
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out += digits.substr(1);
    }
    out.push_back('e');
    out += std::to_string(kk - 1);
  }
  return out;
}

nlohmann::json parse_json(std::string_view text) {
  using value_t = nlohmann::json::value_t;
  if (nests_deeper_than(text, kMaxJsonNesting)) return nlohmann::json(value_t::discarded);
  // The parser reads "-0" as the integer 0; every other integer 0 is unsigned, so a signed
  // zero can only have been written with a minus sign.
  auto keep_negative_zero = [](int, nlohmann::json::parse_event_t event, nlohmann::json& v) {
    if (event == nlohmann::json::parse_event_t::value && v.type() == value_t::number_integer &&
        v.get<int64_t>() == 0) {
      v = -0.0;
    }
    return true;
  };
  // The final `false` turns exceptions off, so malformed text gives a discarded value.
  return nlohmann::json::parse(text, keep_negative_zero, false);
}

std::string write_json(const nlohmann::json& value) {
  std::string out;
  write_value(out, value, -1, 0, kUnbounded);
  return out;
}

std::string write_json_pretty(const nlohmann::json& value) {
  std::string out;
  write_value(out, value, 2, 0, kUnbounded);
  return out;
}

std::optional<std::string> write_json_pretty(const nlohmann::json& value, size_t max_bytes) {
  std::string out;
  if (!write_value(out, value, 2, 0, max_bytes)) return std::nullopt;
  return out;
}

// One pass that counts open brackets without matching their kinds, which is left to the parser; a
// closer at depth 0 is ignored. With `levels` 2, the third nested opener returns true.
bool nests_deeper_than(std::string_view text, size_t levels) {
  size_t depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Skips the escaped character, so an escaped quote does not end the string.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > levels) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

std::string describe_json(const nlohmann::json& v) {
  if (v.is_string()) return "string " + write_json(v);
  if (v.is_boolean()) return "boolean `" + write_json(v) + "`";
  // Must come before `is_number`, which is true for floating point too.
  if (v.is_number_float()) return "floating point `" + write_json(v) + "`";
  if (v.is_number()) return "integer `" + write_json(v) + "`";
  if (v.is_null()) return "null";
  if (v.is_array()) return "sequence";
  return "map";
}

bool is_valid_utf8(std::string_view text) {
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    int len = 0;
    uint32_t cp = 0;
    // 0xC0 and 0xC1 could only begin overlong forms, so two-byte leads start at 0xC2.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // Keeps the loop below inside the text when the last sequence is cut short.
    if (i + static_cast<size_t>(len) > n) return false;
    for (int j = 1; j < len; ++j) {
      unsigned char cc = static_cast<unsigned char>(text[i + static_cast<size_t>(j)]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Rejects what the lead byte cannot show: overlong forms (E0 80 80 decodes to 0), surrogates,
    // and values past 0x10FFFF (F4 90 80 80 gives 0x110000).
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
      return false;
    }
    i += static_cast<size_t>(len);
  }
  return true;
}

}  // namespace qv::shell
