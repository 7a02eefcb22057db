/*
 * Reads the DPI awareness in force on the calling thread and logs a line when it falls short of
 * per-monitor.
 */
#include "platform/windows/display_scale.h"

#include <string>

#include "shell/log.h"

namespace qv::windows_shell {

DPI_AWARENESS display_scale_awareness() {
  return GetAwarenessFromDpiAwarenessContext(GetThreadDpiAwarenessContext());
}

void check_display_scale_awareness() {
  const DPI_AWARENESS awareness = display_scale_awareness();
  // Both versions of per-monitor awareness map to this value, so version 1 passes as well.
  if (awareness == DPI_AWARENESS_PER_MONITOR_AWARE) return;
  shell::log_line("[window] the process is not per-monitor DPI aware (awareness " +
                  std::to_string(static_cast<int>(awareness)) +
                  "); the system scales the overlay and the positions it reports");
}

}  // namespace qv::windows_shell
