#include "shell/file_io.h"

#ifdef _WIN32
#include <windows.h>

#include "shell/wide_text.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace qv::shell {

#ifdef _WIN32

namespace {

std::unexpected<ReadError> read_error(ReadFailure failure, DWORD err) {
  return std::unexpected(ReadError{failure, windows_error_text(err)});
}

std::unexpected<ReplaceError> replace_error(ReplaceStep step, DWORD err) {
  return std::unexpected(ReplaceError{step, windows_error_text(err)});
}

bool is_missing(DWORD err) {
  return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND;
}

// Another program holds the file, or a range of it, without sharing it with readers (an
// antivirus scan, a sync tool): named as what it is.
std::unexpected<ReadError> read_failure(DWORD err) {
  if (err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION) {
    const char* what = err == ERROR_SHARING_VIOLATION ? "a sharing violation" : "a lock violation";
    return std::unexpected(ReadError{
        ReadFailure::busy,
        std::string(what) + ": another program holds the file (" + windows_error_text(err) + ")"});
  }
  return read_error(ReadFailure::unreadable, err);
}

// Writes all of `data` to `file`, then flushes it to the disk when asked to; the error code,
// or 0.
DWORD write_all(HANDLE file, const std::string& data, Flush flush) {
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    const DWORD chunk = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
    DWORD written = 0;
    if (!WriteFile(file, p, chunk, &written, nullptr)) return GetLastError();
    p += written;
    left -= written;
  }
  if (flush == Flush::no) return 0;
  return FlushFileBuffers(file) ? 0 : GetLastError();
}

}  // namespace

std::expected<std::string, ReadError> read_file(const std::filesystem::path& path,
                                                std::size_t max_bytes) {
  // Another program may hold the file open for writing or even be renaming it: share all.
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    if (is_missing(err)) return read_error(ReadFailure::missing, err);
    // A folder cannot be opened as a file at all.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return read_error(ReadFailure::not_a_file, ERROR_DIRECTORY);
    }
    return read_failure(err);
  }
  // Pipes, consoles and devices ("NUL", "COM1") are no files.
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    return read_error(ReadFailure::not_a_file, ERROR_BAD_FILE_TYPE);
  }
  std::string text;
  char buffer[8192];
  while (true) {
    DWORD n = 0;
    if (!ReadFile(file, buffer, sizeof buffer, &n, nullptr)) {
      const DWORD err = GetLastError();
      CloseHandle(file);
      return read_failure(err);
    }
    if (n == 0) break;
    text.append(buffer, n);
    if (text.size() > max_bytes) {
      CloseHandle(file);
      return read_error(ReadFailure::too_large, ERROR_FILE_TOO_LARGE);
    }
  }
  CloseHandle(file);
  return text;
}

std::expected<void, ReplaceError> replace_file(const std::filesystem::path& path,
                                               const std::filesystem::path& temporary,
                                               const std::string& data, Flush flush) {
  // A leftover sibling, or a link someone put there, goes first (DeleteFileW removes a link,
  // not what it points to); CREATE_NEW then makes sure the bytes land in a new file of our own.
  if (!DeleteFileW(temporary.c_str()) && !is_missing(GetLastError())) {
    return replace_error(ReplaceStep::write, GetLastError());
  }
  const HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return replace_error(ReplaceStep::write, GetLastError());
  DWORD err = write_all(file, data, flush);
  if (!CloseHandle(file) && err == 0) err = GetLastError();
  if (err != 0) {
    // A full disk or a failing device: leave no empty or partial sibling behind.
    DeleteFileW(temporary.c_str());
    return replace_error(ReplaceStep::write, err);
  }
  // Windows' rename does not replace an existing file; MoveFileExW does, and with
  // MOVEFILE_WRITE_THROUGH returns only once the move is on the disk.
  const DWORD move =
      MOVEFILE_REPLACE_EXISTING | (flush == Flush::to_disk ? MOVEFILE_WRITE_THROUGH : 0);
  if (!MoveFileExW(temporary.c_str(), path.c_str(), move)) {
    err = GetLastError();
    DeleteFileW(temporary.c_str());
    return replace_error(ReplaceStep::rename, err);
  }
  return {};
}

#else

namespace {

std::string system_error_text(int err) {
  return std::strerror(err);
}

std::unexpected<ReadError> read_error(ReadFailure failure, int err) {
  return std::unexpected(ReadError{failure, system_error_text(err)});
}

std::unexpected<ReplaceError> replace_error(ReplaceStep step, int err) {
  return std::unexpected(ReplaceError{step, system_error_text(err)});
}

// A file locked against readers, or a system briefly out of descriptors or memory: the same
// read may succeed later.
std::unexpected<ReadError> read_failure(int err) {
  const bool busy = err == EAGAIN || err == EWOULDBLOCK || err == EBUSY || err == ETXTBSY ||
                    err == EMFILE || err == ENFILE || err == ENOMEM;
  return read_error(busy ? ReadFailure::busy : ReadFailure::unreadable, err);
}

// Writes all of `data` to `fd`, then flushes it to the disk when asked to.
int write_all(int fd, const std::string& data, Flush flush) {
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (flush == Flush::no) return 0;
  return ::fsync(fd) == 0 ? 0 : errno;
}

}  // namespace

std::expected<std::string, ReadError> read_file(const std::filesystem::path& path,
                                                std::size_t max_bytes) {
  // Without O_NONBLOCK opening a pipe would wait for a writer; a regular file ignores it.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR) return read_error(ReadFailure::missing, err);
    return read_failure(err);
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int err = errno;
    ::close(fd);
    return read_error(ReadFailure::unreadable, err);
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return read_error(ReadFailure::not_a_file, S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
  }
  std::string text;
  char buffer[8192];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return read_failure(err);
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
    if (text.size() > max_bytes) {
      ::close(fd);
      return read_error(ReadFailure::too_large, EFBIG);
    }
  }
  ::close(fd);
  return text;
}

std::expected<void, ReplaceError> replace_file(const std::filesystem::path& path,
                                               const std::filesystem::path& temporary,
                                               const std::string& data, Flush flush) {
  // A leftover sibling, or a link someone put there, goes first; O_EXCL and O_NOFOLLOW then
  // make sure the bytes land in a new file of our own.
  if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) {
    return replace_error(ReplaceStep::write, errno);
  }
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return replace_error(ReplaceStep::write, errno);
  int err = write_all(fd, data, flush);
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    // A full disk or a failing device: leave no empty or partial sibling behind.
    ::unlink(temporary.c_str());
    return replace_error(ReplaceStep::write, err);
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    err = errno;
    ::unlink(temporary.c_str());
    return replace_error(ReplaceStep::rename, err);
  }
  return {};
}

#endif

}  // namespace qv::shell
