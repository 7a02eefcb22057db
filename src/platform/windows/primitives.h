// Window-system queries and the topmost re-assertion that the host makes by native handle:
// the cursor position, whether a window is kept above the others, and putting it back on top.
#pragma once

#include "shell/window.h"

namespace qv::windows_shell {

// GetCursorPos, physical screen pixels; any thread.
shell::Result<shell::Position> cursor_position();
// Whether the window's extended style holds WS_EX_TOPMOST; any thread.
shell::Result<bool> is_topmost(shell::NativeHandle handle);
// SetWindowPos with HWND_TOPMOST, neither moving, sizing nor activating the window; fails with
// the system's text for the last error code.
shell::Status raise_topmost(shell::NativeHandle handle);

}  // namespace qv::windows_shell
