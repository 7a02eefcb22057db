// The shell on Win32: the application object that the host's code talks to. It owns the main
// thread's message loop, the queue that other threads post window operations to (messages to a
// message-only window of the main thread, so that they also run inside the system's modal loops:
// a menu, a window being dragged), the overlay window, the tray and the services.
#pragma once

#include <windows.h>

#include <memory>

#include "platform/windows/installer_start.h"
#include "shell/app_base.h"

namespace qv::windows_shell {

class OverlayWindow;
class NotifyTray;
class HotkeyShortcuts;

class WindowsApp final : public shell::AppBase {
 public:
  explicit WindowsApp(shell::AppParts parts);
  ~WindowsApp() override;

  // Main thread, before anything else: the message window behind the queue and the services.
  shell::Status start();
  shell::Status create_windows() override;

  shell::Result<std::filesystem::path> config_dir() override;
  shell::Result<shell::Position> cursor_position() override;
  shell::Result<bool> is_topmost(shell::NativeHandle handle) override;
  shell::Status raise_topmost(shell::NativeHandle handle) override;

 private:
  static LRESULT CALLBACK queue_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  shell::Status post_to_loop(std::function<void()> job) override;
  void run_event_loop() override;
  void quit_loop(int code) override;
  // No icon of an ended program is left in the notification area (a dead icon would stay there
  // until the pointer passed over it).
  void before_end() override;
  shell::WindowPtr window() const override;
  shell::PageBridge* page_bridge() override;

  HWND queue_window_ = nullptr;
  std::shared_ptr<OverlayWindow> window_;
  NotifyTray* notify_tray_ = nullptr;
  HotkeyShortcuts* hotkeys_ = nullptr;
  InstallerHandover installer_;
};

}  // namespace qv::windows_shell
