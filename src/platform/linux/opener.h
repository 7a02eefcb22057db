// Opening URLs and files with the system's default handlers (GIO), and revealing an item in
// the file manager (the FileManager1 D-Bus interface).
#pragma once

#include "shell/app.h"
#include "shell/services.h"

namespace qv::linux_shell {

class GioOpener final : public shell::Opener {
 public:
  explicit GioOpener(shell::App& app) : app_(app) {}
  void open_url(const std::string& url, std::function<void(shell::Status)> done) override;
  shell::Status reveal_item_in_dir(const std::filesystem::path& path) override;
  shell::Status open_path(const std::filesystem::path& path) override;

 private:
  shell::App& app_;
};

}  // namespace qv::linux_shell
