#include "shell/log_file.h"

#ifdef _WIN32

#include <windows.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <system_error>

#include "shell/path_text.h"
#include "shell/wide_text.h"

namespace qv::shell {
namespace {

struct LogFile {
  std::mutex mutex;
  std::filesystem::path path;
  // The file written: `path`, or its spare while `path` could not be set aside.
  std::filesystem::path current;
  HANDLE handle = INVALID_HANDLE_VALUE;
  uint64_t size = 0;
  bool rotation_failure_told = false;
};

LogFile& log_file() {
  static LogFile file;
  return file;
}

std::filesystem::path with_infix(const std::filesystem::path& file, const wchar_t* infix) {
  std::filesystem::path other = file;
  other.replace_extension(infix + file.extension().wstring());
  return other;
}

std::filesystem::path old_log_path(const std::filesystem::path& file) {
  return with_infix(file, L".old");
}

// Where lines go while another program (a log viewer) holds the log file without letting it be
// renamed: a second file beside it, begun anew each time it is taken.
std::filesystem::path spare_log_path(const std::filesystem::path& file) {
  return with_infix(file, L".spare");
}

void close_locked(LogFile& file) {
  if (file.handle != INVALID_HANDLE_VALUE) CloseHandle(file.handle);
  file.handle = INVALID_HANDLE_VALUE;
  file.size = 0;
}

uint64_t size_on_disk(const std::filesystem::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA attributes{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &attributes)) return 0;
  return (uint64_t{attributes.nFileSizeHigh} << 32) | attributes.nFileSizeLow;
}

// Opens `path` for appending (shared, so a second start may write beside the first); emptied
// first when `fresh`.
HANDLE open_for_append(const std::filesystem::path& path, bool fresh) {
  return CreateFileW(path.c_str(), FILE_APPEND_DATA | (fresh ? GENERIC_WRITE : 0),
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     fresh ? CREATE_ALWAYS : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::string utc_time_now() {
  SYSTEMTIME now{};
  GetSystemTime(&now);
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", now.wYear, now.wMonth,
                now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
  return text;
}

bool write_locked(LogFile& file, std::string_view line) {
  const std::string text = utc_time_now() + " " + std::string(line) + "\r\n";
  DWORD written = 0;
  if (!WriteFile(file.handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) {
    return false;
  }
  file.size += written;
  return written == text.size();
}

// Opens the log file, setting a full one aside first. When it cannot be set aside (another
// program holds it, or the old copy, without delete sharing) the lines go to the spare file,
// begun anew, so that no file grows past the limit whoever holds which; the first such failure
// is said once in the file written.
Status open_locked(LogFile& file) {
  close_locked(file);
  const std::filesystem::path full = file.current.empty() ? file.path : file.current;
  bool fresh = false;
  std::filesystem::path next = file.path;
  std::string failure;
  if (size_on_disk(full) >= kLogFileLimit) {
    if (!MoveFileExW(full.c_str(), old_log_path(file.path).c_str(), MOVEFILE_REPLACE_EXISTING)) {
      failure = windows_error_text(GetLastError());
      // Whichever of the two files was not full is the older: it is begun anew.
      next = full == file.path ? spare_log_path(file.path) : file.path;
      fresh = true;
    } else if (full != file.path && size_on_disk(file.path) >= kLogFileLimit) {
      // The spare was set aside, but the log file is still full and held.
      next = spare_log_path(file.path);
      fresh = true;
    }
  }
  file.handle = open_for_append(next, fresh);
  if (file.handle == INVALID_HANDLE_VALUE) {
    return error("cannot open the log file: " + windows_error_text(GetLastError()));
  }
  file.current = next;
  LARGE_INTEGER size{};
  if (GetFileSizeEx(file.handle, &size)) file.size = static_cast<uint64_t>(size.QuadPart);
  if (!failure.empty() && !file.rotation_failure_told) {
    file.rotation_failure_told = true;
    (void)write_locked(file, "[log] " + path_text(full) + " could not be set aside (" + failure +
                                 "); writing to " + path_text(next) + " instead");
  }
  return {};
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
  file.current.clear();
  file.rotation_failure_told = false;
  if (auto opened = open_locked(file); !opened) return error(opened.error());
  return std::make_unique<LogFileInUse>();
}

bool write_log_file(std::string_view line) {
  LogFile& file = log_file();
  std::lock_guard lock(file.mutex);
  if (file.handle == INVALID_HANDLE_VALUE) return false;
  if (file.size >= kLogFileLimit && !open_locked(file)) return false;
  return write_locked(file, line);
}

}  // namespace qv::shell

#endif
