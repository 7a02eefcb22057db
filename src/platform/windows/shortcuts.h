// System-wide shortcuts on Windows: RegisterHotKey on the application's message window, whose
// WM_HOTKEY messages arrive on the main thread. Windows reports the presses of a hot key only;
// auto-repeat is kept out with MOD_NOREPEAT.
#pragma once

#include <windows.h>

#include <mutex>
#include <vector>

#include "shell/app.h"
#include "shell/services.h"

namespace qv::windows_shell {

class HotkeyShortcuts final : public shell::GlobalShortcuts {
 public:
  // `window` belongs to the main thread and hands its WM_HOTKEY messages to `on_hotkey`.
  HotkeyShortcuts(shell::App& app, HWND window) : app_(app), window_(window) {}

  // Fails with the system's text when Windows refuses the combination (another program holds
  // it: "Hot key is already registered.").
  shell::Status register_shortcut(const shell::Shortcut& shortcut,
                                  shell::ShortcutHandler handler) override;
  shell::Status unregister_shortcut(const shell::Shortcut& shortcut) override;

  // Main thread: a WM_HOTKEY with that identifier arrived.
  void on_hotkey(int id);

 private:
  struct Hotkey {
    int id = 0;
    shell::Shortcut shortcut;
    shell::ShortcutHandler handler;
  };

  shell::App& app_;
  HWND window_;
  std::mutex mutex_;
  std::vector<Hotkey> hotkeys_;
  int next_id_ = 1;
};

}  // namespace qv::windows_shell
