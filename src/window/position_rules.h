// The rules behind the saved window position: the file's text, the visibility test against the
// monitors' work areas, and the bottom-right placement. All positions and sizes are physical
// pixels.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qv {

struct ScreenPoint {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const ScreenPoint&) const = default;
};

struct WorkArea {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

// The saved position, or none when the text is not a JSON object whose `x` and `y` are both
// JSON integers (no fraction, no exponent) within the signed 32-bit range.
std::optional<ScreenPoint> parse_window_position(std::string_view text);

// The file's text: a compact object with `x` then `y`, no line break.
std::string format_window_position(ScreenPoint position);

// Whether a window of the given outer size at `position` shows on `area`: its 24th row, its
// horizontal centre and its bottom row all lie inside the work area.
bool fits_work_area(ScreenPoint position, uint32_t outer_width, uint32_t outer_height,
                    const WorkArea& area);

// 12 logical pixels at the monitor's scale, rounded half away from zero.
int32_t bottom_right_margin(double scale_factor);

// Where the window's outer top-left goes to sit in the area's bottom-right corner.
ScreenPoint bottom_right_position(const WorkArea& area, double scale_factor, uint32_t outer_width,
                                  uint32_t outer_height);

}  // namespace qv
