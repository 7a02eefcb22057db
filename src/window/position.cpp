#include "window/position.h"

#include <cstddef>
#include <string>
#include <system_error>

#include "shell/file_io.h"
#include "shell/log.h"
#include "shell/path_text.h"
#include "window/overlay.h"
#include "window/position_rules.h"

namespace qv {

namespace {

constexpr const char* kOffDisplay =
    "[window] saved position is off every attached display; falling back to bottom-right";

// Far above the few bytes a position takes; anything longer is no position file.
constexpr std::size_t kMaxPositionFileBytes = 4096;

// Whether the saved position shows on an attached monitor; logs when it does not.
bool on_some_display(shell::Window& window, shell::Position position) {
  if (auto outer = window.outer_size()) {
    if (auto monitors = window.available_monitors()) {
      for (const shell::Monitor& monitor : *monitors) {
        if (fits_work_area(position, *outer, monitor)) return true;
      }
    }
  }
  shell::log_line(kOffDisplay);
  return false;
}

}  // namespace

std::optional<std::filesystem::path> window_position_path(shell::App& app) {
  auto dir = app.config_dir();
  if (!dir) return std::nullopt;
  return *dir / "window-position.json";
}

shell::Status write_window_position(shell::App& app) {
  auto window = overlay_window(app);
  if (!window) return {};
  auto position = (*window)->outer_position();
  if (!position) return shell::error("the window's position is unknown: " + position.error());
  auto path = window_position_path(app);
  if (!path) return {};
  std::error_code ignored;
  std::filesystem::create_directories(path->parent_path(), ignored);
  std::filesystem::path temporary = *path;
  temporary.replace_extension(".json.tmp");
  // Saved from the main thread while the window moves: not held up by a flush (a file lost to a
  // power cut only puts the overlay back in its corner).
  auto replaced =
      shell::replace_file(*path, temporary, format_window_position(*position), shell::Flush::no);
  if (!replaced) return shell::error(shell::path_text(*path) + ": " + replaced.error().text);
  return {};
}

void save_window_position(shell::App& app) {
  (void)write_window_position(app);
}

void restore_window_position(shell::App& app) {
  auto window = overlay_window(app);
  if (!window) return;
  auto path = window_position_path(app);
  std::optional<shell::Position> saved;
  if (path) {
    if (auto text = shell::read_file(*path, kMaxPositionFileBytes)) {
      saved = parse_window_position(*text);
    }
  }
  if (!saved) {
    place_bottom_right(app);
    return;
  }
  if (!on_some_display(**window, *saved)) {
    place_bottom_right(app);
    return;
  }
  if (auto moved = (*window)->set_outer_position(*saved); !moved) {
    shell::log_line("[window] restoring saved position failed: " + moved.error());
    place_bottom_right(app);
  }
}

void place_bottom_right(shell::App& app) {
  auto window = overlay_window(app);
  if (!window) return;
  std::optional<shell::Monitor> monitor;
  if (auto primary = (*window)->primary_monitor(); primary && *primary) monitor = *primary;
  if (!monitor) {
    if (auto current = (*window)->current_monitor(); current && *current) monitor = *current;
  }
  if (!monitor) {
    shell::log_line("[window] no monitor available; leaving the overlay where it spawned");
    return;
  }
  auto outer = (*window)->outer_size();
  if (!outer) {
    shell::log_line("[window] outer_size failed: " + outer.error());
    return;
  }
  const shell::Position corner = bottom_right_position(*monitor, *outer);
  if (auto moved = (*window)->set_outer_position(corner); !moved) {
    shell::log_line("[window] set_position(" + std::to_string(corner.x) + ", " +
                    std::to_string(corner.y) + ") failed: " + moved.error());
  }
}

}  // namespace qv
