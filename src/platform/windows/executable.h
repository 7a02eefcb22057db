// The running program's executable file and command line.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "shell/result.h"

namespace qv::windows_shell {

// GetModuleFileNameW of the program, however long the path.
shell::Result<std::filesystem::path> executable_path();

// The program's command line split as the C runtime splits it, in UTF-8; its first entry is
// the program.
std::vector<std::string> command_line_args();

}  // namespace qv::windows_shell
