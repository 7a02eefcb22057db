// Ending the program the one orderly way: the tray's Quit, the command quit_app and the
// system's request to end (interrupt and terminate signals) all come here.
#pragma once

#include "shell/app.h"

namespace qv {

// Saves the overlay's position, asks the raw-input thread to stop and asks the shell to exit
// with code 0.
void quit_program(shell::App& app);

}  // namespace qv
