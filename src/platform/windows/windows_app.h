// The shell on Win32: the application object that the host's code talks to. It owns the main
// thread's message loop, the queue that other threads post window operations to (messages to a
// message-only window of the main thread, so that they also run inside the system's modal loops:
// a menu, a window being dragged), the overlay window, the tray and the plugins.
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "platform/windows/installer_start.h"
#include "shell/app.h"

namespace qv::windows_shell {

class OverlayWindow;
class NotifyTray;
class HotkeyShortcuts;
class Win32RawInput;
class RunKeyAutostart;
class Win32Clipboard;
class ShellOpener;
class ProcessRestart;

class WindowsApp final : public shell::App {
 public:
  WindowsApp(shell::AppContext context, shell::StateRegistry& states, shell::CommandHandler handler,
             std::vector<shell::WindowEventListener> listeners,
             shell::TerminationHandler on_termination);
  ~WindowsApp() override;

  // Main thread, before anything else: the message window behind the queue and the plugins.
  shell::Status start();
  // Creates the configured window, hidden, and its page; main thread, before the loop.
  shell::Status create_windows();
  // Shows the configured window when the configuration wants it visible, after the set-up hook
  // has placed it (main thread).
  void show_configured_windows();
  // Runs the message loop until exit; then ends the process.
  [[noreturn]] void run_loop();
  // Main thread: the system, or the installer through the running instance's window, asks the
  // program to end; it ends as its tray's Quit does.
  void terminate_requested();

  shell::WindowPtr get_window(std::string_view label) override;
  shell::Status emit(std::string_view event, std::string_view payload_json) override;
  shell::Status emit_to(std::string_view window_label, std::string_view event,
                        std::string_view payload_json) override;
  bool is_main_thread() const override;
  shell::Status post_main(std::function<void()> job) override;
  shell::Status run_main_and_wait(std::function<void()> job) override;
  shell::Status spawn_blocking(std::function<void()> job) override;
  void exit(int code) override;
  // Ends the process at once with `code`, every tray icon taken out of the notification area
  // first (a dead icon would stay there until the pointer passed over it).
  [[noreturn]] void end_process(int code);
  shell::Result<std::filesystem::path> config_dir() override;
  shell::StateRegistry& states() override { return states_; }

  shell::Result<shell::MenuItemPtr> create_menu_item(std::string id, std::string text) override;
  shell::Result<shell::MenuItemPtr> create_check_menu_item(std::string id, std::string text,
                                                           bool checked) override;
  shell::Result<shell::MenuItemPtr> create_separator() override;
  shell::Result<shell::MenuPtr> create_menu(std::vector<shell::MenuItemPtr> items) override;
  shell::Result<shell::TrayIconPtr> create_tray(shell::TrayConfig config) override;
  shell::TrayIconPtr tray_by_id(std::string_view id) override;

  shell::GlobalShortcuts& global_shortcuts() override;
  shell::Autostart& autostart() override;
  shell::Clipboard& clipboard() override;
  shell::Opener& opener() override;
  shell::Updater& updater() override;
  shell::Process& process() override;

  shell::Result<shell::Position> cursor_position() override;
  shell::Result<bool> is_topmost(shell::NativeHandle handle) override;
  shell::Status raise_topmost(shell::NativeHandle handle) override;
  shell::RawInputSource& raw_input() override;

 private:
  static LRESULT CALLBACK queue_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void dispatch_window_event(shell::Window& window, shell::WindowEvent& event);

  shell::AppContext context_;
  shell::StateRegistry& states_;
  shell::CommandHandler handler_;
  std::vector<shell::WindowEventListener> listeners_;
  shell::TerminationHandler on_termination_;
  std::thread::id main_thread_;
  HWND queue_window_ = nullptr;
  std::atomic<bool> loop_running_{false};
  std::atomic<bool> exiting_{false};
  std::atomic<int> exit_code_{0};

  std::shared_ptr<OverlayWindow> window_;
  std::unique_ptr<NotifyTray> tray_;
  std::unique_ptr<HotkeyShortcuts> shortcuts_;
  std::unique_ptr<Win32RawInput> raw_input_;
  std::unique_ptr<RunKeyAutostart> autostart_;
  std::unique_ptr<Win32Clipboard> clipboard_;
  std::unique_ptr<ShellOpener> opener_;
  InstallerHandover installer_;
  std::unique_ptr<ProcessRestart> process_;
  std::unique_ptr<shell::Updater> updater_;
};

}  // namespace qv::windows_shell
