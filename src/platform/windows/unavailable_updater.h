// The self-updater of a build that cannot update itself yet: both operations answer that it is
// not available, and nothing is fetched or replaced.
#pragma once

#include "shell/services.h"

namespace qv::windows_shell {

class UnavailableUpdater final : public shell::Updater {
 public:
  shell::Result<std::string> check() override;
  shell::Status download_and_install() override;
};

}  // namespace qv::windows_shell
