#include "shell/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qv::shell {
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
    return read_error(
        err == ENOENT || err == ENOTDIR ? ReadFailure::missing : ReadFailure::unreadable, err);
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
      return read_error(ReadFailure::unreadable, err);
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
    return replace_error(ReplaceStep::rename, errno);
  }
  return {};
}

}  // namespace qv::shell
