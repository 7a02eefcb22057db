// The radio's outline in the window, as the front end reports it, and the cursor test against it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace qv {

// Logical pixels relative to the window's top-left corner.
struct HitRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// Stores a usable rectangle (all four finite, width and height above 0); anything else empties
// the store, so the whole window takes the mouse, and is answered with the refusal text.
std::expected<void, std::string> set_hit_rect_impl(double x, double y, double width, double height);

// A copy of the stored rectangle.
std::optional<HitRect> hit_rect_snapshot();

// Whether the cursor, `dx`/`dy` physical pixels from the window's outer top-left, lies inside the
// active rectangle: the stored one scaled by `scale`, or the whole inner size when none is stored.
// Half-open: the right and bottom edges are outside.
bool cursor_inside(const std::optional<HitRect>& rect, uint32_t inner_width, uint32_t inner_height,
                   double scale, double dx, double dy);

}  // namespace qv
