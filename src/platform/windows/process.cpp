/*
 * Captures the command line and the executable's path at construction, then uses them in a job on
 * the main loop that either starts a successor or leaves that to the installer, and ends this
 * process.
 */
#include "platform/windows/process.h"

#include <windows.h>

#include <utility>

#include "platform/windows/executable.h"
#include "platform/windows/win32_error.h"
#include "shell/log.h"
#include "shell/wide_text.h"

namespace qv::windows_shell {

// Read at start, before anything could replace the file under the same name.
ProcessRestart::ProcessRestart(shell::App& app, const InstallerHandover& installer, EndProcess end)
    : app_(app), installer_(installer), end_(std::move(end)), command_line_(GetCommandLineW()) {
  // Without a path the string stays empty, and the restart passes null, so that Windows takes the
  // program from the command line.
  if (auto exe = executable_path()) executable_ = exe->wstring();
}

void ProcessRestart::restart() {
  (void)app_.post_main([this] {
    // Read when the job runs, so an installer started after the request was queued still counts.
    if (installer_.started) {
      shell::log_line("[updater] the installer replaces the program and starts it");
      end_(0);
      return;
    }
    // CreateProcessW may write into the command line it is given, so it gets a copy.
    std::wstring command = command_line_;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(executable_.empty() ? nullptr : executable_.c_str(), command.data(),
                        nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started)) {
      shell::fatal("restart failed: " + shell::to_utf8_lossy(command_line_) + ": " +
                   last_error_text());
    }
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    end_(0);
  });
}

}  // namespace qv::windows_shell
