#include "settings/settings_store.h"

#ifdef _WIN32
#include <windows.h>

#include "shell/wide_text.h"
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <string>

#include "shell/json_text.h"
#include "shell/log.h"
#include "shell/path_text.h"

namespace qv::settings {
namespace {

std::filesystem::path with_extension(const std::filesystem::path& path, const char* ext) {
  std::filesystem::path p = path;
  return p.replace_extension(ext);
}

#ifdef _WIN32

// The whole file, or none when it cannot be read (missing, no access, not a regular file).
std::optional<std::string> read_file(const std::filesystem::path& path) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string text;
  char buffer[8192];
  DWORD n = 0;
  bool failed = false;
  while (true) {
    if (!ReadFile(file, buffer, sizeof buffer, &n, nullptr)) {
      failed = true;
      break;
    }
    if (n == 0) break;
    text.append(buffer, n);
  }
  CloseHandle(file);
  if (failed) return std::nullopt;
  return text;
}

// Writes `data` to `path` (created or truncated) and flushes it to the disk, so that the replace
// of the old file afterwards never exposes an incomplete file.
shell::Status write_synced(const std::filesystem::path& path, const std::string& data) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return shell::error(shell::windows_error_text(GetLastError()));
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    DWORD written = 0;
    if (!WriteFile(file, p, static_cast<DWORD>(left), &written, nullptr)) {
      const DWORD err = GetLastError();
      CloseHandle(file);
      return shell::error(shell::windows_error_text(err));
    }
    p += written;
    left -= written;
  }
  if (!FlushFileBuffers(file)) {
    const DWORD err = GetLastError();
    CloseHandle(file);
    return shell::error(shell::windows_error_text(err));
  }
  if (!CloseHandle(file)) return shell::error(shell::windows_error_text(GetLastError()));
  return {};
}

// Puts `from` in the place of `to`, replacing a file there; returns once it is on the disk.
shell::Status replace_with(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return shell::error(shell::windows_error_text(GetLastError()));
  }
  return {};
}

#else

// The whole file, or none when it cannot be read (missing, no access, not a regular file).
std::optional<std::string> read_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[8192];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

std::string system_error_text(int err) {
  return std::strerror(err);
}

// Writes `data` to `path` (created or truncated) and syncs it to the disk, so that a
// rename over the old file afterwards never exposes an incomplete file.
shell::Status write_synced(const std::filesystem::path& path, const std::string& data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return shell::error(system_error_text(errno));
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return shell::error(system_error_text(err));
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    return shell::error(system_error_text(err));
  }
  if (::close(fd) != 0) return shell::error(system_error_text(errno));
  return {};
}

// Puts `from` in the place of `to`, replacing a file there.
shell::Status replace_with(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return shell::error(system_error_text(errno));
  return {};
}

#endif

shell::Status write_settings_file(const std::filesystem::path& path, const RadioSettings& record) {
  std::error_code ec;
  std::filesystem::path folder = path.parent_path();
  if (!folder.empty()) {
    std::filesystem::create_directories(folder, ec);
    if (ec) return shell::error("settings: mkdir failed: " + ec.message());
  }
  std::filesystem::path tmp = with_extension(path, ".json.tmp");
  if (auto s = write_synced(tmp, shell::write_json_pretty(record)); !s) {
    return shell::error("settings: write failed: " + s.error());
  }
  if (auto s = replace_with(tmp, path); !s) {
    return shell::error("settings: rename failed: " + s.error());
  }
  return {};
}

RadioSettings read_or_defaults(shell::App& app) {
  auto path = settings_path(app);
  return path ? read_settings_file(*path) : default_settings();
}

}  // namespace

SettingsCache& settings_cache(shell::App& app) {
  return app.states().get_or_create<SettingsCache>();
}

std::optional<std::filesystem::path> settings_path(shell::App& app) {
  auto dir = app.config_dir();
  if (!dir) return std::nullopt;
  return *dir / "settings.json";
}

RadioSettings read_settings_file(const std::filesystem::path& path) {
  auto text = read_file(path);
  if (!text || !shell::is_valid_utf8(*text)) return default_settings();

  // A byte-order mark is not JSON (the parser would skip it silently).
  bool has_bom = text->starts_with("\xEF\xBB\xBF");
  auto parsed =
      has_bom ? nlohmann::json(nlohmann::json::value_t::discarded) : shell::parse_json(*text);
  if (parsed.is_discarded() || !parsed.is_object()) {
    auto bad = with_extension(path, ".json.bad");
    shell::log_line("[settings] " + shell::path_text(path) + " is not a JSON object; moving to " +
                    shell::path_text(bad));
    std::error_code ec;
    std::filesystem::rename(path, bad, ec);
    return default_settings();
  }

  RadioSettings record = default_settings();
  for (auto it = parsed.begin(); it != parsed.end(); ++it) {
    nlohmann::json entry = nlohmann::json::object();
    entry[it.key()] = *it;
    if (validate_settings(entry)) {
      record[it.key()] = *it;
    } else {
      shell::log_line("[settings] ignoring '" + it.key() + "' (wrong type), using default");
    }
  }
  return record;
}

RadioSettings load_settings(shell::App& app) {
  RadioSettings record = read_or_defaults(app);
  auto& cache = settings_cache(app);
  std::lock_guard lock(cache.mutex);
  cache.record = record;
  return record;
}

RadioSettings settings_snapshot(shell::App& app) {
  auto& cache = settings_cache(app);
  {
    std::lock_guard lock(cache.mutex);
    if (cache.record) return *cache.record;
  }
  return load_settings(app);
}

shell::Result<RadioSettings> update_settings(shell::App& app, const nlohmann::json& patch) {
  if (!patch.is_object()) return shell::error("settings: patch must be an object");
  RadioSettings merged;
  {
    auto& cache = settings_cache(app);
    std::lock_guard lock(cache.mutex);
    merged = cache.record ? *cache.record : read_or_defaults(app);
    if (auto valid = validate_settings(patch); !valid) return shell::error(valid.error());
    for (auto it = patch.begin(); it != patch.end(); ++it) merged[it.key()] = *it;
    if (auto path = settings_path(app)) {
      if (auto written = write_settings_file(*path, merged); !written) {
        return shell::error(written.error());
      }
    }
    cache.record = merged;
  }
  if (auto sent = app.emit_to("main", "settings://changed", shell::write_json(merged)); !sent) {
    shell::log_line("[settings] emit failed: " + sent.error());
  }
  return merged;
}

}  // namespace qv::settings
