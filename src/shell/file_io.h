// The host's own small files (the settings file, the window position): reading one whole, and
// replacing one as a whole so that a crash at any moment leaves the old file or the new one.
// Both are the only places that touch those files' bytes, so a platform's form of them lives
// here alone.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace qv::shell {

enum class ReadFailure {
  missing,     // nothing of that name
  not_a_file,  // a folder, a pipe, a device...
  busy,        // held by another program for now (a sharing or lock violation), or the system is
               // briefly short of what opening it takes: worth reading again later
  unreadable,  // a file, but opening or reading it failed (no access, an I/O error)
  too_large,   // more bytes than the reader takes
};

struct ReadError {
  ReadFailure failure;
  std::string text;  // the system's error text (for `busy`, what holds it, named first)
};

// The whole content of the regular file `path` (a symbolic link there is followed), at most
// `max_bytes` of it. Never blocks on a pipe or a device.
std::expected<std::string, ReadError> read_file(const std::filesystem::path& path,
                                                std::size_t max_bytes);

enum class ReplaceStep {
  write,   // the temporary sibling could not be made, written or flushed; it was removed
  rename,  // the sibling is complete but could not take the file's place; it was removed
};

struct ReplaceError {
  ReplaceStep step;
  std::string text;  // the system's error text
};

// Whether the new bytes reach the disk before they take the file's place. Either way a process
// that dies at any moment leaves the old file or the new one; flushed, so does a power cut. A
// flush can take seconds on a busy disk, too long for the main thread's frequent small writes.
enum class Flush { to_disk, no };

// Replaces the file `path` with `data`: the bytes go to the sibling `temporary` (whatever has
// that name is removed first, so a symbolic link there is never written through), are flushed
// as `flush` says, and the sibling is renamed over `path` (a symbolic link at `path` is
// replaced as a file, not followed). The folder must exist. However it fails, the sibling is
// gone afterwards: no temporary file is left beside the old one.
std::expected<void, ReplaceError> replace_file(const std::filesystem::path& path,
                                               const std::filesystem::path& temporary,
                                               const std::string& data, Flush flush);

}  // namespace qv::shell
