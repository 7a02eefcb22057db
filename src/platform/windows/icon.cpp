/*
 * Builds a Windows icon from packed RGBA bytes: the pixels go into a 32-bit bitmap with red and
 * blue swapped, a one-bit mask is added, and the system combines the two. Both bitmaps are freed
 * here on the way out, while the returned icon belongs to the caller, who ends it with
 * DestroyIcon.
 */
#include "platform/windows/icon.h"

#include <cstring>
#include <vector>

#include "platform/windows/win32_error.h"

namespace qv::windows_shell {

shell::Result<HICON> icon_from_rgba(const shell::RgbaImage& image) {
  // Widened before the multiplication, so the product is a size_t; a 16 by 16 image has 256 pixels
  // and must bring 1024 bytes.
  const size_t pixels = static_cast<size_t>(image.width) * image.height;
  if (image.width == 0 || image.height == 0 || image.pixels.size() != pixels * 4) {
    return shell::error("the icon's pixels do not match its size");
  }
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof(header);
  header.bV5Width = static_cast<LONG>(image.width);
  header.bV5Height = -static_cast<LONG>(image.height);  // rows from the top
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP color = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS,
                                   &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (color == nullptr) return shell::error("CreateDIBSection failed: " + last_error_text());
  // RGBA to the bitmap's BGRA, alpha kept unpremultiplied as icons want it.
  auto* out = static_cast<uint8_t*>(bits);
  for (size_t i = 0; i < pixels; ++i) {
    // An opaque red pixel FF 00 00 FF is stored as 00 00 FF FF.
    out[i * 4 + 0] = image.pixels[i * 4 + 2];
    out[i * 4 + 1] = image.pixels[i * 4 + 1];
    out[i * 4 + 2] = image.pixels[i * 4 + 0];
    out[i * 4 + 3] = image.pixels[i * 4 + 3];
  }
  HBITMAP mask =
      CreateBitmap(static_cast<int>(image.width), static_cast<int>(image.height), 1, 1, nullptr);
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = color;
  info.hbmMask = mask;
  HICON icon = CreateIconIndirect(&info);
  // Read before the DeleteObject calls, which may replace the thread's last error.
  std::string why = icon == nullptr ? last_error_text() : std::string();
  // CreateIconIndirect copies both bitmaps, so the icon does not depend on these.
  DeleteObject(color);
  if (mask != nullptr) DeleteObject(mask);
  if (icon == nullptr) return shell::error("CreateIconIndirect failed: " + why);
  return icon;
}

}  // namespace qv::windows_shell
