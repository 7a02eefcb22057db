// The log file of a Windows program that has no standard error (started from Explorer, the
// Start menu or its installer): log lines go to "quenvale-radio.log" in the application's local
// folder instead (shell/config_folder.h), each after its UTC time. The file is kept small: when
// it reaches kLogFileLimit bytes (at the start or while the program writes), it is renamed to
// "quenvale-radio.old.log", replacing the one before, and a new one is begun. While another
// program holds the file so that it cannot be renamed (a log viewer), the lines go on in
// "quenvale-radio.spare.log", begun anew whenever it is taken, and that failure is said once in
// it: no file passes the bound. Windows only.
#pragma once

#ifdef _WIN32

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "shell/result.h"

namespace qv::shell {

inline constexpr uint64_t kLogFileLimit = 1024 * 1024;

// True when the process has a standard error to write to (a console, a file or a pipe that its
// starter handed it).
bool has_standard_error();

// While it lives, lines go to the file that `open_log_file` opened; at its end the file is
// closed and lines go nowhere again.
class LogFileInUse {
 public:
  LogFileInUse() = default;
  LogFileInUse(const LogFileInUse&) = delete;
  LogFileInUse& operator=(const LogFileInUse&) = delete;
  ~LogFileInUse();
};

// Lines go to `file` (its folder is created) from now on, until the returned object ends; the
// file that was in use is closed.
Result<std::unique_ptr<LogFileInUse>> open_log_file(const std::filesystem::path& file);

// Appends the line to the open log file; false when none is open or the write failed.
bool write_log_file(std::string_view line);

}  // namespace qv::shell

#endif
