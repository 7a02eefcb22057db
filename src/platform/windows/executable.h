// The running program's executable file.
#pragma once

#include <filesystem>

#include "shell/result.h"

namespace qv::windows_shell {

// GetModuleFileNameW of the program, however long the path.
shell::Result<std::filesystem::path> executable_path();

}  // namespace qv::windows_shell
