// The settings file "settings.json" in the configuration folder, the process-wide cache
// every reader uses, the one road by which the record changes, and the change event.
#pragma once

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "settings/settings_record.h"
#include "shell/app.h"

namespace qv::settings {

// The cache: one mutex guarding the record last written (empty until the first load). It
// lives in the application's managed state, so there is one per process. `file_left_unread`:
// the record is the defaults standing in for a file that could be neither read nor moved aside
// at the load; the next update reads the file again before it may replace it.
// `held_reason`: why, when the file was left unread because another program holds it for now;
// then the read is tried again (take_in_held_settings).
struct SettingsCache {
  std::mutex mutex;
  std::optional<RadioSettings> record;
  bool file_left_unread = false;
  std::string held_reason;
};
SettingsCache& settings_cache(shell::App& app);

// The settings file's path, or none when the configuration folder cannot be resolved.
std::optional<std::filesystem::path> settings_path(shell::App& app);

// The most the settings file may take, written or read: far above any record the radio makes.
inline constexpr std::size_t kMaxSettingsFileBytes = 1 << 20;

// A complete record read from `path`; never fails. Nothing there, or a folder in its place,
// gives the defaults silently. A file that cannot be read as the record (unreadable, not UTF-8,
// not a JSON object, nested too deeply, too large) is moved aside to "settings.json.bad", or
// to the first free of "settings.json.bad.1" and on, logged, and gives the defaults; one that
// cannot be moved either stays as it is, logged. A refused entry keeps its default.
RadioSettings read_settings_file(const std::filesystem::path& path);

// Reads the record (the defaults without a path) and stores a copy in the cache. A file that
// another program holds for now (a sharing violation, say) is neither read nor moved: the
// defaults stand in, logged, until take_in_held_settings finds it free.
RadioSettings load_settings(shell::App& app);

// While the cached record stands in for a file held by another program: the error text that
// says so ("settings: ... cannot be read for now (...)..."); none otherwise.
std::optional<std::string> settings_held_elsewhere(shell::App& app);

// Reads a held file again: once it is free, its record replaces the cache (logged) and
// "settings://changed" carries it to the window "main". True when nothing is held any more
// (also when an update took the file in meanwhile); false while it is still held.
bool take_in_held_settings(shell::App& app);

// A copy of the cached record; loads it when the cache is empty.
RadioSettings settings_snapshot(shell::App& app);

// Checks the patch (an object), merges it into the record, refuses a record whose file would
// pass kMaxSettingsFileBytes, replaces "settings.json" atomically (through
// "settings.json.tmp", synced before the rename; see shell::replace_file), updates the cache
// and sends "settings://changed" to the window "main". Returns the merged record or the
// error text; a refused or unwritten patch changes nothing and sends nothing. A file left
// unread at the load is read first and the patch merged into it; while it still cannot be
// read, the update is refused and the file stays as it is.
shell::Result<RadioSettings> update_settings(shell::App& app, const nlohmann::json& patch);

}  // namespace qv::settings
