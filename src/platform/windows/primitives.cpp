/*
 * Thin wrappers that turn a failed Win32 call into an error result with a text; nothing is kept
 * between calls.
 */
#include "platform/windows/primitives.h"

#include <windows.h>

#include "platform/windows/win32_error.h"

namespace qv::windows_shell {
namespace {

HWND as_hwnd(shell::NativeHandle handle) {
  return reinterpret_cast<HWND>(handle);
}

}  // namespace

shell::Result<shell::Position> cursor_position() {
  POINT point{};
  if (!GetCursorPos(&point)) return shell::error("GetCursorPos failed: " + last_error_text());
  return shell::Position{point.x, point.y};
}

shell::Result<bool> is_topmost(shell::NativeHandle handle) {
  HWND window = as_hwnd(handle);
  if (!IsWindow(window)) return shell::error("no window with that handle");
  // GetWindowLongPtrW returns 0 both on failure and for a window without extended styles. Clearing
  // the last error first keeps a code left by an earlier call from turning a plain 0 into an
  // error.
  SetLastError(0);
  LONG_PTR style = GetWindowLongPtrW(window, GWL_EXSTYLE);
  if (style == 0 && GetLastError() != 0) return shell::error(last_error_text());
  return (style & WS_EX_TOPMOST) != 0;
}

shell::Status raise_topmost(shell::NativeHandle handle) {
  if (!SetWindowPos(as_hwnd(handle), HWND_TOPMOST, 0, 0, 0, 0,
                    SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE)) {
    return shell::error(last_error_text());
  }
  return {};
}

}  // namespace qv::windows_shell
