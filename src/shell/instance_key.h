// A short, stable name for a configuration folder, used to name what marks the program's one
// running instance for that folder (a lock and socket on Linux, a mutex and window on Windows).
#pragma once

#include <filesystem>
#include <string>

namespace qv::shell {

// Sixteen hexadecimal digits (FNV-1a, 64 bits, over the folder's UTF-8 text).
std::string instance_key(const std::filesystem::path& config_dir);

}  // namespace qv::shell
