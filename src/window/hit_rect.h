// The radio's outline in the window, as the front end reports it, and the cursor test against it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "shell/window.h"

namespace qv {

// Logical pixels relative to the window's top-left corner.
using HitRect = shell::Rect;

// Stores a usable rectangle (all four finite, width and height above 0) with the parts whose
// union is the radio's outline inside it (none given: the rectangle is its own outline);
// anything else empties the store, so the whole window takes the mouse, and is answered with
// the refusal text. A part that is not a usable rectangle refuses the whole report.
std::expected<void, std::string> set_hit_rect_impl(double x, double y, double width, double height,
                                                   std::vector<HitRect> parts = {});

// A copy of the stored rectangle.
std::optional<HitRect> hit_rect_snapshot();

// The stored outline: its parts, or the rectangle alone when it came without parts; none when
// nothing is stored (the whole window takes the mouse).
std::optional<std::vector<HitRect>> hit_outline_snapshot();

// Whether the cursor, `dx`/`dy` physical pixels from the window's outer top-left, lies inside the
// active rectangle: the stored one scaled by `scale`, or the whole inner size when none is stored.
// Half-open: the right and bottom edges are outside.
bool cursor_inside(const std::optional<HitRect>& rect, uint32_t inner_width, uint32_t inner_height,
                   double scale, double dx, double dy);

}  // namespace qv
