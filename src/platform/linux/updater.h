// Self-update on Linux: the shared signed updater (shell/signed_updater.h) fetching with libsoup
// and installing the package (the new executable) in place of the running executable.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "shell/context.h"
#include "shell/services.h"
#include "shell/shell_options.h"

namespace qv::linux_shell {

// The updater of `context`'s endpoint for the target "linux"; the loopback certificate of
// `options` is trusted for 127.0.0.1 alone.
std::unique_ptr<shell::Updater> make_updater(const shell::AppContext& context,
                                             const shell::ShellOptions& options);

// Writes `bytes` as the new executable at `target`: through a sibling file that is made
// executable, flushed to disk and renamed over the target, so the target is either the old
// program or the whole new one.
shell::Status replace_executable(const std::filesystem::path& target, std::string_view bytes);

}  // namespace qv::linux_shell
