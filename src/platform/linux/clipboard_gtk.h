// The clipboard through GTK, written on the main loop.
#pragma once

#include "shell/services.h"

namespace qv::linux_shell {

class LinuxApp;

class GtkClipboard final : public shell::Clipboard {
 public:
  explicit GtkClipboard(LinuxApp& app) : app_(app) {}
  shell::Status write_text(const std::string& text) override;

 private:
  LinuxApp& app_;
};

}  // namespace qv::linux_shell
