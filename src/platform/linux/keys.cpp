/*
 * Translates keys for the X11 side in two independent directions. windows_key_for_keycode turns a
 * hardware keycode into the Windows codes of the key at that position, whatever the keyboard
 * layout; keysym_for_key_name turns an accelerator's key name into an X keysym. Both work from
 * constant tables searched from the top and keep no state, so they can be called from any thread.
 * Input they do not know gives an empty result, not an error.
 */
#include "platform/linux/keys.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <cctype>
#include <string>

namespace qv::linux_shell {
namespace {

// evdev code → Windows virtual key, scan code (set 1) and whether it carries the E0 prefix.
struct KeyRow {
  // The number without the offset of 8 that X adds; the lookup subtracts it before comparing.
  uint16_t evdev;
  // Given in the order virtual key, make code, E0 flag.
  WindowsKey key;
};

// Codes repeat on purpose, so no single column identifies a key. Both Enter keys have virtual key
// 0x0D and make code 0x1C, and only the E0 flag marks the keypad's; the two Shift keys share 0x10
// and differ in make code, 0x2A and 0x36. Num lock and pause share make code 0x45 and differ in
// virtual key. The keypad digits carry their number codes, 0x60 to 0x69, whatever the state of num
// lock. Evdev numbers must stay unique, since the first matching row wins; the last twelve rows
// are F13 to F24.
constexpr KeyRow kKeys[] = {
    {1, {0x1B, 0x01, false}},  // Escape
    {2, {'1', 0x02, false}},    {3, {'2', 0x03, false}},    {4, {'3', 0x04, false}},
    {5, {'4', 0x05, false}},    {6, {'5', 0x06, false}},    {7, {'6', 0x07, false}},
    {8, {'7', 0x08, false}},    {9, {'8', 0x09, false}},    {10, {'9', 0x0A, false}},
    {11, {'0', 0x0B, false}},   {12, {0xBD, 0x0C, false}},  // minus
    {13, {0xBB, 0x0D, false}},                              // equal
    {14, {0x08, 0x0E, false}},                              // backspace
    {15, {0x09, 0x0F, false}},                              // tab
    {16, {'Q', 0x10, false}},   {17, {'W', 0x11, false}},   {18, {'E', 0x12, false}},
    {19, {'R', 0x13, false}},   {20, {'T', 0x14, false}},   {21, {'Y', 0x15, false}},
    {22, {'U', 0x16, false}},   {23, {'I', 0x17, false}},   {24, {'O', 0x18, false}},
    {25, {'P', 0x19, false}},   {26, {0xDB, 0x1A, false}},  // [
    {27, {0xDD, 0x1B, false}},                              // ]
    {28, {0x0D, 0x1C, false}},                              // enter
    {29, {0x11, 0x1D, false}},                              // left ctrl
    {30, {'A', 0x1E, false}},   {31, {'S', 0x1F, false}},   {32, {'D', 0x20, false}},
    {33, {'F', 0x21, false}},   {34, {'G', 0x22, false}},   {35, {'H', 0x23, false}},
    {36, {'J', 0x24, false}},   {37, {'K', 0x25, false}},   {38, {'L', 0x26, false}},
    {39, {0xBA, 0x27, false}},  // ;
    {40, {0xDE, 0x28, false}},  // '
    {41, {0xC0, 0x29, false}},  // `
    {42, {0x10, 0x2A, false}},  // left shift
    {43, {0xDC, 0x2B, false}},  // backslash
    {44, {'Z', 0x2C, false}},   {45, {'X', 0x2D, false}},   {46, {'C', 0x2E, false}},
    {47, {'V', 0x2F, false}},   {48, {'B', 0x30, false}},   {49, {'N', 0x31, false}},
    {50, {'M', 0x32, false}},   {51, {0xBC, 0x33, false}},  // ,
    {52, {0xBE, 0x34, false}},                              // .
    {53, {0xBF, 0x35, false}},                              // /
    {54, {0x10, 0x36, false}},                              // right shift
    {55, {0x6A, 0x37, false}},                              // keypad *
    {56, {0x12, 0x38, false}},                              // left alt
    {57, {0x20, 0x39, false}},                              // space
    {58, {0x14, 0x3A, false}},                              // caps lock
    {59, {0x70, 0x3B, false}},  {60, {0x71, 0x3C, false}},  {61, {0x72, 0x3D, false}},
    {62, {0x73, 0x3E, false}},  {63, {0x74, 0x3F, false}},  {64, {0x75, 0x40, false}},
    {65, {0x76, 0x41, false}},  {66, {0x77, 0x42, false}},  {67, {0x78, 0x43, false}},
    {68, {0x79, 0x44, false}},  // F1..F10
    {69, {0x90, 0x45, false}},  // num lock
    {70, {0x91, 0x46, false}},  // scroll lock
    {71, {0x67, 0x47, false}},  {72, {0x68, 0x48, false}},  {73, {0x69, 0x49, false}},
    {74, {0x6D, 0x4A, false}},  // keypad -
    {75, {0x64, 0x4B, false}},  {76, {0x65, 0x4C, false}},  {77, {0x66, 0x4D, false}},
    {78, {0x6B, 0x4E, false}},  // keypad +
    {79, {0x61, 0x4F, false}},  {80, {0x62, 0x50, false}},  {81, {0x63, 0x51, false}},
    {82, {0x60, 0x52, false}},                              // keypad 0
    {83, {0x6E, 0x53, false}},                              // keypad .
    {86, {0xE2, 0x56, false}},                              // the key between left Shift and Z
    {87, {0x7A, 0x57, false}},  {88, {0x7B, 0x58, false}},  // F11, F12
    {96, {0x0D, 0x1C, true}},                               // keypad enter
    {97, {0x11, 0x1D, true}},                               // right ctrl
    {98, {0x6F, 0x35, true}},                               // keypad /
    {99, {0x2C, 0x37, true}},                               // print screen
    {100, {0x12, 0x38, true}},                              // right alt
    {102, {0x24, 0x47, true}},                              // home
    {103, {0x26, 0x48, true}},                              // up
    {104, {0x21, 0x49, true}},                              // page up
    {105, {0x25, 0x4B, true}},                              // left
    {106, {0x27, 0x4D, true}},                              // right
    {107, {0x23, 0x4F, true}},                              // end
    {108, {0x28, 0x50, true}},                              // down
    {109, {0x22, 0x51, true}},                              // page down
    {110, {0x2D, 0x52, true}},                              // insert
    {111, {0x2E, 0x53, true}},                              // delete
    {113, {0xAD, 0x20, true}},                              // mute
    {114, {0xAE, 0x2E, true}},                              // volume down
    {115, {0xAF, 0x30, true}},                              // volume up
    {119, {0x13, 0x45, false}},                             // pause
    {125, {0x5B, 0x5B, true}},                              // left super
    {126, {0x5C, 0x5C, true}},                              // right super
    {127, {0x5D, 0x5D, true}},                              // menu
    {183, {0x7C, 0x64, false}}, {184, {0x7D, 0x65, false}}, {185, {0x7E, 0x66, false}},
    {186, {0x7F, 0x67, false}}, {187, {0x80, 0x68, false}}, {188, {0x81, 0x69, false}},
    {189, {0x82, 0x6A, false}}, {190, {0x83, 0x6B, false}}, {191, {0x84, 0x6C, false}},
    {192, {0x85, 0x6D, false}}, {193, {0x86, 0x6E, false}}, {194, {0x87, 0x76, false}},
};

// One accelerator key name and its keysym, for names that follow no countable pattern.
struct NamedKeysym {
  std::string_view name;
  unsigned long keysym;
};

// Letters, digits, keypad digits and function keys are absent because keysym_for_key_name computes
// them. Keypad keys have keysyms of their own: Enter is XK_Return while NumpadEnter is
// XK_KP_Enter, so a shortcut on one does not name the other. The spelling must match exactly,
// capitals included.
constexpr NamedKeysym kNamed[] = {
    {"Backquote", XK_grave},
    {"Backslash", XK_backslash},
    {"BracketLeft", XK_bracketleft},
    {"BracketRight", XK_bracketright},
    {"Comma", XK_comma},
    {"Equal", XK_equal},
    {"Minus", XK_minus},
    {"Period", XK_period},
    {"Quote", XK_apostrophe},
    {"Semicolon", XK_semicolon},
    {"Slash", XK_slash},
    {"Backspace", XK_BackSpace},
    {"CapsLock", XK_Caps_Lock},
    {"Enter", XK_Return},
    {"Space", XK_space},
    {"Tab", XK_Tab},
    {"Delete", XK_Delete},
    {"End", XK_End},
    {"Home", XK_Home},
    {"Insert", XK_Insert},
    {"PageDown", XK_Page_Down},
    {"PageUp", XK_Page_Up},
    {"PrintScreen", XK_Print},
    {"ScrollLock", XK_Scroll_Lock},
    {"Pause", XK_Pause},
    {"NumLock", XK_Num_Lock},
    {"Escape", XK_Escape},
    {"ArrowUp", XK_Up},
    {"ArrowDown", XK_Down},
    {"ArrowLeft", XK_Left},
    {"ArrowRight", XK_Right},
    {"NumpadAdd", XK_KP_Add},
    {"NumpadDecimal", XK_KP_Decimal},
    {"NumpadDivide", XK_KP_Divide},
    {"NumpadEnter", XK_KP_Enter},
    {"NumpadEqual", XK_KP_Equal},
    {"NumpadMultiply", XK_KP_Multiply},
    {"NumpadSubtract", XK_KP_Subtract},
    {"AudioVolumeDown", XF86XK_AudioLowerVolume},
    {"AudioVolumeUp", XF86XK_AudioRaiseVolume},
    {"AudioVolumeMute", XF86XK_AudioMute},
    {"MediaPlayPause", XF86XK_AudioPlay},
    {"MediaStop", XF86XK_AudioStop},
    {"MediaTrackNext", XF86XK_AudioNext},
    {"MediaTrackPrevious", XF86XK_AudioPrev},
};

}  // namespace

// Takes off the X offset and searches the table row by row. Keycode 24 becomes evdev 16, whose row
// gives virtual key 'Q' and make code 0x10; keycode 104 becomes 96, the keypad's Enter with the E0
// flag set. A key without a row, such as evdev 84, gives nothing.
std::optional<WindowsKey> windows_key_for_keycode(uint32_t keycode) {
  // The subtraction below is unsigned and would wrap for smaller values: 7 would turn into
  // 4294967295.
  if (keycode < 8) return std::nullopt;
  uint32_t evdev = keycode - 8;
  for (const auto& row : kKeys) {
    if (row.evdev == evdev) return row.key;
  }
  return std::nullopt;
}

// Tries the four regular families by length, prefix and range, then the table of single names. A
// name that fails a family's test falls through instead of being refused, which is how NumpadAdd
// and similar names reach the table.
std::optional<unsigned long> keysym_for_key_name(std::string_view name) {
  // Only a capital letter is accepted, but the result is the lower-case keysym, the one the key
  // gives without Shift: KeyR is XK_a + 17, which is XK_r. The keysyms of a to z are consecutive,
  // as the digits' are.
  if (name.size() == 4 && name.starts_with("Key") && name[3] >= 'A' && name[3] <= 'Z') {
    return XK_a + static_cast<unsigned long>(name[3] - 'A');
  }
  if (name.size() == 6 && name.starts_with("Digit") && name[5] >= '0' && name[5] <= '9') {
    return XK_0 + static_cast<unsigned long>(name[5] - '0');
  }
  // The exact length of 7 admits a single digit: Numpad7 gives XK_KP_0 + 7, which is XK_KP_7, not
  // the keysym of the 7 in the top row.
  if (name.size() == 7 && name.starts_with("Numpad") && name[6] >= '0' && name[6] <= '9') {
    return XK_KP_0 + static_cast<unsigned long>(name[6] - '0');
  }
  // With two or three characters, the second and the last are all there is after the F, so these
  // tests prove that the rest is digits. The conversion below relies on that: std::stoi throws on
  // text that is not a number.
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'F' &&
      std::isdigit(static_cast<unsigned char>(name[1])) &&
      std::isdigit(static_cast<unsigned char>(name.back()))) {
    int n = std::stoi(std::string(name.substr(1)));
    // F1 adds 0 and F24 adds 23. F0 and F25 fail the range, find no row in the table either, and
    // end as unknown names.
    if (n >= 1 && n <= 24) return XK_F1 + static_cast<unsigned long>(n - 1);
  }
  for (const auto& row : kNamed) {
    if (row.name == name) return row.keysym;
  }
  return std::nullopt;
}

}  // namespace qv::linux_shell
