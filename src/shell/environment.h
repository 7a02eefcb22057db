// The process's environment variables as UTF-8 text. On Windows they are read and written as
// UTF-16 through the process's own environment block (the one child processes inherit), not the
// C run time's copy of it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/result.h"

namespace qv::shell {

// The variable's value: none when it is not set. On Linux the bytes as they are (which may not
// be UTF-8); on Windows a value that is not valid UTF-16 counts as not set.
std::optional<std::string> environment_variable(std::string_view name);

// Sets the variable to `value` (UTF-8), or gives the system's error text.
Status set_environment_variable(std::string_view name, std::string_view value);

}  // namespace qv::shell
