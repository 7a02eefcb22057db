// Process control on Windows: the program started anew from its executable with its own command
// line, as after an installed update, and this process ended.
#pragma once

#include <filesystem>
#include <string>

#include "shell/app.h"
#include "shell/services.h"

namespace qv::windows_shell {

class ProcessRestart final : public shell::Process {
 public:
  explicit ProcessRestart(shell::App& app);
  // Queued behind what the main loop holds already (the reply to the page goes first); a
  // program that cannot be started ends this one with "restart failed: " and the error.
  void restart() override;

 private:
  shell::App& app_;
  std::wstring command_line_;
  std::wstring executable_;
};

}  // namespace qv::windows_shell
