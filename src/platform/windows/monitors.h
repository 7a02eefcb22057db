// The attached displays: their work areas (less the taskbar and other reserved bands) and
// scale factors, in physical pixels (the process is per-monitor DPI aware).
#pragma once

#include <windows.h>

#include <optional>
#include <vector>

#include "shell/window.h"

namespace qv::windows_shell {

// Every attached display, in the system's enumeration order.
std::vector<shell::Monitor> all_monitors();
// The primary display, or none.
std::optional<shell::Monitor> primary_monitor();
// The display `window` lies on, or none when it lies on no display.
std::optional<shell::Monitor> monitor_of_window(HWND window);

}  // namespace qv::windows_shell
