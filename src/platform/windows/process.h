// Process control on Windows: the program started anew from its executable with its own command
// line, and this process ended. After an update's installer has started, the installer starts the
// installed program once this process has ended, and the restart only ends it.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "platform/windows/installer_start.h"
#include "shell/app.h"
#include "shell/services.h"

namespace qv::windows_shell {

class ProcessRestart final : public shell::Process {
 public:
  // `end` ends this process (with the tray icons removed first).
  using EndProcess = std::function<void(int code)>;
  ProcessRestart(shell::App& app, const InstallerHandover& installer, EndProcess end);
  // Queued behind what the main loop holds already (the reply to the page goes first); a
  // program that cannot be started ends this one with "restart failed: " and the error.
  void restart() override;

 private:
  shell::App& app_;
  const InstallerHandover& installer_;
  EndProcess end_;
  std::wstring command_line_;
  std::wstring executable_;
};

}  // namespace qv::windows_shell
