// The overlay's saved position ("window-position.json" in the configuration folder), its
// restore at start, and the bottom-right placement.
#pragma once

#include <filesystem>
#include <optional>

#include "shell/app.h"

namespace qv {

// The position file's path, or none when the configuration folder cannot be resolved.
std::optional<std::filesystem::path> window_position_path(shell::App& app);

// Writes the overlay's current outer position, replacing the file as a whole through
// "window-position.json.tmp" (shell::replace_file). Without an overlay window or a configuration
// folder there is nothing to save; otherwise a failure is returned with its reason.
shell::Status write_window_position(shell::App& app);

// write_window_position for the saves while the window moves: a failure is silent (the next
// move saves again).
void save_window_position(shell::App& app);

// Moves the overlay to its saved position when that lies on an attached display, else to the
// bottom-right corner. Skipped when there is no overlay window.
void restore_window_position(shell::App& app);

// Moves the overlay to the bottom-right corner of the primary (else the current) monitor's work
// area, 12 logical pixels from its edges. Failures are logged.
void place_bottom_right(shell::App& app);

}  // namespace qv
