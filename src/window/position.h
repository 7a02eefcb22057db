// The overlay's saved position ("window-position.json" in the configuration folder), its
// restore at start, the bottom-right placement, and what a change of the displays does with it.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>

#include "shell/app.h"

namespace qv {

// The player's place and where the overlay stands in for it. Kept in the application's managed
// state (created at its first use).
class PlayersPlace {
 public:
  // The place that start restored (also one that showed on no display then), or where the
  // player last moved the overlay; none after Reset position until the next move.
  std::optional<shell::Position> place() const;
  void set_place(std::optional<shell::Position> place);
  // Where the overlay was put because its place showed on no display: none while it is at the
  // player's place.
  std::optional<shell::Position> stand_in() const;
  void set_stand_in(std::optional<shell::Position> stand_in);
  // A reported move: the player's unless it is the overlay arriving where it was put in the
  // player's stead. The player's one becomes the place. Returns whether it was the player's.
  bool note_move(shell::Position position);

 private:
  mutable std::mutex mutex_;
  std::optional<shell::Position> place_;
  std::optional<shell::Position> stand_in_;
};

// The position file's path, or none when the configuration folder cannot be resolved.
std::optional<std::filesystem::path> window_position_path(shell::App& app);

// Writes the overlay's current outer position (the player's place instead while the overlay
// stands in for it elsewhere), replacing the file as a whole through "window-position.json.tmp"
// (shell::replace_file). Without an overlay window or a configuration folder there is nothing to
// save; otherwise a failure is returned with its reason.
shell::Status write_window_position(shell::App& app);

// write_window_position for the saves while the window moves: a failure is silent (the next
// move saves again).
void save_window_position(shell::App& app);

// Moves the overlay to its saved position when that lies on an attached display, else to the
// bottom-right corner. Skipped when there is no overlay window.
void restore_window_position(shell::App& app);

// Moves the overlay to the bottom-right corner of the primary (else the current) monitor's work
// area, 12 logical pixels from its edges, as the player's new place (the player's previous one
// is forgotten). Failures are logged.
void place_bottom_right(shell::App& app);

// After a change of the displays or their work areas: the overlay stays where it is while it
// shows on a display, goes back to the player's place once that shows on one again, and goes
// to the bottom-right corner only when it would show on none; that move is not the player's
// and is not saved.
void follow_display_change(shell::App& app);

}  // namespace qv
