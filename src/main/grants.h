// Which of the shell's own commands the page in the window "main" may call. The program's
// own commands are outside this list: the window "main" may always call them.
#pragma once

#include "shell/context.h"

namespace qv {

// The 103 granted commands ("plugin:command"): the shell's core default sets (92) and the
// eleven further grants (show, hide, always on top, click-through and dragging of the
// window; opening a URL; restarting the process; the four self-update steps), for the
// window "main" and local content only.
shell::CommandGrants command_grants();

}  // namespace qv
