#include "platform/linux/linux_app.h"

#include "platform/linux/x11.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>

#include "platform/linux/autostart_xdg.h"
#include "platform/linux/clipboard_gtk.h"
#include "platform/linux/indicator_tray.h"
#include "platform/linux/opener_gio.h"
#include "platform/linux/overlay_window.h"
#include "platform/linux/process_control.h"
#include "platform/linux/script_bridge.h"
#include "platform/linux/signed_updater.h"
#include "platform/linux/web_view.h"
#include "platform/linux/x11_primitives.h"
#include "platform/linux/x11_raw_input.h"
#include "platform/linux/x11_shortcuts.h"
#include "shell/log.h"
#include "shell/thread.h"

namespace qv::linux_shell {
namespace {

struct Job {
  std::function<void()> fn;
};

gboolean run_job(gpointer data) {
  static_cast<Job*>(data)->fn();
  return G_SOURCE_REMOVE;
}

void delete_job(gpointer data) {
  delete static_cast<Job*>(data);
}

ShellOptions parse_options(const std::vector<std::string>& args) {
  ShellOptions options;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--trust-loopback-cert" && i + 1 < args.size()) {
      options.trust_loopback_cert = args[++i];
    } else if (args[i].starts_with("--trust-loopback-cert=")) {
      options.trust_loopback_cert = args[i].substr(args[i].find('=') + 1);
    }
  }
  return options;
}

class LinuxBuilder final : public shell::Builder {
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

  shell::Status run(shell::AppContext context) override {
    // WebKit and the host's own X connections are used from several threads.
    XInitThreads();
    if (!gtk_init_check(nullptr, nullptr)) {
      return shell::error("cannot open the display (is DISPLAY set?)");
    }
    auto* app = new LinuxApp(std::move(context), parse_options(own_command_line()), states_,
                             std::move(handler_), std::move(listeners_));
    if (auto created = app->create_windows(); !created) {
      shell::fatal("Failed to setup app: " + created.error());
    }
    if (setup_) {
      if (auto done = setup_(*app); !done) {
        shell::fatal("Failed to setup app: error encountered during setup hook: " + done.error());
      }
    }
    app->run_loop();
  }

 private:
  shell::StateRegistry states_;
  shell::CommandHandler handler_;
  shell::SetupHook setup_;
  std::vector<shell::WindowEventListener> listeners_;
};

}  // namespace

std::filesystem::path xdg_home(const char* variable, const char* fallback_under_home) {
  if (const char* v = std::getenv(variable); v != nullptr && v[0] == '/') return v;
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') return {};
  return std::filesystem::path(home) / fallback_under_home;
}

std::vector<std::string> own_command_line() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

LinuxApp::LinuxApp(shell::AppContext context, ShellOptions options, shell::StateRegistry& states,
                   shell::CommandHandler handler, std::vector<shell::WindowEventListener> listeners)
    : context_(std::move(context)),
      options_(std::move(options)),
      states_(states),
      handler_(std::move(handler)),
      listeners_(std::move(listeners)),
      main_thread_(std::this_thread::get_id()),
      tray_(std::make_unique<IndicatorTray>(*this)),
      shortcuts_(std::make_unique<X11Shortcuts>(*this)),
      raw_input_(std::make_unique<X11RawInput>()),
      primitives_(std::make_unique<X11Primitives>()),
      autostart_(std::make_unique<XdgAutostart>(context_.identifier)),
      clipboard_(std::make_unique<GtkClipboard>(*this)),
      opener_(std::make_unique<GioOpener>(*this)),
      process_(std::make_unique<ProcessControl>(*this)),
      updater_(std::make_unique<SignedUpdater>(context_, options_)) {}

LinuxApp::~LinuxApp() = default;

shell::Status LinuxApp::create_windows() {
  auto window = OverlayWindow::create(*this, context_.window);
  if (!window) return shell::error(window.error());
  window_ = std::move(*window);
  return {};
}

void LinuxApp::run_loop() {
  loop_running_ = true;
  gtk_main();
  loop_running_ = false;
  std::fflush(nullptr);
  std::_Exit(exit_code_.load());
}

shell::WindowPtr LinuxApp::get_window(std::string_view label) {
  if (window_ && window_->label() == label) return window_;
  return nullptr;
}

shell::Status LinuxApp::emit(std::string_view event, std::string_view payload_json) {
  if (!window_) return {};
  return emit_to(window_->label(), event, payload_json);
}

shell::Status LinuxApp::emit_to(std::string_view window_label, std::string_view event,
                                std::string_view payload_json) {
  if (!window_ || window_->label() != window_label) return {};
  return post_main([this, event = std::string(event), payload = std::string(payload_json)] {
    window_->page().bridge().emit(event, payload);
  });
}

bool LinuxApp::is_main_thread() const {
  return std::this_thread::get_id() == main_thread_;
}

shell::Status LinuxApp::post_main(std::function<void()> job) {
  if (is_main_thread()) {
    job();
    return {};
  }
  if (exiting_) return shell::error("the event loop has ended");
  g_idle_add_full(G_PRIORITY_DEFAULT, run_job, new Job{std::move(job)}, delete_job);
  return {};
}

shell::Status LinuxApp::run_main_and_wait(std::function<void()> job) {
  if (is_main_thread()) {
    job();
    return {};
  }
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> ran = done->get_future();
  auto queued = post_main([job = std::move(job), done] {
    job();
    done->set_value();
  });
  if (!queued) return queued;
  ran.wait();
  return {};
}

shell::Status LinuxApp::spawn_blocking(std::function<void()> job) {
  auto worker = shell::spawn_named_thread("shell-blocking", std::move(job));
  if (!worker) return shell::error(worker.error());
  worker->detach();
  return {};
}

void LinuxApp::exit(int code) {
  exit_code_ = code;
  auto queued = post_main([this] {
    exiting_ = true;
    gtk_main_quit();
  });
  if (!queued || !loop_running_) {
    std::fflush(nullptr);
    std::_Exit(code);
  }
}

shell::Result<std::filesystem::path> LinuxApp::config_dir() {
  std::filesystem::path base = xdg_home("XDG_CONFIG_HOME", ".config");
  if (base.empty()) return shell::error("neither XDG_CONFIG_HOME nor HOME is set");
  return base / context_.identifier;
}

void LinuxApp::dispatch_window_event(shell::Window& window, shell::WindowEvent& event) {
  for (auto& listener : listeners_) listener(window, event);
}

shell::Result<shell::MenuItemPtr> LinuxApp::create_menu_item(std::string id, std::string text) {
  return tray_->create_item(std::move(id), std::move(text), shell::MenuItem::Kind::item, false);
}

shell::Result<shell::MenuItemPtr> LinuxApp::create_check_menu_item(std::string id, std::string text,
                                                                   bool checked) {
  return tray_->create_item(std::move(id), std::move(text), shell::MenuItem::Kind::check, checked);
}

shell::Result<shell::MenuItemPtr> LinuxApp::create_separator() {
  return tray_->create_item("", "", shell::MenuItem::Kind::separator, false);
}

shell::Result<shell::MenuPtr> LinuxApp::create_menu(std::vector<shell::MenuItemPtr> items) {
  return tray_->create_menu(std::move(items));
}

shell::Result<shell::TrayIconPtr> LinuxApp::create_tray(shell::TrayConfig config) {
  return tray_->create_tray(std::move(config));
}

shell::TrayIconPtr LinuxApp::tray_by_id(std::string_view id) {
  return tray_->find(id);
}

shell::GlobalShortcuts& LinuxApp::global_shortcuts() {
  return *shortcuts_;
}
shell::Autostart& LinuxApp::autostart() {
  return *autostart_;
}
shell::Clipboard& LinuxApp::clipboard() {
  return *clipboard_;
}
shell::Opener& LinuxApp::opener() {
  return *opener_;
}
shell::Updater& LinuxApp::updater() {
  return *updater_;
}
shell::Process& LinuxApp::process() {
  return *process_;
}
shell::RawInputSource& LinuxApp::raw_input() {
  return *raw_input_;
}

shell::Result<shell::Position> LinuxApp::cursor_position() {
  return primitives_->cursor_position();
}

shell::Result<bool> LinuxApp::is_topmost(shell::NativeHandle handle) {
  return primitives_->is_topmost(handle);
}

shell::Status LinuxApp::raise_topmost(shell::NativeHandle handle) {
  if (!is_main_thread()) return shell::error("raise_topmost must run on the main thread");
  if (window_) {
    auto own = window_->native_handle();
    if (own && *own == handle) {
      window_->raise_above_others();
      return {};
    }
  }
  return primitives_->raise(handle);
}

}  // namespace qv::linux_shell

namespace qv::shell {

std::unique_ptr<Builder> make_builder() {
  return std::make_unique<linux_shell::LinuxBuilder>();
}

}  // namespace qv::shell
