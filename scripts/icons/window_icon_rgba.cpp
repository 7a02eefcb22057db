// Writes the default window icon's raw pixels (32 x 32, RGBA, rows from the top) to standard
// output, for scripts/make-icons.sh, which turns them into the icon group's 32-pixel image.
#include <cstdio>

#include "main/window_icon.h"

int main() {
  const qv::shell::RgbaImage icon = qv::default_window_icon();
  const size_t written = std::fwrite(icon.pixels.data(), 1, icon.pixels.size(), stdout);
  return written == icon.pixels.size() ? 0 : 1;
}
