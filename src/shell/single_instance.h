// The program's one running instance for the current user and configuration folder. Each
// backend holds the claim its own way (a lock the system lets go of however the process ends)
// and listens there for later starts.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "shell/result.h"

namespace qv::shell {

// A held claim: it lasts as long as the object.
class SingleInstance {
 public:
  virtual ~SingleInstance() = default;
  // From now on `on_show` runs on the main thread for every later start that asks this instance
  // to show itself, and `on_quit` for one that asks it to end as its tray's Quit does (where the
  // platform has such starts); asks that came before run at once.
  virtual void listen(std::function<void()> on_show, std::function<void()> on_quit) = 0;
};

// Takes the claim for the configuration folder `config_dir` of the program `identifier` (main
// thread). None when another process holds it: that process has then been asked to show
// itself. Defined by the platform backend.
Result<std::unique_ptr<SingleInstance>> claim_single_instance(
    std::string_view identifier, const std::filesystem::path& config_dir);

#ifdef _WIN32
// Asks the running instance of the same program, configuration folder and user to end as its
// tray's Quit does. False when none runs (or it belongs to another user, which is never asked);
// an error when the platform cannot tell.
Result<bool> ask_single_instance_to_quit(std::string_view identifier,
                                         const std::filesystem::path& config_dir);
#endif

}  // namespace qv::shell
