#include "shell/log.h"

#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>

namespace qv::shell {
namespace {

std::mutex& sink_mutex() {
  static std::mutex m;
  return m;
}

std::function<void(std::string_view)>& sink() {
  static std::function<void(std::string_view)> s;
  return s;
}

void write_stderr(std::string_view line) {
  std::string buffer(line);
  buffer.push_back('\n');
  const char* p = buffer.data();
  size_t left = buffer.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace

void log_line(std::string_view line) {
  std::lock_guard lock(sink_mutex());
  if (sink()) {
    sink()(line);
  } else {
    write_stderr(line);
  }
}

void fatal(std::string_view message, int code) {
  write_stderr(message);
  std::_Exit(code);
}

void set_log_sink(std::function<void(std::string_view)> s) {
  std::lock_guard lock(sink_mutex());
  sink() = std::move(s);
}

}  // namespace qv::shell
