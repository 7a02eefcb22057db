// The thread "ptt-rawinput": receives every raw key and side-button record of the desktop and
// hands them, decoded, to the talk-key state.
#pragma once

#include "ptt/ptt_state.h"
#include "shell/app.h"

namespace qv::ptt {

// Body of "ptt-rawinput": runs the platform's raw input, feeding `state`, until
// `stop_rawinput_thread`. When the source cannot be opened, logs the failed step and ends.
void ptt_rawinput_thread(shell::App& app, PttState& state);

// Asks a started raw-input thread to end; does nothing before it started.
void stop_rawinput_thread(shell::App& app);

}  // namespace qv::ptt
