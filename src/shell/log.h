// Log lines and fatal endings of the host.
#pragma once

#include <functional>
#include <string_view>

namespace qv::shell {

// Writes one line to standard error (a line break is added), atomically with respect to
// other log lines.
void log_line(std::string_view line);

// Ends the process at once: writes the message as one line to standard error and exits with
// `code` without unwinding, running no destructors or exit handlers.
[[noreturn]] void fatal(std::string_view message, int code = 1);

// Test hook: while set, log lines go to `sink` instead of standard error. Pass an empty
// function to restore standard error. The sink may be called from any thread.
void set_log_sink(std::function<void(std::string_view)> sink);

}  // namespace qv::shell
