/*
 * Finds the program's own path and splits its command line, turning the system's wide strings into
 * the shell's types.
 */
#include "platform/windows/executable.h"

#include <windows.h>

#include <shellapi.h>

#include <string>

#include "platform/windows/win32_error.h"
#include "shell/wide_text.h"

namespace qv::windows_shell {

shell::Result<std::filesystem::path> executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  while (true) {
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return shell::error("GetModuleFileNameW failed: " + last_error_text());
    // A result equal to the buffer's size means the path was cut off, so the buffer doubles, from
    // 260 to 520 and on, until there is room to spare.
    if (n < buffer.size()) {
      buffer.resize(n);
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::vector<std::string> command_line_args() {
  int count = 0;
  wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> out;
  // A failed split gives an empty list, so callers cannot count on a first entry.
  if (args == nullptr) return out;
  for (int i = 0; i < count; ++i) out.push_back(shell::to_utf8_lossy(args[i]));
  LocalFree(args);
  return out;
}

}  // namespace qv::windows_shell
