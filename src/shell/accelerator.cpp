/*
 * Turns an accelerator text such as "ctrl + shift + r" into a Shortcut, or into an error that
 * names the problem. parse_accelerator cuts the text at each "+", trims the pieces and walks them
 * from left to right: parse_modifier is asked first, and only the last piece can reach parse_key.
 * Both fold case and map aliases to one result, so different spellings of a combination compare
 * equal. Shortcut::id hashes the canonical key name, so changing such a name changes the ids too.
 */
#include "shell/accelerator.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <vector>

namespace qv::shell {
namespace {

struct KeyAlias {
  std::string_view alias;
  std::string_view canonical;
};

// Named keys beyond letters, digits and function keys: every canonical name is its own
// alias; the other entries are shorter or symbolic spellings.
constexpr KeyAlias kNamedKeys[] = {
    {"Backquote", "Backquote"},
    {"`", "Backquote"},
    {"Backslash", "Backslash"},
    {"\\", "Backslash"},
    {"BracketLeft", "BracketLeft"},
    {"[", "BracketLeft"},
    {"BracketRight", "BracketRight"},
    {"]", "BracketRight"},
    {"Comma", "Comma"},
    {",", "Comma"},
    {"Equal", "Equal"},
    {"=", "Equal"},
    {"Minus", "Minus"},
    {"-", "Minus"},
    {"Period", "Period"},
    {".", "Period"},
    {"Quote", "Quote"},
    {"'", "Quote"},
    {"Semicolon", "Semicolon"},
    {";", "Semicolon"},
    {"Slash", "Slash"},
    {"/", "Slash"},
    {"Backspace", "Backspace"},
    {"CapsLock", "CapsLock"},
    {"Enter", "Enter"},
    {"Return", "Enter"},
    {"Space", "Space"},
    {"Tab", "Tab"},
    {"Delete", "Delete"},
    {"Del", "Delete"},
    {"End", "End"},
    {"Home", "Home"},
    {"Insert", "Insert"},
    {"PageDown", "PageDown"},
    {"PageUp", "PageUp"},
    {"PrintScreen", "PrintScreen"},
    {"ScrollLock", "ScrollLock"},
    {"Pause", "Pause"},
    {"NumLock", "NumLock"},
    {"Escape", "Escape"},
    {"Esc", "Escape"},
    {"ArrowUp", "ArrowUp"},
    {"Up", "ArrowUp"},
    {"ArrowDown", "ArrowDown"},
    {"Down", "ArrowDown"},
    {"ArrowLeft", "ArrowLeft"},
    {"Left", "ArrowLeft"},
    {"ArrowRight", "ArrowRight"},
    {"Right", "ArrowRight"},
    {"Numpad0", "Numpad0"},
    {"Numpad1", "Numpad1"},
    {"Numpad2", "Numpad2"},
    {"Numpad3", "Numpad3"},
    {"Numpad4", "Numpad4"},
    {"Numpad5", "Numpad5"},
    {"Numpad6", "Numpad6"},
    {"Numpad7", "Numpad7"},
    {"Numpad8", "Numpad8"},
    {"Numpad9", "Numpad9"},
    {"NumpadAdd", "NumpadAdd"},
    {"NumpadDecimal", "NumpadDecimal"},
    {"NumpadDivide", "NumpadDivide"},
    {"NumpadEnter", "NumpadEnter"},
    {"NumpadEqual", "NumpadEqual"},
    {"NumpadMultiply", "NumpadMultiply"},
    {"NumpadSubtract", "NumpadSubtract"},
    {"AudioVolumeDown", "AudioVolumeDown"},
    {"AudioVolumeUp", "AudioVolumeUp"},
    {"AudioVolumeMute", "AudioVolumeMute"},
    {"MediaPlayPause", "MediaPlayPause"},
    {"MediaStop", "MediaStop"},
    {"MediaTrackNext", "MediaTrackNext"},
    {"MediaTrackPrevious", "MediaTrackPrevious"},
};

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  // The size test must come first: this form of std::equal reads as many characters from `b` as
  // `a` holds.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // std::tolower is undefined for negative values other than EOF, and a byte above 127
           // may be a negative char, hence the casts.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Gives a view into the caller's text, not a copy; a piece of only white space becomes empty,
// which parse_accelerator refuses.
std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::optional<uint8_t> parse_modifier(std::string_view word) {
  // The names are in capitals because they are compared with the upper-cased word. The array size
  // has to grow with the list: a fourteenth entry does not compile under 13.
  static constexpr std::array<std::pair<std::string_view, uint8_t>, 13> kWords{{
      {"SHIFT", mod_shift},
      {"CONTROL", mod_control},
      {"CTRL", mod_control},
      {"ALT", mod_alt},
      {"OPTION", mod_alt},
      {"SUPER", mod_super},
      {"COMMAND", mod_super},
      {"CMD", mod_super},
      {"META", mod_super},
      {"COMMANDORCONTROL", mod_control},
      {"COMMANDORCTRL", mod_control},
      {"CMDORCONTROL", mod_control},
      {"CMDORCTRL", mod_control},
  }};
  std::string w = upper(word);
  for (auto [name, mod] : kWords) {
    if (w == name) return mod;
  }
  return std::nullopt;
}

// Joins a key name's prefix and suffix (written out: g++ 12 warns falsely on the + form).
std::string join(std::string_view prefix, std::string_view suffix) {
  std::string out;
  out.reserve(prefix.size() + suffix.size());
  out.append(prefix).append(suffix);
  return out;
}

// Tries letters, digits and function keys by their shape, then the table: "r" and "keyr" both give
// "KeyR", "7" gives "Digit7".
std::optional<std::string> parse_key(std::string_view token) {
  std::string u = upper(token);
  if (u.size() == 1 && u[0] >= 'A' && u[0] <= 'Z') return join("Key", u);
  if (u.size() == 4 && u.starts_with("KEY") && u[3] >= 'A' && u[3] <= 'Z') {
    return join("Key", u.substr(3));
  }
  if (u.size() == 1 && u[0] >= '0' && u[0] <= '9') return join("Digit", u);
  if (u.size() == 6 && u.starts_with("DIGIT") && u[5] >= '0' && u[5] <= '9') {
    return join("Digit", u.substr(5));
  }
  // The length limit leaves at most two digits for std::stoi, so it cannot overflow. A leading
  // zero is refused: "F5" passes, "F05" does not. "F" alone was already taken as the letter.
  if (u.size() >= 2 && u.size() <= 3 && u[0] == 'F' &&
      std::all_of(u.begin() + 1, u.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
      u[1] != '0') {
    int n = std::stoi(u.substr(1));
    if (n >= 1 && n <= 24) return join("F", std::to_string(n));
  }
  for (const auto& k : kNamedKeys) {
    if (equals_ignoring_case(token, k.alias)) return std::string(k.canonical);
  }
  return std::nullopt;
}

}  // namespace

uint32_t Shortcut::id() const {
  // FNV-1a over the key name, folded with the modifier bits.
  uint32_t h = 2166136261u;
  for (unsigned char c : key) h = (h ^ c) * 16777619u;
  // The top byte holds the modifiers and the low 24 bits the hash, so ids with different modifiers
  // always differ; Shift and Control give 1 | 2 = 3 in the top byte.
  return (h & 0x00ffffffu) | (static_cast<uint32_t>(modifiers) << 24);
}

Result<Shortcut> parse_accelerator(std::string_view text) {
  if (text.size() > kMaxAcceleratorLength) {
    return error("accelerator is longer than " + std::to_string(kMaxAcceleratorLength) +
                 " characters");
  }
  std::vector<std::string_view> tokens;
  size_t start = 0;
  while (true) {
    size_t plus = text.find('+', start);
    // Without a further "+", npos as the length takes the rest; an empty text still stores one
    // empty piece.
    tokens.push_back(
        trim(text.substr(start, plus == std::string_view::npos ? plus : plus - start)));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  Shortcut shortcut;
  for (size_t i = 0; i < tokens.size(); ++i) {
    std::string_view token = tokens[i];
    // "Ctrl++" splits into "Ctrl" and two empty pieces and fails here, so the plus key of the
    // number pad is written "Ctrl+NumpadAdd".
    if (token.empty()) return error("empty token in accelerator");
    bool last = i + 1 == tokens.size();
    if (auto mod = parse_modifier(token)) {
      if (last) return error("accelerator has no key after the modifier " + std::string(token));
      // Bits are compared, not words, so "Ctrl+CommandOrControl+R" is refused as a repeat.
      if ((shortcut.modifiers & *mod) != 0) {
        return error("modifier " + std::string(token) + " is given twice");
      }
      shortcut.modifiers |= *mod;
      continue;
    }
    // A misspelt modifier ends here too: "Ctl+R" reports "Ctl" as an unexpected key.
    if (!last) {
      return error("unexpected key " + std::string(token) + " before the last position");
    }
    auto key = parse_key(token);
    if (!key) return error("unsupported key " + std::string(token));
    shortcut.key = *key;
  }
  // Reached only with a key set, since the last piece either named one or returned an error.
  return shortcut;
}

}  // namespace qv::shell
