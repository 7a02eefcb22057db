// Accelerator texts of global shortcuts ("CommandOrControl+Shift+R") and their parser.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "shell/result.h"

namespace qv::shell {

enum Modifier : uint8_t {
  mod_shift = 1 << 0,
  mod_control = 1 << 1,
  mod_alt = 1 << 2,
  mod_super = 1 << 3,
};

// A key combination: the modifiers and one key, named by its canonical key name ("KeyR",
// "Digit1", "F5", "Space", "ArrowUp", ...). Two texts naming the same modifiers and key give
// equal combinations.
struct Shortcut {
  uint8_t modifiers = 0;
  std::string key;
  // A number derived from the modifiers and the key; equal combinations have equal ids.
  uint32_t id() const;
  bool operator==(const Shortcut&) const = default;
};

// The longest accelerator text taken, well above the longest combination of the words below.
inline constexpr std::size_t kMaxAcceleratorLength = 100;

// Parses modifier words and one key joined by "+", each modifier at most once (Ctrl and
// CommandOrControl are the same one). Modifier words, matched without regard
// to case: Shift; Control, Ctrl; Alt, Option; Super, Command, Cmd, Meta; CommandOrControl,
// CommandOrCtrl, CmdOrControl, CmdOrCtrl (Control on this platform). Key names are matched
// without regard to case too: letters A-Z (or KeyA), digits 0-9 (or Digit0), F1-F24, the
// named keys of the table in accelerator.cpp. The error names the problem.
Result<Shortcut> parse_accelerator(std::string_view text);

}  // namespace qv::shell
