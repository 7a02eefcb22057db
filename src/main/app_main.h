// Process start-up: the browser switches, the shell with its plugins, managed state and the
// host's closures, and the application context built on a thread with a large stack.
#pragma once

#include <memory>

#include "shell/app.h"

namespace qv {

// The plugins in the order the shell initialises them.
inline constexpr shell::Plugin kPlugins[] = {
    shell::Plugin::global_shortcut, shell::Plugin::opener,  shell::Plugin::autostart,
    shell::Plugin::clipboard,       shell::Plugin::updater, shell::Plugin::process,
};

// Assembles the application on `builder` and runs it on the calling thread. While the program
// runs this does not return; every failure ends the process with its message. When the radio
// already runs for this user, that one is asked to show itself and this returns 0.
int app_main(shell::Builder& builder);

// Builds the application context on a thread with an 8 MiB stack and waits for it.
shell::AppContext build_context_on_large_stack();

}  // namespace qv
