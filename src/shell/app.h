// The application handle that all host code talks to, and the builder that assembles and
// runs the application. A platform backend implements both; tests use an in-memory one.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "shell/command.h"
#include "shell/context.h"
#include "shell/raw_input.h"
#include "shell/result.h"
#include "shell/services.h"
#include "shell/state.h"
#include "shell/tray.h"
#include "shell/window.h"

namespace qv::shell {

// The running application. One object lives for the whole process; threads share it by
// reference. Every operation may be called from any thread unless it says otherwise.
class App {
 public:
  virtual ~App() = default;

  // The description of the program the application was built from.
  virtual const AppContext& context() const = 0;

  // --- windows ---
  // The window labelled `label`, or nullptr when there is none.
  virtual WindowPtr get_window(std::string_view label) = 0;

  // --- events to page scripts (and host listeners); the payload is one JSON value's text ---
  // To every listener.
  virtual Status emit(std::string_view event, std::string_view payload_json) = 0;
  // To the web views of the window labelled `window_label` only.
  virtual Status emit_to(std::string_view window_label, std::string_view event,
                         std::string_view payload_json) = 0;

  // --- the main thread's queue ---
  virtual bool is_main_thread() const = 0;
  // Post and return: runs `job` on the main thread, at once when the caller is the main
  // thread, else queued without waiting. Fails when the queue cannot be reached.
  virtual Status post_main(std::function<void()> job) = 0;
  // Ask and wait: runs `job` on the main thread and returns when it has run (at once on the
  // main thread). Fails, without running the job, when the queue cannot be reached.
  virtual Status run_main_and_wait(std::function<void()> job) = 0;

  // `run_main_and_wait` for a job with a result.
  template <class F>
  auto ask_main(F&& job) -> Result<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<R>) {
      return run_main_and_wait([&] { job(); });
    } else {
      std::optional<R> out;
      Status s = run_main_and_wait([&] { out.emplace(job()); });
      if (!s) return error(s.error());
      if (!out) return error("the main thread did not run the job");
      return std::move(*out);
    }
  }

  // Runs `job` on a worker of the shell's blocking-work pool.
  virtual Status spawn_blocking(std::function<void()> job) = 0;

  // Asks the event loop to end the application with `code`; when that request cannot be
  // delivered the process ends directly with the same code.
  virtual void exit(int code) = 0;

  // The application's configuration folder (the user's configuration home joined with the
  // application identifier), or the reason it cannot be resolved.
  virtual Result<std::filesystem::path> config_dir() = 0;

  // --- typed managed state ---
  virtual StateRegistry& states() = 0;
  template <class T>
  T& state() {
    return states().get<T>();
  }

  // --- tray and menus ---
  virtual Result<MenuItemPtr> create_menu_item(std::string id, std::string text) = 0;
  virtual Result<MenuItemPtr> create_check_menu_item(std::string id, std::string text,
                                                     bool checked) = 0;
  virtual Result<MenuItemPtr> create_separator() = 0;
  virtual Result<MenuPtr> create_menu(std::vector<MenuItemPtr> items) = 0;
  virtual Result<TrayIconPtr> create_tray(TrayConfig config) = 0;
  // The tray icon with identifier `id`, or nullptr.
  virtual TrayIconPtr tray_by_id(std::string_view id) = 0;

  // --- services ---
  virtual GlobalShortcuts& global_shortcuts() = 0;
  virtual Autostart& autostart() = 0;
  virtual Clipboard& clipboard() = 0;
  virtual Opener& opener() = 0;
  virtual Updater& updater() = 0;
  virtual Process& process() = 0;

  // --- platform primitives ---
  // The mouse cursor, physical screen pixels; read on the calling thread.
  virtual Result<Position> cursor_position() = 0;
  // Whether the window with that handle is currently kept above others.
  virtual Result<bool> is_topmost(NativeHandle handle) = 0;
  // Puts the window with that handle on top of every other window without moving, sizing or
  // activating it. Main thread only.
  virtual Status raise_topmost(NativeHandle handle) = 0;
  // The raw keyboard and mouse input.
  virtual RawInputSource& raw_input() = 0;
};

// Called once on the main thread when the event loop starts, after the configured window
// exists. An error ends the program with "Failed to setup app: error encountered during
// setup hook: " and the error's text.
using SetupHook = std::function<Status(App&)>;

// Called on the main thread when the system asks the program to end (on Linux the interrupt
// and terminate signals); it ends the program through App::exit. Without one the shell exits
// with code 0.
using TerminationHandler = std::function<void(App&)>;

// Called on the main thread when a later start of the program asks this one, the running
// instance, to show itself.
using ActivationHandler = std::function<void(App&)>;

// Assembles the application before it runs.
class Builder {
 public:
  virtual ~Builder() = default;
  // Makes this process the program's one running instance for the current user and the
  // configuration folder of the program named `identifier`, for the rest of its life (also
  // through a crash: nothing is left held). False when another process already is that
  // instance: it has been asked to show itself. An error when the platform cannot tell.
  virtual Result<bool> claim_single_instance(std::string_view identifier) = 0;
  // What the running instance does when a later start asks it to show itself.
  virtual void set_activation_handler(ActivationHandler handler) = 0;
  // Whether this start only asks the program's running instance of the same user and
  // configuration folder to end as its tray's Quit does (a platform's installer starts the
  // program so before replacing it); then it has asked, said so, and the start ends. Platforms
  // without such starts keep the default.
  virtual bool ask_running_instance_to_quit(std::string_view /*identifier*/) { return false; }
  // Managed state: registering a type twice ends the process.
  virtual StateRegistry& states() = 0;
  virtual void set_command_handler(CommandHandler handler) = 0;
  virtual void set_setup(SetupHook hook) = 0;
  virtual void add_window_listener(WindowEventListener listener) = 0;
  virtual void set_termination_handler(TerminationHandler handler) = 0;
  // Builds the application from the context and runs its event loop on the calling thread.
  // While the program runs it does not return (the process ends through App::exit);
  // returns the error when building or starting fails. A failure to create the configured
  // window ends the program with "Failed to setup app: " and the error.
  virtual Status run(AppContext context) = 0;
};

// The platform's builder (defined by the platform backend).
std::unique_ptr<Builder> make_builder();

}  // namespace qv::shell
