// The clipboard through GTK, written on the main loop.
#pragma once

#include "shell/app.h"
#include "shell/services.h"

namespace qv::linux_shell {

class GtkClipboard final : public shell::Clipboard {
 public:
  explicit GtkClipboard(shell::App& app) : app_(app) {}
  shell::Status write_text(const std::string& text) override;

 private:
  shell::App& app_;
};

}  // namespace qv::linux_shell
