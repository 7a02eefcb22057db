#include "shell/log.h"

#ifdef _WIN32
#include <windows.h>

#include "shell/log_file.h"
#include "shell/wide_text.h"
#else
#include <unistd.h>
#endif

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

#ifdef _WIN32

// A GUI program has no standard error unless its starter handed it one (a redirection, a pipe);
// then the line goes there as UTF-8, or to a console as UTF-16, which shows every character
// whatever the console's code page. Without one it goes to the log file, once one is open.
void write_stderr(std::string_view line) {
  if (!has_standard_error()) {
    write_log_file(line);
    return;
  }
  const HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  std::string buffer(line);
  buffer.push_back('\n');
  DWORD mode = 0;
  if (GetConsoleMode(handle, &mode)) {
    if (auto wide = to_utf16(buffer)) {
      DWORD written = 0;
      WriteConsoleW(handle, wide->data(), static_cast<DWORD>(wide->size()), &written, nullptr);
      return;
    }
  }
  const char* p = buffer.data();
  size_t left = buffer.size();
  while (left > 0) {
    DWORD written = 0;
    if (!WriteFile(handle, p, static_cast<DWORD>(left), &written, nullptr) || written == 0) return;
    p += written;
    left -= written;
  }
}

#else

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

#endif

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
