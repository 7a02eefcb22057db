// The display-scale awareness the program runs with. The application manifest declares it (per
// monitor, version 2), so it holds from the process's first instruction, before any window;
// the start only checks that the system granted it.
#pragma once

#include <windows.h>

namespace qv::windows_shell {

// The calling thread's awareness (the process's, for a thread that never changed its own).
DPI_AWARENESS display_scale_awareness();

// Logs one line when the process is not per-monitor aware after all (a manifest the system
// ignored): its windows are then scaled up by the system, blurred, and every size and position
// it reads is virtualised.
void check_display_scale_awareness();

}  // namespace qv::windows_shell
