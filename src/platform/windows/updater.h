// Self-update on Windows: the shared signed updater (shell/signed_updater.h) fetching with
// WinHTTP and installing by starting the downloaded installer in the configured install mode,
// into the running program's folder.
#pragma once

#include <memory>

#include "platform/windows/installer_start.h"
#include "shell/context.h"
#include "shell/services.h"

namespace qv::windows_shell {

// The updater of `context`'s endpoint for the target "windows". The loopback certificate of the
// command line's --trust-loopback-cert is trusted for 127.0.0.1 alone. `handover` is set once an
// installer has started.
std::unique_ptr<shell::Updater> make_updater(const shell::AppContext& context,
                                             InstallerHandover& handover);

}  // namespace qv::windows_shell
