/*
 * Starts the program on Win32 and keeps it running on the main thread's message queue. The builder
 * opens the log, enters COM's apartment, then makes the application object and calls start(),
 * which creates a message-only window and the services, some of which need that window's handle.
 * Work for the main thread travels as a Job posted to this window, and queue_proc runs it when the
 * message is dispatched. create_windows then makes the overlay window first and its page second,
 * since the page is built on the window's handle.
 */
#include "platform/windows/app.h"

#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include "platform/windows/autostart.h"
#include "platform/windows/clipboard.h"
#include "platform/windows/display_scale.h"
#include "platform/windows/opener.h"
#include "platform/windows/overlay_window.h"
#include "platform/windows/page.h"
#include "platform/windows/primitives.h"
#include "platform/windows/process.h"
#include "platform/windows/raw_input.h"
#include "platform/windows/shortcuts.h"
#include "platform/windows/tray.h"
#include "platform/windows/updater.h"
#include "platform/windows/win32_error.h"
#include "shell/builder_base.h"
#include "shell/config_folder.h"
#include "shell/log.h"
#include "shell/log_file.h"

namespace qv::windows_shell {
namespace {

constexpr wchar_t kQueueClass[] = L"QuenvaleRadioShell";
// lParam: a Job* that the window procedure runs and deletes.
constexpr UINT kRunJob = WM_APP + 1;

// A message parameter has room for a pointer but not for a std::function, so the function travels
// on the heap inside this wrapper.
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
  // Entry 0 is the program itself. The comparison is exact: "--quit" matches, "--QUIT" and
  // "--quit=1" do not.
  for (int i = 1; i < count; ++i) found = found || std::wstring_view(args[i]) == L"--quit";
  LocalFree(args);
  return found;
}

// Several of the steps below may be the first to need the log, so each calls start_log_file and
// the first call does the work.
class WindowsBuilder final : public shell::BuilderBase {
 public:
  // The result tells whether this start was a quit request, not whether it succeeded: with
  // "--quit" it is true even when asking failed or no radio was running, and only the log tells
  // these apart.
  bool ask_running_instance_to_quit(std::string_view identifier) override {
    if (!started_with_quit()) return false;
    start_log_file(identifier);
    auto folder = shell::app_config_folder(identifier);
    // A folder error is wrapped in the same result type, so the one error branch below reports
    // both failures.
    auto asked = folder ? shell::ask_single_instance_to_quit(identifier, *folder)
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

 protected:
  shell::Result<shell::AppBase*> start_app(shell::AppParts parts) override {
    start_log_file(parts.context.identifier);
    // Positions, sizes and the cursor in physical pixels on every display: the manifest's
    // awareness, which a call made here would come too late to set (the single-instance guard
    // has made its window already).
    check_display_scale_awareness();
    // The shell's calls (opening links, revealing a folder) and the web view run in the main
    // thread's single-threaded apartment.
    if (HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); FAILED(com)) {
      // S_FALSE, for a thread that is already in such an apartment, is a success code and does not
      // come here; RPC_E_CHANGED_MODE, for a thread in the multithreaded apartment, does.
      return shell::error("CoInitializeEx failed: " + hresult_text(com));
    }
    auto* app = new WindowsApp(std::move(parts));
    if (auto started = app->start(); !started) return shell::error(started.error());
    return app;
  }
  shell::Result<std::filesystem::path> config_folder(std::string_view identifier) override {
    return shell::app_config_folder(identifier);
  }
  shell::Result<std::unique_ptr<shell::SingleInstance>> claim(
      std::string_view identifier, const std::filesystem::path& folder) override {
    return shell::claim_single_instance(identifier, folder);
  }
  void before_claim(std::string_view identifier) override { start_log_file(identifier); }

 private:
  // Started without a standard error (from Explorer, the Start menu, the installer), the
  // program writes its log lines to the log file in its local folder. Nowhere to write means
  // nowhere to say so either: the lines are then lost, as before.
  void start_log_file(std::string_view identifier) {
    if (log_started_ || shell::has_standard_error()) return;
    // Set before the attempt, so a folder or file that cannot be opened is not tried again by a
    // later step.
    log_started_ = true;
    if (auto folder = shell::app_local_folder(identifier)) {
      if (auto opened = shell::open_log_file(*folder / L"quenvale-radio.log")) {
        log_file_ = std::move(*opened);
      }
    }
  }

  bool log_started_ = false;
  // Held here so that the open log lasts as long as the builder; stays null when there is a
  // standard error or opening failed.
  std::unique_ptr<shell::LogFileInUse> log_file_;
};

}  // namespace

WindowsApp::WindowsApp(shell::AppParts parts) : AppBase(std::move(parts)) {}

WindowsApp::~WindowsApp() = default;

// Meant to run once: the class name can be registered only once per module, so a second call would
// fail at RegisterClassW.
shell::Status WindowsApp::start() {
  HINSTANCE module = GetModuleHandleW(nullptr);
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = queue_proc;
  window_class.hInstance = module;
  window_class.lpszClassName = kQueueClass;
  if (RegisterClassW(&window_class) == 0) {
    return shell::error("RegisterClassW failed: " + last_error_text());
  }
  // `this` goes along as the creation parameter, which queue_proc picks up in WM_NCCREATE.
  queue_window_ =
      CreateWindowExW(0, kQueueClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, module, this);
  if (queue_window_ == nullptr) return shell::error("CreateWindowExW failed: " + last_error_text());
  auto tray = std::make_unique<NotifyTray>(*this);
  // The raw pointer keeps the concrete type at hand for before_end once tray_ owns the object;
  // hotkeys_ does the same for queue_proc.
  notify_tray_ = tray.get();
  tray_ = std::move(tray);
  auto hotkeys = std::make_unique<HotkeyShortcuts>(*this, queue_window_);
  hotkeys_ = hotkeys.get();
  shortcuts_ = std::move(hotkeys);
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
  // Arrives while CreateWindowExW is still running, so the window knows its application before
  // start() goes on. The message still falls through to DefWindowProcW, whose result lets the
  // creation continue.
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* app = reinterpret_cast<WindowsApp*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (message == kRunJob) {
    // Ownership passes here from post_to_loop; the job is deleted when this scope ends, after fn
    // has run.
    std::unique_ptr<Job> job(reinterpret_cast<Job*>(lparam));
    job->fn();
    return 0;
  }
  // wparam is the identifier the hotkey was registered with. Until start() has set hotkeys_, the
  // message gets the default handling.
  if (message == WM_HOTKEY && app != nullptr && app->hotkeys_ != nullptr) {
    app->hotkeys_->on_hotkey(static_cast<int>(wparam));
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

shell::Status WindowsApp::create_windows() {
  auto window = OverlayWindow::create(
      *this, context_.window,
      [this](shell::Window& w, shell::WindowEvent& e) { dispatch_window_event(w, e); });
  if (!window) return shell::error(window.error());
  // Stored before the page is made, so a page that fails leaves window_ set, and page_bridge has
  // to allow for a window without a page.
  window_ = std::move(*window);
  window_->on_end_session([this] { terminate_requested(); });
  auto page = create_page(*this, context_, handler_, context_.window.label, window_->hwnd());
  if (!page) return shell::error(page.error());
  window_->attach_page(std::move(*page));
  return {};
}

shell::WindowPtr WindowsApp::window() const {
  return window_;
}

// Null while there is no window or the window has no page, so callers must check.
shell::PageBridge* WindowsApp::page_bridge() {
  Page* page = window_ ? window_->page() : nullptr;
  return page != nullptr ? &page->bridge() : nullptr;
}

void WindowsApp::run_event_loop() {
  MSG message;
  // GetMessageW gives 0 for WM_QUIT and -1 for an error; "> 0" ends the loop on both, where a
  // plain truth test would go on at -1. The null window takes in the messages of all this thread's
  // windows.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

void WindowsApp::quit_loop(int code) {
  // WM_QUIT goes to the calling thread's queue, so only a call on the main thread ends
  // run_event_loop. Messages already posted are handed out before it.
  PostQuitMessage(code);
}

void WindowsApp::before_end() {
  // Null when start() failed before the tray was made.
  if (notify_tray_ != nullptr) notify_tray_->remove_icons();
}

shell::Status WindowsApp::post_to_loop(std::function<void()> job) {
  auto* queued = new Job{std::move(job)};
  // Once posted, the job belongs to queue_proc and must not be touched here; only a failed post
  // leaves it to be deleted below.
  if (!PostMessageW(queue_window_, kRunJob, 0, reinterpret_cast<LPARAM>(queued))) {
    // Read before the delete, which could change the thread's last error.
    std::string why = last_error_text();
    delete queued;
    return shell::error("the main thread's queue cannot be reached: " + why);
  }
  return {};
}

shell::Result<std::filesystem::path> WindowsApp::config_dir() {
  return shell::app_config_folder(context_.identifier);
}

shell::Result<shell::Position> WindowsApp::cursor_position() {
  // The namespace is needed: a bare cursor_position() would name this member and call itself
  // without end. The same holds for the two methods below.
  return windows_shell::cursor_position();
}

shell::Result<bool> WindowsApp::is_topmost(shell::NativeHandle handle) {
  return windows_shell::is_topmost(handle);
}

shell::Status WindowsApp::raise_topmost(shell::NativeHandle handle) {
  // A call from another thread is refused, not passed on to the main thread; the two queries above
  // have no such check and run on the caller's thread.
  if (!is_main_thread()) return shell::error("raise_topmost must run on the main thread");
  return windows_shell::raise_topmost(handle);
}

}  // namespace qv::windows_shell

namespace qv::shell {

// Other code sees only the Builder interface; the concrete class is local to this file.
std::unique_ptr<Builder> make_builder() {
  return std::make_unique<windows_shell::WindowsBuilder>();
}

}  // namespace qv::shell
