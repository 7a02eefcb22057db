// Starting a downloaded update's installer (the program's NSIS installer,
// Quenvale-Radio-<version>-x64-setup.exe) in the configured install mode, from a fresh folder of
// the program's own, with the file held against changes from its check to its start.
#pragma once

#include <atomic>
#include <filesystem>
#include <string>
#include <string_view>

#include "shell/result.h"

namespace qv::windows_shell {

// The installer's switch for an install mode of the configuration: "passive" /PASSIVE (a
// progress bar, no questions), "basicUi" /BASICUI, "quiet" /S; another mode is an error.
shell::Result<std::wstring> install_mode_switch(std::string_view mode);

// The installer's file name for an update's version; an error for a version that cannot name
// a file (anything but letters, digits, ".", "-" and "+").
shell::Result<std::wstring> installer_file_name(std::string_view version);

// Set once an update's installer has started. It waits for this process to end, replaces the
// program and starts the installed one (/RUN): the restart after an update then only ends this
// process.
struct InstallerHandover {
  std::atomic<bool> started{false};
};

// Writes `package` into a fresh folder under the user's temporary folder as `file_name`, opens
// it again denying writes to anyone, confirms that it holds exactly `package`, and starts it with
// `mode_switch`, /RUN and /D=`install_folder` (the folder the installer installs to), still
// holding it. Errors begin "cannot install the update: ".
shell::Status start_installer(std::string_view package, const std::wstring& file_name,
                              const std::wstring& mode_switch,
                              const std::filesystem::path& install_folder);

}  // namespace qv::windows_shell
