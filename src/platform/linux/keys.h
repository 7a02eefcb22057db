// Key tables of the X11 side: what a key of the keyboard is on Windows (its virtual-key code
// and scan code, which the raw-input records carry), and the X keysym of each key name of
// the accelerator syntax.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace qv::linux_shell {

struct WindowsKey {
  uint16_t vkey = 0;
  uint16_t make_code = 0;
  bool e0 = false;
};

// The Windows key of an X keycode (the evdev code plus 8), by the key's position on the
// keyboard; none for keys that have no Windows counterpart.
std::optional<WindowsKey> windows_key_for_keycode(uint32_t keycode);

// The X keysym of a canonical accelerator key name ("KeyR", "Digit1", "F5", "Space", ...).
std::optional<unsigned long> keysym_for_key_name(std::string_view name);

}  // namespace qv::linux_shell
