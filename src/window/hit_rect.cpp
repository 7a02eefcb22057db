#include "window/hit_rect.h"

#include <charconv>
#include <cmath>
#include <mutex>

namespace qv {

namespace {

std::mutex g_hit_rect_mutex;
std::optional<HitRect> g_hit_rect;

// Plain decimal notation: no exponent, no fractional part for integral values.
std::string plain_decimal(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char buffer[400];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return std::string(buffer, result.ptr);
}

}  // namespace

std::expected<void, std::string> set_hit_rect_impl(double x, double y, double width,
                                                   double height) {
  std::lock_guard lock(g_hit_rect_mutex);
  const bool usable = std::isfinite(x) && std::isfinite(y) && std::isfinite(width) &&
                      std::isfinite(height) && width > 0 && height > 0;
  if (usable) {
    g_hit_rect = HitRect{x, y, width, height};
    return {};
  }
  g_hit_rect.reset();
  return std::unexpected("hit rect " + plain_decimal(width) + "x" + plain_decimal(height) +
                         " at (" + plain_decimal(x) + ", " + plain_decimal(y) +
                         ") is not a usable rectangle; falling back to the full window");
}

std::optional<HitRect> hit_rect_snapshot() {
  std::lock_guard lock(g_hit_rect_mutex);
  return g_hit_rect;
}

bool cursor_inside(const std::optional<HitRect>& rect, uint32_t inner_width, uint32_t inner_height,
                   double scale, double dx, double dy) {
  double left = 0, top = 0, right = inner_width, bottom = inner_height;
  if (rect) {
    left = rect->x * scale;
    top = rect->y * scale;
    right = left + rect->width * scale;
    bottom = top + rect->height * scale;
  }
  return left <= dx && dx < right && top <= dy && dy < bottom;
}

}  // namespace qv
