// Opening links with the system's handlers (ShellExecuteW, on a worker of the shell), and files
// (ShellExecuteExW) and revealing an item in Explorer with the item selected
// (SHOpenFolderAndSelectItems) on the main thread, whose COM apartment the shell's calls need.
#pragma once

#include "shell/app.h"
#include "shell/services.h"

namespace qv::windows_shell {

class ShellOpener final : public shell::Opener {
 public:
  explicit ShellOpener(shell::App& app) : app_(app) {}
  void open_url(const std::string& url, std::function<void(shell::Status)> done) override;
  shell::Status reveal_item_in_dir(const std::filesystem::path& path) override;
  shell::Status open_path(const std::filesystem::path& path) override;

 private:
  shell::App& app_;
};

}  // namespace qv::windows_shell
