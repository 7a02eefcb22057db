// Start at login for the current user: a value named after the product under
// HKCU\Software\Microsoft\Windows\CurrentVersion\Run holding the quoted path of this executable,
// without arguments. A start-up entry the player switched off in the Task Manager (its record
// under Explorer's StartupApproved\Run) counts as not enabled, and enabling switches it on again.
#pragma once

#include <string>

#include "shell/services.h"

namespace qv::windows_shell {

class RunKeyAutostart final : public shell::Autostart {
 public:
  explicit RunKeyAutostart(std::string value_name);

  shell::Result<bool> is_enabled() override;
  shell::Status enable() override;
  shell::Status disable() override;

 private:
  std::wstring value_name_;
};

}  // namespace qv::windows_shell
