#include "main/window_icon.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace qv {

// The 32-pixel window icon: a near-black tile with soft corners, a dark grey hand-held radio with
// an amber-outlined black screen over three grille bars, and an amber antenna with a ball tip
// sending two wave arcs up to the right.
shell::RgbaImage default_window_icon() {
  constexpr uint32_t kSize = 32;
  shell::RgbaImage icon{kSize, kSize, std::vector<uint8_t>(kSize * kSize * 4, 0)};
  auto put = [&](int x, int y, uint8_t r, uint8_t g, uint8_t b) {
    if (x < 0 || y < 0 || x >= int{kSize} || y >= int{kSize}) return;
    uint8_t* p = &icon.pixels[(static_cast<size_t>(y) * kSize + x) * 4];
    p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
  };
  auto inside_rounded = [](int x, int y, int x0, int y0, int x1, int y1, int radius) {
    if (x < x0 || x > x1 || y < y0 || y > y1) return false;
    const int cx = x < x0 + radius ? x0 + radius : (x > x1 - radius ? x1 - radius : x);
    const int cy = y < y0 + radius ? y0 + radius : (y > y1 - radius ? y1 - radius : y);
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius;
  };
  const uint8_t amber[3] = {245, 166, 35};
  for (int y = 0; y < int{kSize}; ++y) {
    for (int x = 0; x < int{kSize}; ++x) {
      if (inside_rounded(x, y, 0, 0, 31, 31, 6)) put(x, y, 20, 20, 22);
      if (inside_rounded(x, y, 9, 11, 22, 29, 2)) put(x, y, 62, 62, 66);
      const bool screen_edge = x >= 11 && x <= 20 && y >= 13 && y <= 18;
      if (screen_edge) put(x, y, amber[0], amber[1], amber[2]);
      if (x >= 12 && x <= 19 && y >= 14 && y <= 17) put(x, y, 0, 0, 0);
      if (x >= 12 && x <= 19 && (y == 21 || y == 24 || y == 27)) put(x, y, 34, 34, 38);
      if (x >= 19 && x <= 20 && y >= 5 && y <= 10) put(x, y, amber[0], amber[1], amber[2]);
      const int bx = x - 20, by = y - 4;
      if (bx * bx + by * by <= 2) put(x, y, amber[0], amber[1], amber[2]);
      // Wave arcs in the upper-right quarter around the ball.
      const double d = std::sqrt(double(bx * bx + by * by));
      if (bx > 0 && by < 0 && (std::fabs(d - 4.5) < 0.6 || std::fabs(d - 7.5) < 0.6)) {
        put(x, y, amber[0], amber[1], amber[2]);
      }
    }
  }
  return icon;
}

}  // namespace qv
