// The default window icon: the application icon's 32-pixel image as raw pixels, which the tray
// shows and which the Windows executable's icon group carries as its 32-pixel image.
#pragma once

#include "shell/tray.h"

namespace qv {

// The 32-pixel default window icon (also the tray's).
shell::RgbaImage default_window_icon();

}  // namespace qv
