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
      if (on_some_monitor(position, *outer, *monitors)) return true;
    }
  }
  shell::log_line(kOffDisplay);
  return false;
}

PlayersPlace& players_place(shell::App& app) {
  return app.states().get_or_create<PlayersPlace>();
}

// Moves the window to the bottom-right corner; `stand_in` says it only stands in there for the
// player's place (noted before the move, whose event may come at once).
void move_to_corner(shell::App& app, shell::Window& window, bool stand_in) {
  std::optional<shell::Monitor> monitor;
  if (auto primary = window.primary_monitor(); primary && *primary) monitor = *primary;
  if (!monitor) {
    if (auto current = window.current_monitor(); current && *current) monitor = *current;
  }
  if (!monitor) {
    shell::log_line("[window] no monitor available; leaving the overlay where it spawned");
    return;
  }
  auto outer = window.outer_size();
  if (!outer) {
    shell::log_line("[window] outer_size failed: " + outer.error());
    return;
  }
  const shell::Position corner = bottom_right_position(*monitor, *outer);
  PlayersPlace& place = players_place(app);
  place.set_stand_in(stand_in ? std::optional(corner) : std::nullopt);
  if (!stand_in) place.set_place(std::nullopt);
  if (auto moved = window.set_outer_position(corner); !moved) {
    if (stand_in) place.set_stand_in(std::nullopt);
    shell::log_line("[window] set_position(" + std::to_string(corner.x) + ", " +
                    std::to_string(corner.y) + ") failed: " + moved.error());
  }
}

}  // namespace

std::optional<std::filesystem::path> window_position_path(shell::App& app) {
  auto dir = app.config_dir();
  if (!dir) return std::nullopt;
  return *dir / "window-position.json";
}

std::optional<shell::Position> PlayersPlace::place() const {
  std::lock_guard lock(mutex_);
  return place_;
}

void PlayersPlace::set_place(std::optional<shell::Position> place) {
  std::lock_guard lock(mutex_);
  place_ = place;
}

std::optional<shell::Position> PlayersPlace::stand_in() const {
  std::lock_guard lock(mutex_);
  return stand_in_;
}

void PlayersPlace::set_stand_in(std::optional<shell::Position> stand_in) {
  std::lock_guard lock(mutex_);
  stand_in_ = stand_in;
}

bool PlayersPlace::note_move(shell::Position position) {
  std::lock_guard lock(mutex_);
  if (stand_in_ && *stand_in_ == position) return false;
  place_ = position;
  stand_in_.reset();
  return true;
}

shell::Status write_window_position(shell::App& app) {
  auto window = overlay_window(app);
  if (!window) return {};
  auto position = (*window)->outer_position();
  if (!position) return shell::error("the window's position is unknown: " + position.error());
  // Standing in elsewhere for a place off every display, the overlay keeps that place.
  const PlayersPlace& place = players_place(app);
  if (place.stand_in() && place.place()) position = *place.place();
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
  // The player's place, also while it shows on no display: it comes back with its display.
  players_place(app).set_place(saved);
  if (!on_some_display(**window, *saved)) {
    move_to_corner(app, **window, /*stand_in=*/true);
    return;
  }
  players_place(app).set_stand_in(std::nullopt);
  if (auto moved = (*window)->set_outer_position(*saved); !moved) {
    shell::log_line("[window] restoring saved position failed: " + moved.error());
    move_to_corner(app, **window, /*stand_in=*/true);
  }
}

void place_bottom_right(shell::App& app) {
  auto window = overlay_window(app);
  if (!window) return;
  move_to_corner(app, **window, /*stand_in=*/false);
}

void follow_display_change(shell::App& app) {
  auto window = overlay_window(app);
  if (!window) return;
  auto current = (*window)->outer_position();
  auto outer = (*window)->outer_size();
  auto monitors = (*window)->available_monitors();
  // Nothing known about the displays: the overlay is left where it is.
  if (!current || !outer || !monitors) return;
  PlayersPlace& place = players_place(app);
  const std::optional<shell::Position> players = place.place();
  switch (move_after_display_change(*current, *outer, players, *monitors)) {
    case DisplayChangeMove::stay:
      break;
    case DisplayChangeMove::to_players_place:
      place.set_stand_in(std::nullopt);
      if (auto moved = (*window)->set_outer_position(*players); !moved) {
        shell::log_line("[window] restoring saved position failed: " + moved.error());
      }
      break;
    case DisplayChangeMove::to_corner:
      shell::log_line(kOffDisplay);
      move_to_corner(app, **window, /*stand_in=*/true);
      break;
  }
}

}  // namespace qv
