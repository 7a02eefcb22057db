// Icons made from the shell's raw RGBA images.
#pragma once

#include <windows.h>

#include "shell/tray.h"

namespace qv::windows_shell {

// A 32-bit icon of the image, or the system's error (the pixels must match the size).
shell::Result<HICON> icon_from_rgba(const shell::RgbaImage& image);

}  // namespace qv::windows_shell
