#include "window/position.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <system_error>

#include "shell/log.h"
#include "window/overlay.h"
#include "window/position_rules.h"

namespace qv {

namespace {

constexpr const char* kOffDisplay =
    "[window] saved position is off every attached display; falling back to bottom-right";

// The file's bytes; none when it cannot be read (missing, a folder, no permission).
std::optional<std::string> read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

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

void save_window_position(shell::App& app) {
  auto window = overlay_window(app);
  if (!window) return;
  auto position = (*window)->outer_position();
  if (!position) return;
  auto path = window_position_path(app);
  if (!path) return;
  std::error_code ignored;
  std::filesystem::create_directories(path->parent_path(), ignored);
  std::ofstream out(*path, std::ios::binary | std::ios::trunc);
  out << format_window_position(*position);
}

void restore_window_position(shell::App& app) {
  auto window = overlay_window(app);
  if (!window) return;
  auto path = window_position_path(app);
  const auto text = path ? read_text(*path) : std::nullopt;
  const auto saved = text ? parse_window_position(*text) : std::nullopt;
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
