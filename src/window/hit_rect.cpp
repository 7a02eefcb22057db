/*
 * Keeps the reported rectangle and its parts under one mutex and tests the cursor against a
 * rectangle. A report replaces both values together or, when refused, empties both, so parts never
 * remain without their rectangle. Readers receive copies and work on them without the lock. The
 * cursor test uses its arguments alone and sees the rectangle, not the parts.
 */
#include "window/hit_rect.h"

#include <charconv>
#include <cmath>
#include <mutex>

namespace qv {

namespace {

std::mutex g_hit_rect_mutex;
std::optional<HitRect> g_hit_rect;
std::vector<HitRect> g_hit_parts;

// Plain decimal notation: no exponent, no fractional part for integral values.
std::string plain_decimal(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // In fixed notation the largest double has 309 digits before the point and the smallest 324
  // after it, so 400 characters hold any finite value.
  char buffer[400];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return std::string(buffer, result.ptr);
}

bool usable(const HitRect& r) {
  return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) &&
         std::isfinite(r.height) && r.width > 0 && r.height > 0;
}

std::string describe(const HitRect& r) {
  return plain_decimal(r.width) + "x" + plain_decimal(r.height) + " at (" + plain_decimal(r.x) +
         ", " + plain_decimal(r.y) + ")";
}

}  // namespace

std::expected<void, std::string> set_hit_rect_impl(double x, double y, double width, double height,
                                                   std::vector<HitRect> parts) {
  std::lock_guard lock(g_hit_rect_mutex);
  const HitRect rect{x, y, width, height};
  std::string refusal;
  if (!usable(rect)) {
    refusal = "hit rect " + describe(rect);
  } else {
    for (const HitRect& part : parts) {
      if (usable(part)) continue;
      refusal = "hit rect part " + describe(part);
      break;
    }
  }
  // Both refusals start with fixed text, so an empty string means that every check passed.
  if (refusal.empty()) {
    g_hit_rect = rect;
    g_hit_parts = std::move(parts);
    return {};
  }
  g_hit_rect.reset();
  g_hit_parts.clear();
  return std::unexpected(refusal + " is not a usable rectangle; falling back to the full window");
}

std::optional<HitRect> hit_rect_snapshot() {
  std::lock_guard lock(g_hit_rect_mutex);
  return g_hit_rect;
}

std::optional<std::vector<HitRect>> hit_outline_snapshot() {
  std::lock_guard lock(g_hit_rect_mutex);
  if (!g_hit_rect) return std::nullopt;
  if (g_hit_parts.empty()) return std::vector<HitRect>{*g_hit_rect};
  return g_hit_parts;
}

bool cursor_inside(const std::optional<HitRect>& rect, uint32_t inner_width, uint32_t inner_height,
                   double scale, double dx, double dy) {
  double left = 0, top = 0, right = inner_width, bottom = inner_height;
  if (rect) {
    // With scale 1.5, x 10 and width 100, left is 15 and right 165: a `dx` of 15 is inside, 165 is
    // outside.
    left = rect->x * scale;
    top = rect->y * scale;
    right = left + rect->width * scale;
    bottom = top + rect->height * scale;
  }
  return left <= dx && dx < right && top <= dy && dy < bottom;
}

}  // namespace qv
