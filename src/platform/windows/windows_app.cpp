/*
 * Builds the Win32 application and carries it from start-up to process end. A builder collects
 * handlers and listeners, claims the single instance and, in run(), hands them to the application
 * object. That object makes its message-only window and plugins, then the overlay window and page,
 * runs the set-up hook, shows the window and enters the message loop. Work from other threads
 * travels as heap-allocated jobs posted to the message-only window, while the main thread's own
 * jobs run at once. exit() stops the loop, and end_process() then leaves without running
 * destructors.
 */
#include "platform/windows/windows_app.h"

#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstdio>
#include <cstdlib>

#include "platform/windows/autostart_run_key.h"
#include "platform/windows/clipboard_win32.h"
#include "platform/windows/display_scale.h"
#include "platform/windows/hotkey_shortcuts.h"
#include "platform/windows/notify_tray.h"
#include "platform/windows/opener_shell.h"
#include "platform/windows/overlay_window.h"
#include "platform/windows/page.h"
#include "platform/windows/process_restart.h"
#include "platform/windows/raw_input_win32.h"
#include "platform/windows/single_instance.h"
#include "platform/windows/win32_error.h"
#include "platform/windows/window_primitives.h"
#include "platform/windows/windows_updater.h"
#include "shell/config_folder.h"
#include "shell/log.h"
#include "shell/log_file.h"
#include "shell/main_queue.h"

namespace qv::windows_shell {
namespace {

constexpr wchar_t kQueueClass[] = L"QuenvaleRadioShell";
// lParam: a Job* that the window procedure runs and deletes.
constexpr UINT kRunJob = WM_APP + 1;

struct Job {
  std::function<void()> fn;
};

// Whether the program was started with "--quit": the installer's request that the running
// radio end before it replaces the program.
bool started_with_quit() {
  int count = 0;
  LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (args == nullptr) return false;
  bool found = false;
  // Starts at 1 because the first argument is the program's own name; the match is exact, so
  // "--QUIT" or "--quit=1" does not count.
  for (int i = 1; i < count; ++i) found = found || std::wstring_view(args[i]) == L"--quit";
  LocalFree(args);
  return found;
}

class WindowsBuilder final : public shell::Builder {
 public:
  void add_plugin(shell::Plugin) override {}
  shell::StateRegistry& states() override { return states_; }
  void set_command_handler(shell::CommandHandler handler) override {
    handler_ = std::move(handler);
  }
  void set_setup(shell::SetupHook hook) override { setup_ = std::move(hook); }
  void add_window_listener(shell::WindowEventListener listener) override {
    listeners_.push_back(std::move(listener));
  }
  void set_termination_handler(shell::TerminationHandler handler) override {
    on_termination_ = std::move(handler);
  }
  // False means that SingleInstance::claim gave back no instance, an error that the folder or the
  // claim failed. On true the instance is kept, since run() later listens through it.
  shell::Result<bool> claim_single_instance(std::string_view identifier) override {
    start_log_file(identifier);
    auto folder = shell::app_config_folder(identifier);
    if (!folder) return shell::error(folder.error());
    auto claimed = SingleInstance::claim(identifier, *folder);
    if (!claimed) return shell::error(claimed.error());
    if (!*claimed) return false;
    instance_ = std::move(*claimed);
    return true;
  }
  // The result tells whether this process was started to pass on the request, not whether anyone
  // was reached: with "--quit" it is true even when the folder or the request failed, and the
  // outcome goes to the log alone.
  bool ask_running_instance_to_quit(std::string_view identifier) override {
    if (!started_with_quit()) return false;
    start_log_file(identifier);
    auto folder = shell::app_config_folder(identifier);
    auto asked = folder ? SingleInstance::ask_to_quit(identifier, *folder)
                        : shell::Result<bool>(shell::error(folder.error()));
    if (!asked) {
      shell::log_line("[app] cannot ask the running radio to quit: " + asked.error());
    } else if (*asked) {
      shell::log_line("[app] asked the running radio to quit");
    } else {
      shell::log_line("[app] no radio of this user is running; nothing to quit");
    }
    return true;
  }
  void set_activation_handler(shell::ActivationHandler handler) override {
    on_activation_ = std::move(handler);
  }

  // Call it once: the handlers and listeners are moved out of the builder, while states_ is passed
  // by reference, so the builder must outlive the application object. A failed COM set-up or
  // start() comes back as a status; a later failure goes to shell::fatal.
  shell::Status run(shell::AppContext context) override {
    start_log_file(context.identifier);
    // Positions, sizes and the cursor in physical pixels on every display: the manifest's
    // awareness, which a call made here would come too late to set (the single-instance guard
    // has made its window already).
    check_display_scale_awareness();
    // The shell's calls (opening links, revealing a folder) and the web view run in the main
    // thread's single-threaded apartment.
    if (HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); FAILED(com)) {
      return shell::error("CoInitializeEx failed: " + hresult_text(com));
    }
    // A plain pointer with no delete: the object serves until end_process() ends the process, and
    // the lambdas below capture it.
    auto* app = new WindowsApp(std::move(context), states_, std::move(handler_),
                               std::move(listeners_), std::move(on_termination_));
    if (auto started = app->start(); !started) return started;
    if (auto created = app->create_windows(); !created) {
      shell::fatal("Failed to setup app: " + created.error());
    }
    if (setup_) {
      if (auto done = setup_(*app); !done) {
        shell::fatal("Failed to setup app: error encountered during setup hook: " + done.error());
      }
    }
    app->show_configured_windows();
    // Asks that arrived since the claim waited in the instance window's queue.
    if (instance_) {
      // Listening starts last, so a request cannot reach the application before its windows and
      // set-up exist.
      instance_->listen([app, handler = on_activation_] { handler(*app); },
                        [app] { app->terminate_requested(); });
    }
    app->run_loop();
  }

 private:
  // Started without a standard error (from Explorer, the Start menu, the installer), the
  // program writes its log lines to the log file in its local folder. Nowhere to write means
  // nowhere to say so either: the lines are then lost, as before.
  void start_log_file(std::string_view identifier) {
    // Three entry points call this. The flag is set before the attempt, so a folder or file that
    // fails is not tried again.
    if (log_started_ || shell::has_standard_error()) return;
    log_started_ = true;
    if (auto folder = shell::app_local_folder(identifier)) {
      if (auto opened = shell::open_log_file(*folder / L"quenvale-radio.log")) {
        log_file_ = std::move(*opened);
      }
    }
  }

  bool log_started_ = false;
  std::unique_ptr<shell::LogFileInUse> log_file_;
  shell::StateRegistry states_;
  shell::CommandHandler handler_;
  shell::SetupHook setup_;
  std::vector<shell::WindowEventListener> listeners_;
  shell::TerminationHandler on_termination_;
  shell::ActivationHandler on_activation_;
  std::unique_ptr<SingleInstance> instance_;
};

}  // namespace

// main_thread_ is taken from the constructing thread, so the object must be made on the thread
// that will run the loop; each later is_main_thread() check rests on it.
WindowsApp::WindowsApp(shell::AppContext context, shell::StateRegistry& states,
                       shell::CommandHandler handler,
                       std::vector<shell::WindowEventListener> listeners,
                       shell::TerminationHandler on_termination)
    : context_(std::move(context)),
      states_(states),
      handler_(std::move(handler)),
      listeners_(std::move(listeners)),
      on_termination_(std::move(on_termination)),
      main_thread_(std::this_thread::get_id()) {}

// Defined here because the header only forward-declares the plugin types, and unique_ptr needs
// them complete to delete them.
WindowsApp::~WindowsApp() = default;

// The message window comes first because the shortcuts and the clipboard take its handle; process_
// and updater_ are both given the same installer_ member.
shell::Status WindowsApp::start() {
  HINSTANCE module = GetModuleHandleW(nullptr);
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = queue_proc;
  window_class.hInstance = module;
  window_class.lpszClassName = kQueueClass;
  if (RegisterClassW(&window_class) == 0) {
    return shell::error("RegisterClassW failed: " + last_error_text());
  }
  // `this` travels as the creation parameter, which queue_proc stores in the window at
  // WM_NCCREATE.
  queue_window_ =
      CreateWindowExW(0, kQueueClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, module, this);
  if (queue_window_ == nullptr) return shell::error("CreateWindowExW failed: " + last_error_text());
  tray_ = std::make_unique<NotifyTray>(*this);
  shortcuts_ = std::make_unique<HotkeyShortcuts>(*this, queue_window_);
  raw_input_ = std::make_unique<Win32RawInput>();
  autostart_ = std::make_unique<RunKeyAutostart>(context_.product_name);
  clipboard_ = std::make_unique<Win32Clipboard>(*this, queue_window_);
  opener_ = std::make_unique<ShellOpener>(*this);
  process_ =
      std::make_unique<ProcessRestart>(*this, installer_, [this](int code) { end_process(code); });
  updater_ = make_updater(context_, installer_);
  return {};
}

LRESULT CALLBACK WindowsApp::queue_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  // Null for a message that comes before WM_NCCREATE; kRunJob does not need it, as a job carries
  // its own captures.
  auto* app = reinterpret_cast<WindowsApp*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (message == kRunJob) {
    std::unique_ptr<Job> job(reinterpret_cast<Job*>(lparam));
    job->fn();
    return 0;
  }
  // shortcuts_ is tested too because the window exists before start() creates it.
  if (message == WM_HOTKEY && app != nullptr && app->shortcuts_) {
    app->shortcuts_->on_hotkey(static_cast<int>(wparam));
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// The page is made after the window because it needs the window's handle, and is then handed to
// the window, from where emit_to() fetches it.
shell::Status WindowsApp::create_windows() {
  auto window = OverlayWindow::create(
      *this, context_.window,
      [this](shell::Window& w, shell::WindowEvent& e) { dispatch_window_event(w, e); });
  if (!window) return shell::error(window.error());
  window_ = std::move(*window);
  window_->on_end_session([this] { terminate_requested(); });
  auto page = create_page(*this, context_, handler_, context_.window.label, window_->hwnd());
  if (!page) return shell::error(page.error());
  window_->attach_page(std::move(*page));
  return {};
}

void WindowsApp::show_configured_windows() {
  if (window_ && context_.window.visible) (void)window_->show();
}

void WindowsApp::terminate_requested() {
  if (on_termination_) {
    on_termination_(*this);
  } else {
    exit(0);
  }
}

void WindowsApp::run_loop() {
  loop_running_ = true;
  MSG message;
  // GetMessageW gives 0 for WM_QUIT and -1 on error, so `> 0` ends the loop in both cases instead
  // of dispatching a message that was not filled in.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  loop_running_ = false;
  end_process(exit_code_.load());
}

void WindowsApp::end_process(int code) {
  // No icon of an ended program is left in the notification area.
  if (tray_) tray_->remove_icons();
  // _Exit runs no destructors or atexit functions and need not flush open streams, so buffered
  // output is written out first.
  std::fflush(nullptr);
  std::_Exit(code);
}

shell::WindowPtr WindowsApp::get_window(std::string_view label) {
  if (window_ && window_->label() == label) return window_;
  return nullptr;
}

// There is at most one window, so a broadcast is emit_to() with that window's label; with no
// window it succeeds and does nothing.
shell::Status WindowsApp::emit(std::string_view event, std::string_view payload_json) {
  if (!window_) return {};
  return emit_to(window_->label(), event, payload_json);
}

shell::Status WindowsApp::emit_to(std::string_view window_label, std::string_view event,
                                  std::string_view payload_json) {
  if (!window_ || window_->label() != window_label) return {};
  // The page is attached before any thread but the main one exists, and never changes.
  if (window_->page() == nullptr) return shell::error(kWebViewUnavailable);
  // The views may point at text the caller frees before the main thread runs the job, so both are
  // copied into it.
  return post_main([this, event = std::string(event), payload = std::string(payload_json)] {
    window_->page()->emit(event, payload);
  });
}

bool WindowsApp::is_main_thread() const {
  return std::this_thread::get_id() == main_thread_;
}

// On the main thread the job runs before this returns, ahead of jobs still queued from other
// threads. From another thread, success means only that it was queued, not that it has run.
shell::Status WindowsApp::post_main(std::function<void()> job) {
  if (is_main_thread()) {
    job();
    return {};
  }
  if (exiting_) return shell::error("the event loop has ended");
  auto* queued = new Job{std::move(job)};
  if (!PostMessageW(queue_window_, kRunJob, 0, reinterpret_cast<LPARAM>(queued))) {
    // Read before the delete, which could change the thread's last error.
    std::string why = last_error_text();
    delete queued;
    return shell::error("the main thread's queue cannot be reached: " + why);
  }
  return {};
}

shell::Status WindowsApp::run_main_and_wait(std::function<void()> job) {
  return shell::post_main_and_wait(*this, std::move(job));
}

shell::Status WindowsApp::spawn_blocking(std::function<void()> job) {
  return shell::spawn_blocking_worker(std::move(job));
}

// With the loop running, exit(3) on a worker stores 3 and queues the job; the main thread posts
// WM_QUIT, and run_loop() calls end_process(3). When the job cannot be queued, or no loop is
// running to receive WM_QUIT, the process ends directly on the calling thread.
void WindowsApp::exit(int code) {
  exit_code_ = code;
  auto queued = post_main([this] {
    // Set before the quit message, so that post_main() turns away other threads' jobs which the
    // ending loop might not run.
    exiting_ = true;
    PostQuitMessage(exit_code_.load());
  });
  if (!queued || !loop_running_) end_process(code);
}

shell::Result<std::filesystem::path> WindowsApp::config_dir() {
  return shell::app_config_folder(context_.identifier);
}

void WindowsApp::dispatch_window_event(shell::Window& window, shell::WindowEvent& event) {
  // Listeners run in the order they were added and share one event by reference, so a change made
  // by one is seen by the next.
  for (auto& listener : listeners_) listener(window, event);
}

shell::Result<shell::MenuItemPtr> WindowsApp::create_menu_item(std::string id, std::string text) {
  return tray_->create_item(std::move(id), std::move(text), shell::MenuItem::Kind::item, false);
}

shell::Result<shell::MenuItemPtr> WindowsApp::create_check_menu_item(std::string id,
                                                                     std::string text,
                                                                     bool checked) {
  return tray_->create_item(std::move(id), std::move(text), shell::MenuItem::Kind::check, checked);
}

shell::Result<shell::MenuItemPtr> WindowsApp::create_separator() {
  return tray_->create_item("", "", shell::MenuItem::Kind::separator, false);
}

shell::Result<shell::MenuPtr> WindowsApp::create_menu(std::vector<shell::MenuItemPtr> items) {
  return tray_->create_menu(std::move(items));
}

shell::Result<shell::TrayIconPtr> WindowsApp::create_tray(shell::TrayConfig config) {
  return tray_->create_tray(std::move(config));
}

shell::TrayIconPtr WindowsApp::tray_by_id(std::string_view id) {
  return tray_->find(id);
}

// This and the accessors below dereference pointers set by start(), as the menu and tray methods
// above do with tray_, so start() must have succeeded first.
shell::GlobalShortcuts& WindowsApp::global_shortcuts() {
  return *shortcuts_;
}
shell::Autostart& WindowsApp::autostart() {
  return *autostart_;
}
shell::Clipboard& WindowsApp::clipboard() {
  return *clipboard_;
}
shell::Opener& WindowsApp::opener() {
  return *opener_;
}
shell::Updater& WindowsApp::updater() {
  return *updater_;
}
shell::Process& WindowsApp::process() {
  return *process_;
}
shell::RawInputSource& WindowsApp::raw_input() {
  return *raw_input_;
}

shell::Result<shell::Position> WindowsApp::cursor_position() {
  // The namespace is spelled out because the bare name would find this member function and call
  // itself.
  return windows_shell::cursor_position();
}

shell::Result<bool> WindowsApp::is_topmost(shell::NativeHandle handle) {
  return windows_shell::is_topmost(handle);
}

shell::Status WindowsApp::raise_topmost(shell::NativeHandle handle) {
  // A call from another thread is refused, not posted; the caller must bring itself to the main
  // thread, for example with run_main_and_wait().
  if (!is_main_thread()) return shell::error("raise_topmost must run on the main thread");
  return windows_shell::raise_topmost(handle);
}

}  // namespace qv::windows_shell

namespace qv::shell {

std::unique_ptr<Builder> make_builder() {
  return std::make_unique<windows_shell::WindowsBuilder>();
}

}  // namespace qv::shell
