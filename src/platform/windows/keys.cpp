/*
 * Translates key names to virtual-key codes in two stages. Letters, digits, keypad digits and
 * function keys are computed from the name itself; the rest are looked up in a constant table.
 * Matching is exact and case-sensitive, and a name that neither stage knows gives no value.
 */
#include "platform/windows/keys.h"

#include <windows.h>

#include <string>

namespace qv::windows_shell {
namespace {

struct NamedKey {
  std::string_view name;
  uint32_t vkey;
};

// Searched from the top by name. Codes may repeat, as with Enter and NumpadEnter, so the table
// cannot be reversed to find a name. The numbered VK_OEM codes depend on the keyboard layout, and
// the names paired with them here follow the US one.
constexpr NamedKey kNamed[] = {
    {"Backquote", VK_OEM_3},
    {"Backslash", VK_OEM_5},
    {"BracketLeft", VK_OEM_4},
    {"BracketRight", VK_OEM_6},
    {"Comma", VK_OEM_COMMA},
    {"Equal", VK_OEM_PLUS},
    {"Minus", VK_OEM_MINUS},
    {"Period", VK_OEM_PERIOD},
    {"Quote", VK_OEM_7},
    {"Semicolon", VK_OEM_1},
    {"Slash", VK_OEM_2},
    {"Backspace", VK_BACK},
    {"CapsLock", VK_CAPITAL},
    {"Enter", VK_RETURN},
    {"Space", VK_SPACE},
    {"Tab", VK_TAB},
    {"Delete", VK_DELETE},
    {"End", VK_END},
    {"Home", VK_HOME},
    {"Insert", VK_INSERT},
    {"PageDown", VK_NEXT},
    {"PageUp", VK_PRIOR},
    {"PrintScreen", VK_SNAPSHOT},
    {"ScrollLock", VK_SCROLL},
    {"Pause", VK_PAUSE},
    {"NumLock", VK_NUMLOCK},
    {"Escape", VK_ESCAPE},
    {"ArrowUp", VK_UP},
    {"ArrowDown", VK_DOWN},
    {"ArrowLeft", VK_LEFT},
    {"ArrowRight", VK_RIGHT},
    {"NumpadAdd", VK_ADD},
    {"NumpadDecimal", VK_DECIMAL},
    {"NumpadDivide", VK_DIVIDE},
    // Windows gives the keypad's Enter and Equal no key codes of their own.
    {"NumpadEnter", VK_RETURN},
    {"NumpadEqual", VK_OEM_PLUS},
    {"NumpadMultiply", VK_MULTIPLY},
    {"NumpadSubtract", VK_SUBTRACT},
    {"AudioVolumeDown", VK_VOLUME_DOWN},
    {"AudioVolumeUp", VK_VOLUME_UP},
    {"AudioVolumeMute", VK_VOLUME_MUTE},
    {"MediaPlayPause", VK_MEDIA_PLAY_PAUSE},
    {"MediaStop", VK_MEDIA_STOP},
    {"MediaTrackNext", VK_MEDIA_NEXT_TRACK},
    {"MediaTrackPrevious", VK_MEDIA_PREV_TRACK},
};

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

std::optional<uint32_t> virtual_key_for_key_name(std::string_view name) {
  if (name.size() == 4 && name.starts_with("Key") && name[3] >= 'A' && name[3] <= 'Z') {
    // Letter and digit keys have their ASCII values as codes: "KeyR" gives 0x52 and "Digit1" gives
    // 0x31.
    return static_cast<uint32_t>(name[3]);
  }
  if (name.size() == 6 && name.starts_with("Digit") && is_digit(name[5])) {
    return static_cast<uint32_t>(name[5]);
  }
  if (name.size() == 7 && name.starts_with("Numpad") && is_digit(name[6])) {
    // "Numpad7" gives 0x60 + 7 = 0x67, while longer names such as "NumpadAdd" go on to the table.
    return VK_NUMPAD0 + static_cast<uint32_t>(name[6] - '0');
  }
  // With one or two digits guaranteed, std::stoi cannot throw. "F5" gives VK_F1 + 4; "F0" and
  // "F25" miss the range and end as no value.
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'F' && is_digit(name[1]) &&
      is_digit(name.back())) {
    int n = std::stoi(std::string(name.substr(1)));
    if (n >= 1 && n <= 24) return VK_F1 + static_cast<uint32_t>(n - 1);
  }
  for (const auto& key : kNamed) {
    if (key.name == name) return key.vkey;
  }
  return std::nullopt;
}

}  // namespace qv::windows_shell
