// The rules behind the saved window position: the file's text, the visibility test against the
// monitors' work areas, and the bottom-right placement. All positions and sizes are physical
// pixels.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/window.h"

namespace qv {

// The saved position, or none when the text is not a JSON object whose `x` and `y` are both
// JSON integers (no fraction, no exponent) within the signed 32-bit range.
std::optional<shell::Position> parse_window_position(std::string_view text);

// The file's text: a compact object with `x` then `y`, no line break.
std::string format_window_position(shell::Position position);

// Whether a window of the given outer size at `position` shows on the monitor: its 24th row, its
// horizontal centre and its bottom row all lie inside the work area.
bool fits_work_area(shell::Position position, shell::Size outer, const shell::Monitor& monitor);

// Whether the window shows on one of the monitors (`fits_work_area`).
bool on_some_monitor(shell::Position position, shell::Size outer,
                     std::span<const shell::Monitor> monitors);

// What a change of the displays does with the window: it stays where it is while it shows on a
// monitor, goes back to the player's place as soon as that shows on one again, and goes to the
// bottom-right corner only when it would show on none.
enum class DisplayChangeMove { stay, to_players_place, to_corner };
DisplayChangeMove move_after_display_change(shell::Position current, shell::Size outer,
                                            std::optional<shell::Position> players_place,
                                            std::span<const shell::Monitor> monitors);

// 12 logical pixels at the monitor's scale, rounded half away from zero.
int32_t bottom_right_margin(double scale_factor);

// Where the window's outer top-left goes to sit in the work area's bottom-right corner, at the
// monitor's scale.
shell::Position bottom_right_position(const shell::Monitor& monitor, shell::Size outer);

}  // namespace qv
