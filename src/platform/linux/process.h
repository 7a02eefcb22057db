// Process control: restarting the program in place (the same executable path and
// arguments), as after an installed update.
#pragma once

#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/services.h"

namespace qv::linux_shell {

class ProcessControl final : public shell::Process {
 public:
  explicit ProcessControl(shell::App& app);
  // Starts the program anew from its executable path and ends this process.
  void restart() override;

 private:
  shell::App& app_;
  std::string executable_;
  std::vector<std::string> args_;
};

}  // namespace qv::linux_shell
