// Process start-up: the shell with its managed state and the host's closures, and the
// application context built on a thread with a large stack.
#pragma once

#include <memory>

#include "shell/app.h"

namespace qv {

// Assembles the application on `builder` and runs it on the calling thread. While the program
// runs this does not return; every failure ends the process with its message. When the radio
// already runs for this user, that one is asked to show itself and this returns 0.
int app_main(shell::Builder& builder);

// Builds the application context on a thread with an 8 MiB stack and waits for it.
shell::AppContext build_context_on_large_stack();

}  // namespace qv
