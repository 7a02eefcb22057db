// What every backend's application object does the same way: the builder's parts it was given,
// the main thread's queue over the backend's loop, the window's events and the page's events,
// the end of the process, and the forwarding of the tray and the services to the backend's own.
// A backend supplies only its loop (post, run, quit), its windows with their page, its tray and
// its services.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shell/app.h"

namespace qv::shell {

class PageBridge;

// What the builder gathered, handed to the application it builds.
struct AppParts {
  AppContext context;
  StateRegistry* states = nullptr;
  CommandHandler handler;
  std::vector<WindowEventListener> listeners;
  TerminationHandler on_termination;
};

class AppBase : public App {
 public:
  // On the main thread: the thread that constructs the application is its main thread.
  explicit AppBase(AppParts parts);
  ~AppBase() override;

  // Main thread, before the loop: creates the configured window and its page, not yet shown.
  virtual Status create_windows() = 0;
  // Shows the configured window when the configuration wants it visible, after the set-up hook
  // has placed it (main thread).
  void show_configured_windows();
  // Runs the backend's loop until exit; then ends the process.
  [[noreturn]] void run_loop();
  // Main thread: the system (or a later start) asks the program to end; it ends as its tray's
  // Quit does, through the termination handler (without one, with code 0).
  void terminate_requested();
  // Ends the process at once with `code` (after the backend's `before_end`).
  [[noreturn]] void end_process(int code);

  const AppContext& context() const override { return context_; }
  WindowPtr get_window(std::string_view label) override;
  Status emit(std::string_view event, std::string_view payload_json) override;
  Status emit_to(std::string_view window_label, std::string_view event,
                 std::string_view payload_json) override;
  bool is_main_thread() const override;
  Status post_main(std::function<void()> job) override;
  Status run_main_and_wait(std::function<void()> job) override;
  Status spawn_blocking(std::function<void()> job) override;
  void exit(int code) override;
  StateRegistry& states() override { return states_; }

  Result<MenuItemPtr> create_menu_item(std::string id, std::string text) override;
  Result<MenuItemPtr> create_check_menu_item(std::string id, std::string text,
                                             bool checked) override;
  Result<MenuItemPtr> create_separator() override;
  Result<MenuPtr> create_menu(std::vector<MenuItemPtr> items) override;
  Result<TrayIconPtr> create_tray(TrayConfig config) override;
  TrayIconPtr tray_by_id(std::string_view id) override;

  GlobalShortcuts& global_shortcuts() override { return *shortcuts_; }
  Autostart& autostart() override { return *autostart_; }
  Clipboard& clipboard() override { return *clipboard_; }
  Opener& opener() override { return *opener_; }
  Updater& updater() override { return *updater_; }
  Process& process() override { return *process_; }
  RawInputSource& raw_input() override { return *raw_input_; }

 protected:
  // --- the backend's loop ---
  // Queues `job` to the main thread from another one.
  virtual Status post_to_loop(std::function<void()> job) = 0;
  // Runs the loop on the main thread until `quit_loop`.
  virtual void run_event_loop() = 0;
  // Main thread: ends the loop.
  virtual void quit_loop(int code) = 0;
  // What the backend leaves tidy as the process ends, on whichever thread ends it.
  virtual void before_end() {}

  // --- the backend's window and its page ---
  // The configured window, or nullptr before it exists.
  virtual WindowPtr window() const = 0;
  // The bridge of the window's page, or nullptr while the window has none (main thread; the
  // page is attached before any thread but the main one exists, and never changes).
  virtual PageBridge* page_bridge() = 0;

  // Hands a window event to every registered listener (main thread).
  void dispatch_window_event(Window& window, WindowEvent& event);

  const AppContext context_;
  const CommandHandler handler_;

  // The backend's tray and services, made by the backend before the loop runs.
  std::unique_ptr<Trays> tray_;
  std::unique_ptr<GlobalShortcuts> shortcuts_;
  std::unique_ptr<RawInputSource> raw_input_;
  std::unique_ptr<Autostart> autostart_;
  std::unique_ptr<Clipboard> clipboard_;
  std::unique_ptr<Opener> opener_;
  std::unique_ptr<Process> process_;
  std::unique_ptr<Updater> updater_;

 private:
  StateRegistry& states_;
  std::vector<WindowEventListener> listeners_;
  TerminationHandler on_termination_;
  std::thread::id main_thread_;
  std::atomic<bool> loop_running_{false};
  std::atomic<bool> exiting_{false};
  std::atomic<int> exit_code_{0};
};

// What the page's bridge answers while the window has no page.
inline constexpr const char* kWebViewUnavailable = "the web view is not available";

}  // namespace qv::shell
