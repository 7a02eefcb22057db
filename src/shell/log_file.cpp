#include "shell/log_file.h"

#ifdef _WIN32

#include <windows.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <system_error>

#include "shell/wide_text.h"

namespace qv::shell {
namespace {

struct LogFile {
  std::mutex mutex;
  std::filesystem::path path;
  HANDLE handle = INVALID_HANDLE_VALUE;
  uint64_t size = 0;
};

LogFile& log_file() {
  static LogFile file;
  return file;
}

std::filesystem::path old_log_path(const std::filesystem::path& file) {
  std::filesystem::path old = file;
  old.replace_extension(L".old" + file.extension().wstring());
  return old;
}

void close_locked(LogFile& file) {
  if (file.handle != INVALID_HANDLE_VALUE) CloseHandle(file.handle);
  file.handle = INVALID_HANDLE_VALUE;
  file.size = 0;
}

// Opens the file for appending (shared, so a second start may write beside the first); one at
// the limit is set aside first.
Status open_locked(LogFile& file) {
  close_locked(file);
  WIN32_FILE_ATTRIBUTE_DATA attributes{};
  if (GetFileAttributesExW(file.path.c_str(), GetFileExInfoStandard, &attributes) &&
      ((uint64_t{attributes.nFileSizeHigh} << 32) | attributes.nFileSizeLow) >= kLogFileLimit) {
    MoveFileExW(file.path.c_str(), old_log_path(file.path).c_str(), MOVEFILE_REPLACE_EXISTING);
  }
  file.handle = CreateFileW(file.path.c_str(), FILE_APPEND_DATA,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file.handle == INVALID_HANDLE_VALUE) {
    return error("cannot open the log file: " + windows_error_text(GetLastError()));
  }
  LARGE_INTEGER size{};
  if (GetFileSizeEx(file.handle, &size)) file.size = static_cast<uint64_t>(size.QuadPart);
  return {};
}

std::string utc_time_now() {
  SYSTEMTIME now{};
  GetSystemTime(&now);
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", now.wYear, now.wMonth,
                now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
  return text;
}

}  // namespace

bool has_standard_error() {
  const HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
         GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

LogFileInUse::~LogFileInUse() {
  LogFile& file = log_file();
  std::lock_guard lock(file.mutex);
  close_locked(file);
}

Result<std::unique_ptr<LogFileInUse>> open_log_file(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::create_directories(path.parent_path(), ignored);
  LogFile& file = log_file();
  std::lock_guard lock(file.mutex);
  file.path = path;
  if (auto opened = open_locked(file); !opened) return error(opened.error());
  return std::make_unique<LogFileInUse>();
}

bool write_log_file(std::string_view line) {
  LogFile& file = log_file();
  std::lock_guard lock(file.mutex);
  if (file.handle == INVALID_HANDLE_VALUE) return false;
  if (file.size >= kLogFileLimit && !open_locked(file)) return false;
  const std::string text = utc_time_now() + " " + std::string(line) + "\r\n";
  DWORD written = 0;
  if (!WriteFile(file.handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) {
    return false;
  }
  file.size += written;
  return written == text.size();
}

}  // namespace qv::shell

#endif
