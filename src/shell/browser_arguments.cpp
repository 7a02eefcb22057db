/*
 * Adds one switch to the list of browser switches in an environment variable. The old value is
 * decoded strictly, split at white space and searched for the switch, and the result is written
 * back even when nothing was added. Decoding yields code points with byte lengths, so trimming and
 * splitting cut the original bytes only at character borders.
 */
#include "shell/browser_arguments.h"

#include <vector>

#include "shell/environment.h"
#include "shell/log.h"

namespace qv::shell {

namespace {

// One decoded character: its code point and its length in bytes.
struct Char {
  char32_t code;
  size_t length;
};

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
std::optional<std::vector<Char>> decode_utf8(std::string_view text) {
  std::vector<Char> chars;
  size_t i = 0;
  while (i < text.size()) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[i + k]); };
    const unsigned char lead = byte(0);
    size_t length = 0;
    char32_t code = 0;
    // The smallest code point that needs this many bytes; the bytes C0 AF decode to 0x2F, which is
    // below 0x80 and so refused as overlong.
    char32_t minimum = 0;
    if (lead < 0x80) {
      length = 1, code = lead;
    } else if ((lead & 0xe0) == 0xc0) {
      length = 2, code = lead & 0x1f, minimum = 0x80;
    } else if ((lead & 0xf0) == 0xe0) {
      length = 3, code = lead & 0x0f, minimum = 0x800;
    } else if ((lead & 0xf8) == 0xf0) {
      length = 4, code = lead & 0x07, minimum = 0x10000;
    } else {
      return std::nullopt;
    }
    // A sequence cut off by the end of the text is refused here, before its missing bytes would be
    // read.
    if (i + length > text.size()) return std::nullopt;
    for (size_t k = 1; k < length; ++k) {
      if ((byte(k) & 0xc0) != 0x80) return std::nullopt;
      // Each following byte adds six bits: E2 82 AC goes from 0x2 through 0x82 to 0x20AC.
      code = (code << 6) | (byte(k) & 0x3f);
    }
    if (code < minimum || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) {
      return std::nullopt;
    }
    chars.push_back({code, length});
    i += length;
  }
  return chars;
}

// The characters with the Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000;
}

}  // namespace

std::string with_timer_throttling_disabled(std::optional<std::string_view> value) {
  const auto chars = value ? decode_utf8(*value) : std::nullopt;
  if (!chars) return std::string(kNoTimerThrottlingSwitch);
  const std::string_view text = *value;

  // Byte offsets of the trimmed text, and the tokens between runs of white space.
  std::vector<std::string_view> tokens;
  // These start values leave `first` not below `last` when no visible character is found, which
  // gives an empty trimmed text.
  size_t first = text.size(), last = 0, offset = 0, token_start = 0;
  bool in_token = false;
  for (const Char& c : *chars) {
    if (is_white_space(c.code)) {
      if (in_token) tokens.push_back(text.substr(token_start, offset - token_start));
      in_token = false;
    } else {
      if (!in_token) token_start = offset;
      in_token = true;
      first = std::min(first, offset);
      last = offset + c.length;
    }
    offset += c.length;
  }
  // A token that reaches the end of the text has no white space after it to close it.
  if (in_token) tokens.push_back(text.substr(token_start));

  std::string trimmed(first < last ? text.substr(first, last - first) : std::string_view{});
  for (std::string_view token : tokens) {
    // Whole tokens are compared, so a longer switch that merely begins with this one does not
    // count.
    if (token == kNoTimerThrottlingSwitch) return trimmed;
  }
  // Only the ends are trimmed and inner white space stays: " --a  --b " becomes "--a  --b", then
  // one space and the switch.
  if (!trimmed.empty()) trimmed += ' ';
  trimmed += kNoTimerThrottlingSwitch;
  return trimmed;
}

void apply_browser_arguments() {
  const auto old = environment_variable(kBrowserArgumentsVariable);
  const std::string value = with_timer_throttling_disabled(old);
  if (auto set = set_environment_variable(kBrowserArgumentsVariable, value); !set) {
    fatal(std::string("failed to set environment variable ") + kBrowserArgumentsVariable + " to " +
          value + ": " + set.error());
  }
}

}  // namespace qv::shell
