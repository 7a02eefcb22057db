// Paths as the host's UTF-8 text (log lines, messages). On Windows a path is UTF-16, and
// std::filesystem's narrow strings use the system's code page, not UTF-8.
#pragma once

#include <filesystem>
#include <string>

namespace qv::shell {

// The path as UTF-8 text. A Windows path that is not valid UTF-16 has each unpaired surrogate
// shown as U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace qv::shell
