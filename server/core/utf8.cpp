/*
 * Checks UTF-8 by hand and turns text into one printable line. utf8_sequence_at measures one
 * sequence; is_utf8 and escape_text step through the text by that length, and a 0 makes the first
 * fail and the second escape a single byte.
 */
#include "core/utf8.h"

namespace qv::dispatch {

// `pos` must be less than text.size(), since the lead byte is read unchecked; both loops below
// keep to that.
std::size_t utf8_sequence_at(std::string_view text, std::size_t pos) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(pos);
  if (lead < 0x80) return 1;
  // 0x80 to 0xC1 and 0xF5 upwards start no valid sequence: they are continuation bytes, overlong
  // two-byte forms or values past U+10FFFF.
  std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                       : lead >= 0xE0 && lead <= 0xEF ? 3
                       : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                      : 0;
  if (length == 0 || pos + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) return 0;
  }
  // The second byte's range rules out overlong forms, surrogates and code points past U+10FFFF.
  unsigned char second = byte(pos + 1);
  if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) ||
      (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F))
    return 0;
  return length;
}

bool is_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t length = utf8_sequence_at(text, pos);
    if (length == 0) return false;
    pos += length;
  }
  return true;
}

std::string escape_text(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t length = utf8_sequence_at(text, pos);
    auto c = static_cast<unsigned char>(text[pos]);
    // After a bad sequence only one byte is consumed, so the bytes E2 82 41 give \xe2\x82A and the
    // A survives.
    if (length == 0 || c < 0x20 || c == 0x7F) {
      switch (c) {
        case '\n':
          out += "\\n";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\r':
          out += "\\r";
          break;
        default:
          out += {'\\', 'x', kHex[c >> 4], kHex[c & 0xF]};
      }
      ++pos;
      continue;
    }
    // C1 controls, U+0080 to U+009F (0xC2 0x80 to 0xC2 0x9F).
    if (length == 2 && c == 0xC2 && static_cast<unsigned char>(text[pos + 1]) <= 0x9F) {
      auto low = static_cast<unsigned char>(text[pos + 1]);
      out += {'\\', 'u', '0', '0', kHex[low >> 4], kHex[low & 0xF]};
    } else if (c == '\\' || c == '"') {
      out += {'\\', static_cast<char>(c)};
    } else {
      out.append(text.substr(pos, length));
    }
    pos += length;
  }
  return out;
}

}  // namespace qv::dispatch
