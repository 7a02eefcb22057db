// The shell on GTK 3, WebKitGTK 4.1 and X11: the application object that the host's code
// talks to. It owns the window, the tray and the plugins; they reach the application only
// through shell::App.
#pragma once

#include <glib.h>

#include <atomic>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/environment.h"
#include "shell/app.h"

namespace qv::linux_shell {

class OverlayWindow;
class IndicatorTray;
class X11Shortcuts;
class X11RawInput;
class X11Primitives;
class XdgAutostart;
class GtkClipboard;
class GioOpener;
class ProcessControl;
class RecordStreamWatch;

class LinuxApp final : public shell::App {
 public:
  LinuxApp(shell::AppContext context, ShellOptions options, shell::StateRegistry& states,
           shell::CommandHandler handler, std::vector<shell::WindowEventListener> listeners,
           shell::TerminationHandler on_termination);
  ~LinuxApp() override;

  // Creates the configured window and its web view, unmapped; main thread, before the loop.
  shell::Status create_windows();
  // Maps the configured window when the configuration wants it visible, after the set-up
  // hook has placed it (main thread).
  void show_configured_windows();
  // Runs the GTK main loop until exit; then ends the process.
  [[noreturn]] void run_loop();

  shell::WindowPtr get_window(std::string_view label) override;
  shell::Status emit(std::string_view event, std::string_view payload_json) override;
  shell::Status emit_to(std::string_view window_label, std::string_view event,
                        std::string_view payload_json) override;
  bool is_main_thread() const override;
  shell::Status post_main(std::function<void()> job) override;
  shell::Status run_main_and_wait(std::function<void()> job) override;
  shell::Status spawn_blocking(std::function<void()> job) override;
  void exit(int code) override;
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
  // Hands a window event to every registered listener (main thread).
  void dispatch_window_event(shell::Window& window, shell::WindowEvent& event);
  static gboolean on_termination_signal(gpointer self);

  shell::AppContext context_;
  ShellOptions options_;
  shell::StateRegistry& states_;
  shell::CommandHandler handler_;
  std::vector<shell::WindowEventListener> listeners_;
  shell::TerminationHandler on_termination_;
  std::thread::id main_thread_;
  std::atomic<bool> loop_running_{false};
  std::atomic<bool> exiting_{false};
  std::atomic<int> exit_code_{0};

  std::shared_ptr<OverlayWindow> window_;
  std::unique_ptr<IndicatorTray> tray_;
  std::unique_ptr<X11Shortcuts> shortcuts_;
  std::unique_ptr<X11RawInput> raw_input_;
  std::unique_ptr<X11Primitives> primitives_;
  std::unique_ptr<XdgAutostart> autostart_;
  std::unique_ptr<GtkClipboard> clipboard_;
  std::unique_ptr<GioOpener> opener_;
  std::unique_ptr<ProcessControl> process_;
  std::unique_ptr<shell::Updater> updater_;
  std::unique_ptr<RecordStreamWatch> record_streams_;
};

}  // namespace qv::linux_shell
