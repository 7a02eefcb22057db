// Start at login for the current user: an XDG autostart entry
// ($XDG_CONFIG_HOME/autostart/<identifier>.desktop) that starts this executable without
// arguments.
#pragma once

#include <filesystem>
#include <string>

#include "shell/services.h"

namespace qv::linux_shell {

class XdgAutostart final : public shell::Autostart {
 public:
  explicit XdgAutostart(std::string identifier) : identifier_(std::move(identifier)) {}

  shell::Result<bool> is_enabled() override;
  shell::Status enable() override;
  shell::Status disable() override;

 private:
  shell::Result<std::filesystem::path> entry_path() const;
  std::string identifier_;
};

}  // namespace qv::linux_shell
