#include "main/window_icon.h"

#include <cstdint>
#include <iterator>
#include <vector>

namespace qv {

// The application icon's drawing (web/icon/radio-icon.svg) rendered at 32 pixels by
// scripts/make-icons.sh: the same picture as every image of the executable's icon.
shell::RgbaImage default_window_icon() {
  static constexpr uint8_t kPixels[] = {
#include "main/window_icon_pixels.inc"
  };
  static_assert(std::size(kPixels) == 32 * 32 * 4);
  return shell::RgbaImage{32, 32, std::vector<uint8_t>(std::begin(kPixels), std::end(kPixels))};
}

}  // namespace qv
