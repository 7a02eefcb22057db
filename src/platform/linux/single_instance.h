// The program's one running instance per user and configuration folder: a lock file held for
// the process's life (the kernel lets go of it however the process ends) and a socket beside it
// on which later starts ask the running instance to show itself. Both live in the user's
// runtime folder (XDG_RUNTIME_DIR, else a folder of the user's own under the temporary folder),
// named after the configuration folder, so that radios with their own folders (the tests'
// homes) do not stand in each other's way.
#pragma once

#include <glib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "shell/result.h"

namespace qv::linux_shell {

class SingleInstance {
 public:
  // Takes the lock for the configuration folder `config_dir` of the program `identifier`.
  // None when another process holds it; that process has then been asked to show itself.
  static shell::Result<std::unique_ptr<SingleInstance>> claim(
      std::string_view identifier, const std::filesystem::path& config_dir);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // From now on `on_request` runs on the main loop for every later start that asks.
  void listen(std::function<void()> on_request);

 private:
  SingleInstance(int lock_fd, int listen_fd);
  static gboolean on_readable(gint fd, GIOCondition condition, gpointer self);

  int lock_fd_;
  int listen_fd_;
  unsigned watch_ = 0;
  std::function<void()> on_request_;
};

}  // namespace qv::linux_shell
