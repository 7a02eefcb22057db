/*
 * Runs the whole Linux application, from the builder that collects handlers to the end of the
 * process. The builder's run prepares GTK, hands what it collected to a LinuxApp, creates the
 * window, calls the setup hook, shows the window and enters the main loop. Other threads reach the
 * loop through post_main, and events for the page take that way too. The application shares the
 * builder's state registry by reference, so the builder has to outlive it. Once started, the
 * program ends inside run_loop or exit and not by returning from run.
 */
#include "platform/linux/linux_app.h"

#include "platform/linux/x11.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "platform/linux/autostart_xdg.h"
#include "platform/linux/clipboard_gtk.h"
#include "platform/linux/indicator_tray.h"
#include "platform/linux/linux_updater.h"
#include "platform/linux/opener_gio.h"
#include "platform/linux/overlay_window.h"
#include "platform/linux/process_control.h"
#include "platform/linux/record_stream_watch.h"
#include "platform/linux/script_bridge.h"
#include "platform/linux/single_instance.h"
#include "platform/linux/web_view.h"
#include "platform/linux/x11_primitives.h"
#include "platform/linux/x11_raw_input.h"
#include "platform/linux/x11_shortcuts.h"
#include "shell/log.h"
#include "shell/main_queue.h"

namespace qv::linux_shell {
namespace {

// Owned by the GLib source from the moment it is queued; delete_job releases it.
struct Job {
  std::function<void()> fn;
};

// One call per job: the return value takes the source off the loop.
gboolean run_job(gpointer data) {
  static_cast<Job*>(data)->fn();
  return G_SOURCE_REMOVE;
}

// GLib calls this whenever the source goes away, run or not, so a job's captures are released
// either way.
void delete_job(gpointer data) {
  delete static_cast<Job*>(data);
}

// X errors of the backend's own X connections (pointer, topmost checks, raw input, shortcuts)
// are answers about windows that went away in the meantime; Xlib's default handler would end
// the process for them. Errors of GDK's connection go on to GDK's handler.
XErrorHandler g_gdk_error_handler = nullptr;

// Before GDK has a default display, or when it is not an X11 one, no connection can be GDK's and
// the error is dropped.
int on_x_error(Display* display, XErrorEvent* event) {
  GdkDisplay* gdk = gdk_display_get_default();
  if (gdk != nullptr && GDK_IS_X11_DISPLAY(gdk) && display == GDK_DISPLAY_XDISPLAY(gdk)) {
    return g_gdk_error_handler != nullptr ? g_gdk_error_handler(display, event) : 0;
  }
  return 0;
}

class LinuxBuilder final : public shell::Builder {
 public:
  // The plugin is dropped: the services come from LinuxApp's constructor and need no registration.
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
  // Has three outcomes: an error when the folder or the claim fails, false when the claim succeeds
  // but yields no instance, and true when this process now holds it. The instance stays in the
  // builder so that the claim lasts as long as the program.
  shell::Result<bool> claim_single_instance(std::string_view identifier) override {
    auto folder = config_folder(identifier);
    if (!folder) return shell::error(folder.error());
    auto claimed = SingleInstance::claim(identifier, *folder);
    if (!claimed) return shell::error(claimed.error());
    if (!*claimed) return false;
    instance_ = std::move(*claimed);
    return true;
  }
  void set_activation_handler(shell::ActivationHandler handler) override {
    on_activation_ = std::move(handler);
  }

  // Can be used once, since the handlers and listeners are moved into the application. It returns
  // only when the display cannot be opened; otherwise run_loop ends the process, which is also why
  // the application is never deleted and raw pointers to it stay valid.
  shell::Status run(shell::AppContext context) override {
    // Precedes GTK's start because child processes inherit the environment and setenv must not
    // race with threads reading it. XInitThreads likewise has to come before any other Xlib call,
    // including those GTK makes.
    set_web_view_variables();
    // WebKit and the host's own X connections are used from several threads.
    XInitThreads();
    if (!gtk_init_check(nullptr, nullptr)) {
      return shell::error("cannot open the display (is DISPLAY set?)");
    }
    // GDK sets its own handler while starting. Installing this one earlier would let GDK replace
    // it and leave nothing to pass errors on to.
    g_gdk_error_handler = XSetErrorHandler(on_x_error);
    auto* app =
        new LinuxApp(std::move(context), parse_options(own_command_line()), states_,
                     std::move(handler_), std::move(listeners_), std::move(on_termination_));
    if (auto created = app->create_windows(); !created) {
      shell::fatal("Failed to setup app: " + created.error());
    }
    // The hook runs with the window created but not yet shown by this code, so it can finish its
    // work before the user sees anything.
    if (setup_) {
      if (auto done = setup_(*app); !done) {
        shell::fatal("Failed to setup app: error encountered during setup hook: " + done.error());
      }
    }
    app->show_configured_windows();
    // Asks that arrived since the claim waited on the socket; they are answered from here on.
    if (instance_ && on_activation_) {
      instance_->listen([app, handler = on_activation_] { handler(*app); });
    }
    app->run_loop();
  }

 private:
  // LinuxApp keeps a reference to this registry, not a copy.
  shell::StateRegistry states_;
  shell::CommandHandler handler_;
  shell::SetupHook setup_;
  std::vector<shell::WindowEventListener> listeners_;
  shell::TerminationHandler on_termination_;
  shell::ActivationHandler on_activation_;
  std::unique_ptr<SingleInstance> instance_;
};

}  // namespace

// The parameters are moved from, so the services read the members context_ and options_. Members
// are initialised in the order of their declaration, so those two must be declared ahead of the
// services that use them. The constructing thread is recorded as the main thread and must be the
// one that later runs the loop.
LinuxApp::LinuxApp(shell::AppContext context, ShellOptions options, shell::StateRegistry& states,
                   shell::CommandHandler handler, std::vector<shell::WindowEventListener> listeners,
                   shell::TerminationHandler on_termination)
    : context_(std::move(context)),
      options_(std::move(options)),
      states_(states),
      handler_(std::move(handler)),
      listeners_(std::move(listeners)),
      on_termination_(std::move(on_termination)),
      main_thread_(std::this_thread::get_id()),
      tray_(std::make_unique<IndicatorTray>(*this)),
      shortcuts_(std::make_unique<X11Shortcuts>(*this)),
      raw_input_(std::make_unique<X11RawInput>()),
      primitives_(std::make_unique<X11Primitives>()),
      autostart_(std::make_unique<XdgAutostart>(context_.identifier)),
      clipboard_(std::make_unique<GtkClipboard>(*this)),
      opener_(std::make_unique<GioOpener>(*this)),
      process_(std::make_unique<ProcessControl>(*this)),
      updater_(make_updater(context_, options_)) {}

LinuxApp::~LinuxApp() = default;

// The page is made first and moved into the window, which owns it from then on. window_ is set
// only when both succeeded.
shell::Status LinuxApp::create_windows() {
  auto page = PageView::create(*this, context_, options_, handler_, context_.window.label);
  if (!page) return shell::error(page.error());
  auto window = OverlayWindow::create(
      *this, context_.window, std::move(*page),
      [this](shell::Window& w, shell::WindowEvent& e) { dispatch_window_event(w, e); });
  if (!window) return shell::error(window.error());
  window_ = std::move(*window);
  record_streams_ = RecordStreamWatch::start(*this);
  return {};
}

void LinuxApp::show_configured_windows() {
  if (window_ && context_.window.visible) (void)window_->show();
}

// Called from the main loop and not in signal context, so handlers may allocate or use GTK.
// Without a termination handler the program exits with code 0.
gboolean LinuxApp::on_termination_signal(gpointer self) {
  auto* app = static_cast<LinuxApp*>(self);
  if (app->on_termination_) {
    app->on_termination_(*app);
  } else {
    app->exit(0);
  }
  return G_SOURCE_CONTINUE;
}

void LinuxApp::run_loop() {
  // The interrupt and terminate signals end the program as the player's Quit does. A process
  // started in the background by a script has the interrupt signal ignored: the handler
  // installed here replaces that too.
  g_unix_signal_add(SIGINT, on_termination_signal, this);
  g_unix_signal_add(SIGTERM, on_termination_signal, this);
  // exit reads this flag to decide whether the loop will end the process or whether it has to do
  // so itself.
  loop_running_ = true;
  gtk_main();
  loop_running_ = false;
  // _Exit runs no destructors or exit handlers and need not flush the C streams, so buffered
  // output is written out first.
  std::fflush(nullptr);
  std::_Exit(exit_code_.load());
}

shell::WindowPtr LinuxApp::get_window(std::string_view label) {
  if (window_ && window_->label() == label) return window_;
  return nullptr;
}

// Without a window the event is dropped and the call still succeeds; the same holds in emit_to for
// a label that does not match.
shell::Status LinuxApp::emit(std::string_view event, std::string_view payload_json) {
  if (!window_) return {};
  return emit_to(window_->label(), event, payload_json);
}

shell::Status LinuxApp::emit_to(std::string_view window_label, std::string_view event,
                                std::string_view payload_json) {
  if (!window_ || window_->label() != window_label) return {};
  // The views are copied into strings because the job may run after the caller's text is gone.
  return post_main([this, event = std::string(event), payload = std::string(payload_json)] {
    window_->page().bridge().emit(event, payload);
  });
}

bool LinuxApp::is_main_thread() const {
  return std::this_thread::get_id() == main_thread_;
}

// On the main thread the job runs before this returns and so overtakes jobs other threads have
// already queued. From other threads it is queued and success means only that. After the quit has
// begun such a job is refused, since no loop would run it.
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
  return shell::post_main_and_wait(*this, std::move(job));
}

shell::Status LinuxApp::spawn_blocking(std::function<void()> job) {
  return shell::spawn_blocking_worker(std::move(job));
}

// The code is stored before the quit is posted, so run_loop finds it when gtk_main returns. If the
// loop is not running, or no longer takes jobs, the process ends right here and the call does not
// return. Otherwise it does return, and the caller must expect to go on for a while.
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
  return config_folder(context_.identifier);
}

// Listeners are called in the order they were added and share one mutable event, so a later one
// sees what an earlier one changed. None can stop the others from being called.
void LinuxApp::dispatch_window_event(shell::Window& window, shell::WindowEvent& event) {
  for (auto& listener : listeners_) listener(window, event);
}

// The last argument is the checked state, which only check items take from the caller.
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

// This and the accessors below return objects made in the constructor, so they can be used from
// the setup hook on.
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

// The overlay is raised through its own window object, other windows through the X11 primitives.
// If the overlay has no native handle yet, the comparison is skipped and the primitives take the
// call.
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
