// The clipboard on Windows: the text as CF_UNICODETEXT, written on the main thread with the
// application's message window as the clipboard's owner.
#pragma once

#include <windows.h>

#include "shell/app.h"
#include "shell/services.h"

namespace qv::windows_shell {

class Win32Clipboard final : public shell::Clipboard {
 public:
  Win32Clipboard(shell::App& app, HWND owner) : app_(app), owner_(owner) {}
  shell::Status write_text(const std::string& text) override;

 private:
  shell::App& app_;
  HWND owner_;
};

}  // namespace qv::windows_shell
