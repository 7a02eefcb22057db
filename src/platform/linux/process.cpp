#include "platform/linux/process.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/linux/environment.h"
#include "shell/log.h"

namespace qv::linux_shell {

ProcessControl::ProcessControl(shell::App& app) : app_(app), args_(own_command_line()) {
  // Read at start: once an update has replaced the file, /proc/self/exe names the old one.
  std::error_code ec;
  executable_ = std::filesystem::read_symlink("/proc/self/exe", ec).string();
}

void ProcessControl::restart() {
  // The reply to the page is delivered by the main loop first; the restart follows it.
  (void)app_.post_main([this] {
    std::vector<char*> argv;
    for (auto& arg : args_) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    // The new process decides afresh, as at the first start, what its web view needs.
    for (const auto& name : without_web_view_variables()) unsetenv(name.c_str());
    execv(executable_.c_str(), argv.data());
    shell::fatal("restart failed: " + executable_ + ": " + std::strerror(errno));
  });
}

}  // namespace qv::linux_shell
