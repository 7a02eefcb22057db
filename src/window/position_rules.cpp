/*
 * Holds the arithmetic and decisions about positions, working on passed values without touching a
 * window, a file or shared state. Text is turned into a position and back, and the monitor tests
 * tell whether a position shows well enough; the display-change rule builds on those tests. Sums
 * are formed in 64 bits, then compared there or clamped back to 32 bits.
 */
#include "window/position_rules.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

namespace qv {

namespace {

constexpr int64_t kMin32 = std::numeric_limits<int32_t>::min();
constexpr int64_t kMax32 = std::numeric_limits<int32_t>::max();

std::optional<int32_t> int32_member(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  // Unsigned values come first because is_number_integer is true for them too, and one above the
  // signed 64-bit range would change its value in the signed read below. 3000000000 is refused
  // here; a fraction such as 12.0 matches neither branch.
  if (it->is_number_unsigned()) {
    const uint64_t value = it->get<uint64_t>();
    if (value > static_cast<uint64_t>(kMax32)) return std::nullopt;
    return static_cast<int32_t>(value);
  }
  if (it->is_number_integer()) {
    const int64_t value = it->get<int64_t>();
    if (value < kMin32 || value > kMax32) return std::nullopt;
    return static_cast<int32_t>(value);
  }
  return std::nullopt;
}

int32_t saturate32(int64_t value) {
  return static_cast<int32_t>(std::clamp(value, kMin32, kMax32));
}

// Half-open containment of one coordinate in [start, start + length).
bool within(int64_t value, int32_t start, uint32_t length) {
  // The length is taken as a signed 32-bit number, as the monitor reports it.
  const int64_t end = int64_t{start} + static_cast<int32_t>(length);
  // With start 0 and length 1040, 1039 is inside and 1040 is not.
  return start <= value && value < end;
}

}  // namespace

std::optional<shell::Position> parse_window_position(std::string_view text) {
  const nlohmann::json value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  // Malformed text yields a discarded value instead of an exception; that is no object, so it ends
  // here as well.
  if (!value.is_object()) return std::nullopt;
  const auto x = int32_member(value, "x");
  const auto y = int32_member(value, "y");
  if (!x || !y) return std::nullopt;
  return shell::Position{*x, *y};
}

std::string format_window_position(shell::Position position) {
  return "{\"x\":" + std::to_string(position.x) + ",\"y\":" + std::to_string(position.y) + "}";
}

// Three points must lie in the same work area: the row 24 pixels below the top, the centre column
// and the bottom row. In an area of 1920x1040 at (0, 0), a 300x200 window at (-100, 50) gives 74,
// 50 and 249 and fits; at x = -151 the centre column is -1 and it does not.
bool fits_work_area(shell::Position position, shell::Size outer, const shell::Monitor& monitor) {
  const shell::Position& area = monitor.work_position;
  const shell::Size& size = monitor.work_size;
  // Computed in 64 bits so that a position near the 32-bit limits cannot wrap onto a monitor.
  const int64_t title_row = int64_t{position.y} + 24;
  const int64_t centre_column = int64_t{position.x} + outer.width / 2;
  const int64_t bottom_row = int64_t{position.y} + int64_t{outer.height} - 1;
  return within(title_row, area.y, size.height) && within(centre_column, area.x, size.width) &&
         within(bottom_row, area.y, size.height);
}

bool on_some_monitor(shell::Position position, shell::Size outer,
                     std::span<const shell::Monitor> monitors) {
  return std::any_of(monitors.begin(), monitors.end(), [&](const shell::Monitor& monitor) {
    return fits_work_area(position, outer, monitor);
  });
}

DisplayChangeMove move_after_display_change(shell::Position current, shell::Size outer,
                                            std::optional<shell::Position> players_place,
                                            std::span<const shell::Monitor> monitors) {
  // The player's place is tested first, so the overlay returns there even when its current
  // position also shows.
  if (players_place && on_some_monitor(*players_place, outer, monitors)) {
    return *players_place == current ? DisplayChangeMove::stay
                                     : DisplayChangeMove::to_players_place;
  }
  if (on_some_monitor(current, outer, monitors)) return DisplayChangeMove::stay;
  return DisplayChangeMove::to_corner;
}

int32_t bottom_right_margin(double scale_factor) {
  const double margin = std::round(12.0 * scale_factor);
  // NaN fails both comparisons below, and converting it to an integer is undefined.
  if (std::isnan(margin)) return 0;
  if (margin <= static_cast<double>(kMin32)) return static_cast<int32_t>(kMin32);
  if (margin >= static_cast<double>(kMax32)) return static_cast<int32_t>(kMax32);
  return static_cast<int32_t>(margin);
}

shell::Position bottom_right_position(const shell::Monitor& monitor, shell::Size outer) {
  const int64_t margin = bottom_right_margin(monitor.scale_factor);
  const shell::Position& area = monitor.work_position;
  const shell::Size& size = monitor.work_size;
  // For a 1920 wide area at x = 0, a 300 wide window and scale 1.5, the margin is 18 and x = 1920
  // - (300 + 18) = 1602.
  const int64_t x = int64_t{area.x} + static_cast<int32_t>(size.width) -
                    (static_cast<int32_t>(outer.width) + margin);
  const int64_t y = int64_t{area.y} + static_cast<int32_t>(size.height) -
                    (static_cast<int32_t>(outer.height) + margin);
  return {saturate32(x), saturate32(y)};
}

}  // namespace qv
