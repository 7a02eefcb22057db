// The tray icon on Windows: an icon in the notification area (Shell_NotifyIconW) owned by a
// hidden window of the main thread, with a pop-up menu on a click of either button.
//
// A notification area that is not there yet (Explorer still starting, or restarting) does not
// fail the tray: the icon is kept and added when Explorer announces its taskbar
// ("TaskbarCreated"), which also puts it back after Explorer has restarted.
#pragma once

#include <windows.h>

#include <shellapi.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/tray.h"

namespace qv::windows_shell {

class NotifyIcon;

class NotifyTray final : public shell::Trays {
 public:
  // How icons are added and changed: Shell_NotifyIconW (another function only in tests, to
  // stand for a notification area that is not there yet).
  using NotifyFn = BOOL(WINAPI*)(DWORD, PNOTIFYICONDATAW);
  explicit NotifyTray(shell::App& app, NotifyFn notify = &Shell_NotifyIconW);
  ~NotifyTray() override;

  shell::Result<shell::MenuItemPtr> create_item(std::string id, std::string text,
                                                shell::MenuItem::Kind kind, bool checked) override;
  shell::Result<shell::MenuPtr> create_menu(std::vector<shell::MenuItemPtr> items) override;
  shell::Result<shell::TrayIconPtr> create_tray(shell::TrayConfig config) override;
  shell::TrayIconPtr find(std::string_view id) override;
  // Takes every icon out of the notification area (main thread, as the program ends).
  void remove_icons();

 private:
  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  // Main thread: the hidden window the icons report to, made at the first tray.
  shell::Result<HWND> window();
  NotifyIcon* icon_with_id(UINT id);

  shell::App& app_;
  NotifyFn notify_;
  HWND window_ = nullptr;
  UINT taskbar_created_ = 0;
  UINT next_command_ = 1;
  std::mutex mutex_;
  std::vector<std::shared_ptr<NotifyIcon>> icons_;
};

}  // namespace qv::windows_shell
