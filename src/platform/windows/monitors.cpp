/*
 * Answers questions about displays by finding a monitor handle and passing it to describe, which
 * turns it into a work area and a scale factor. A null handle or a failed query becomes no value.
 * Nothing is cached, so each call sees the current arrangement.
 */
#include "platform/windows/monitors.h"

#include <shellscalingapi.h>

namespace qv::windows_shell {
namespace {

std::optional<shell::Monitor> describe(HMONITOR monitor) {
  if (monitor == nullptr) return std::nullopt;
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  if (!GetMonitorInfoW(monitor, &info)) return std::nullopt;
  UINT dpi_x = USER_DEFAULT_SCREEN_DPI, dpi_y = USER_DEFAULT_SCREEN_DPI;
  if (FAILED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y))) {
    // A failed query means scale 1.0; otherwise 144 DPI gives 144 / 96 = 1.5.
    dpi_x = USER_DEFAULT_SCREEN_DPI;
  }
  const RECT& work = info.rcWork;
  return shell::Monitor{
      .work_position = {work.left, work.top},
      .work_size = {static_cast<uint32_t>(work.right - work.left),
                    static_cast<uint32_t>(work.bottom - work.top)},
      .scale_factor = static_cast<double>(dpi_x) / USER_DEFAULT_SCREEN_DPI,
  };
}

// `out` is the vector in all_monitors, alive because the enumeration finishes before returning.
// TRUE continues past a display that could not be described.
BOOL CALLBACK collect(HMONITOR monitor, HDC, LPRECT, LPARAM out) {
  if (auto described = describe(monitor)) {
    reinterpret_cast<std::vector<shell::Monitor>*>(out)->push_back(*described);
  }
  return TRUE;
}

}  // namespace

std::vector<shell::Monitor> all_monitors() {
  std::vector<shell::Monitor> out;
  EnumDisplayMonitors(nullptr, nullptr, collect, reinterpret_cast<LPARAM>(&out));
  return out;
}

std::optional<shell::Monitor> primary_monitor() {
  // The primary display is the one holding the origin of the virtual screen.
  return describe(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTONULL));
}

std::optional<shell::Monitor> monitor_of_window(HWND window) {
  return describe(MonitorFromWindow(window, MONITOR_DEFAULTTONULL));
}

}  // namespace qv::windows_shell
