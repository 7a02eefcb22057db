// The Windows virtual-key code of each key name of the accelerator syntax.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace qv::windows_shell {

// The virtual-key code of a canonical accelerator key name ("KeyR", "Digit1", "F5", "Space",
// "ArrowUp", ...), or none.
std::optional<uint32_t> virtual_key_for_key_name(std::string_view name);

}  // namespace qv::windows_shell
