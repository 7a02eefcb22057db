#include "settings/settings_store.h"

#include <string>

#include "shell/file_io.h"
#include "shell/json_text.h"
#include "shell/log.h"
#include "shell/path_text.h"

namespace qv::settings {
namespace {

namespace fs = std::filesystem;

// How many quarantined copies are kept: "settings.json.bad", then "settings.json.bad.1" and on;
// once all are taken the last is replaced, so the first damaged files stay as they were found.
constexpr int kKeptBadCopies = 10;

fs::path with_extension(const fs::path& path, const char* ext) {
  fs::path p = path;
  return p.replace_extension(ext);
}

fs::path quarantine_path(const fs::path& path) {
  const fs::path first = with_extension(path, ".json.bad");
  fs::path candidate = first;
  for (int i = 1; i < kKeptBadCopies; ++i) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(candidate, ec))) return candidate;
    candidate = first;
    candidate += "." + std::to_string(i);
  }
  return candidate;
}

// What a load found: the record, and whether the file at the path was neither taken in nor moved
// aside, so that a save must read it again before replacing it; `held` when that is because
// another program holds it for now (the read is worth trying again).
struct FileRead {
  RadioSettings record;
  bool left_unread = false;
  bool held = false;
  std::string why;  // the system's error text when left unread
};

FileRead taken_in(RadioSettings record) {
  return {std::move(record), false, false, {}};
}

// Moves a file that cannot be taken in as the record out of the way, keeping it for the player.
// A file that cannot be moved either (Windows refuses both while another program holds it
// without sharing) stays where it is, unread.
FileRead set_aside(const fs::path& path, const std::string& why) {
  const fs::path bad = quarantine_path(path);
  shell::log_line("[settings] " + shell::path_text(path) + " " + why + "; moving to " +
                  shell::path_text(bad));
  std::error_code ec;
  fs::rename(path, bad, ec);
  if (!ec) return taken_in(default_settings());
  std::error_code gone;
  if (!fs::exists(fs::symlink_status(path, gone))) return taken_in(default_settings());
  shell::log_line("[settings] " + shell::path_text(path) + " could not be moved (" + ec.message() +
                  "); it stays as it is and the defaults are used");
  return {default_settings(), true, false, ec.message()};
}

// Held by another program: neither read nor moved, and read again later (said once, by the
// load).
FileRead held_elsewhere(const std::string& why) {
  return {default_settings(), true, true, why};
}

shell::Status write_settings_file(const fs::path& path, const std::string& text) {
  std::error_code ec;
  fs::path folder = path.parent_path();
  if (!folder.empty()) {
    fs::create_directories(folder, ec);
    if (ec) return shell::error("settings: mkdir failed: " + ec.message());
  }
  auto replaced =
      shell::replace_file(path, with_extension(path, ".json.tmp"), text, shell::Flush::to_disk);
  if (!replaced) {
    const bool renaming = replaced.error().step == shell::ReplaceStep::rename;
    return shell::error((renaming ? "settings: rename failed: " : "settings: write failed: ") +
                        replaced.error().text);
  }
  return {};
}

// Why a text read whole is not a settings record, or none when it parses as a JSON object.
std::optional<std::string> not_a_record(const std::string& text) {
  if (!shell::is_valid_utf8(text)) return "is not UTF-8 text";
  // A byte-order mark is not JSON (the parser would skip it silently).
  if (text.starts_with("\xEF\xBB\xBF")) return "begins with a byte-order mark";
  if (shell::nests_deeper_than(text, shell::kMaxJsonNesting)) {
    return "nests deeper than " + std::to_string(shell::kMaxJsonNesting) + " levels";
  }
  auto parsed = shell::parse_json(text);
  if (parsed.is_discarded()) return text.empty() ? "is empty" : "is not valid JSON";
  if (!parsed.is_object()) return "is not a JSON object";
  return std::nullopt;
}

FileRead read_settings(const fs::path& path) {
  auto text = shell::read_file(path, kMaxSettingsFileBytes);
  if (!text) {
    // Nothing there is the first run; a folder or a pipe in its place is no file to set aside
    // (the next save reports it).
    const auto failure = text.error().failure;
    if (failure == shell::ReadFailure::missing || failure == shell::ReadFailure::not_a_file) {
      return taken_in(default_settings());
    }
    if (failure == shell::ReadFailure::busy) return held_elsewhere(text.error().text);
    if (failure == shell::ReadFailure::too_large) {
      return set_aside(
          path, "is too large (more than " + std::to_string(kMaxSettingsFileBytes) + " bytes)");
    }
    return set_aside(path, "cannot be read (" + text.error().text + ")");
  }
  if (auto why = not_a_record(*text)) return set_aside(path, *why);
  auto parsed = shell::parse_json(*text);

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
  // A record that could never be written back would make every later save fail.
  if (!shell::write_json_pretty(record, kMaxSettingsFileBytes)) {
    return set_aside(path, "holds a record that would take more than " +
                               std::to_string(kMaxSettingsFileBytes) + " bytes to write back");
  }
  return taken_in(std::move(record));
}

FileRead read_or_defaults(shell::App& app) {
  auto path = settings_path(app);
  return path ? read_settings(*path) : taken_in(default_settings());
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
  return read_settings(path).record;
}

RadioSettings load_settings(shell::App& app) {
  FileRead read = read_or_defaults(app);
  if (read.held) {
    shell::log_line("[settings] " + shell::path_text(*settings_path(app)) +
                    " cannot be read for now (" + read.why +
                    "); the defaults stand in and the file is read again until it is free");
  }
  auto& cache = settings_cache(app);
  std::lock_guard lock(cache.mutex);
  cache.record = read.record;
  cache.file_left_unread = read.left_unread;
  cache.held_reason = read.held ? read.why : std::string();
  return read.record;
}

std::optional<std::string> settings_held_elsewhere(shell::App& app) {
  auto& cache = settings_cache(app);
  std::lock_guard lock(cache.mutex);
  if (!cache.file_left_unread || cache.held_reason.empty()) return std::nullopt;
  auto path = settings_path(app);
  return "settings: " + (path ? shell::path_text(*path) : std::string("the settings file")) +
         " cannot be read for now (" + cache.held_reason + "); it is read again until it is free";
}

bool take_in_held_settings(shell::App& app) {
  RadioSettings record;
  {
    auto& cache = settings_cache(app);
    std::lock_guard lock(cache.mutex);
    if (!cache.file_left_unread || cache.held_reason.empty()) return true;
    FileRead read = read_or_defaults(app);
    if (read.held) {
      cache.held_reason = read.why;
      return false;
    }
    record = std::move(read.record);
    cache.record = record;
    cache.file_left_unread = read.left_unread;
    cache.held_reason.clear();
  }
  shell::log_line("[settings] the settings file is free again; its settings are taken in");
  if (auto sent = app.emit_to("main", "settings://changed", shell::write_json(record)); !sent) {
    shell::log_line("[settings] emit failed: " + sent.error());
  }
  return true;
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
    if (auto valid = validate_settings(patch); !valid) return shell::error(valid.error());
    if (cache.record && !cache.file_left_unread) {
      merged = *cache.record;
    } else {
      // The file the cache stands in for was never taken in: read it now, and replace it only
      // once it has been (or has been moved aside), so a save never writes over settings unread.
      FileRead read = read_or_defaults(app);
      if (read.held) cache.held_reason = read.why;
      if (read.left_unread) {
        return shell::error("settings: cannot read " + shell::path_text(*settings_path(app)) +
                            " (" + read.why + "); it is left as it is");
      }
      merged = std::move(read.record);
    }
    for (auto it = patch.begin(); it != patch.end(); ++it) merged[it.key()] = *it;
    auto text = shell::write_json_pretty(merged, kMaxSettingsFileBytes);
    if (!text) {
      return shell::error("settings: the record would take more than " +
                          std::to_string(kMaxSettingsFileBytes) + " bytes");
    }
    if (auto path = settings_path(app)) {
      if (auto written = write_settings_file(*path, *text); !written) {
        return shell::error(written.error());
      }
    }
    cache.record = merged;
    cache.file_left_unread = false;
    cache.held_reason.clear();
  }
  if (auto sent = app.emit_to("main", "settings://changed", shell::write_json(merged)); !sent) {
    shell::log_line("[settings] emit failed: " + sent.error());
  }
  return merged;
}

}  // namespace qv::settings
