/*
 * Starts GTK for the host and runs the application on its main loop. A builder's start_app
 * prepares the process and creates LinuxApp, whose constructor makes the services; create_windows
 * then builds the page, the window that takes it over, and the record stream watch. Work meant for
 * the loop comes in through post_to_loop as an idle source, and the loop runs from run_event_loop
 * until quit_loop. Until create_windows has succeeded, window and page_bridge give null.
 */
#include "platform/linux/app.h"

#include "platform/linux/x11.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>

#include "platform/linux/autostart.h"
#include "platform/linux/clipboard.h"
#include "platform/linux/environment.h"
#include "platform/linux/opener.h"
#include "platform/linux/overlay_window.h"
#include "platform/linux/primitives.h"
#include "platform/linux/process.h"
#include "platform/linux/raw_input.h"
#include "platform/linux/record_stream_watch.h"
#include "platform/linux/shortcuts.h"
#include "platform/linux/tray.h"
#include "platform/linux/updater.h"
#include "platform/linux/web_view.h"
#include "shell/builder_base.h"

namespace qv::linux_shell {
namespace {

// GLib hands a callback one untyped pointer, so the function travels in a heap object that the
// source owns.
struct Job {
  std::function<void()> fn;
};

// Removing the source after one call makes each job run once; continuing would repeat it on every
// turn of the loop.
gboolean run_job(gpointer data) {
  static_cast<Job*>(data)->fn();
  return G_SOURCE_REMOVE;
}

// Runs as the source's destroy notification, so the job is freed even when its source is dropped
// without having run.
void delete_job(gpointer data) {
  delete static_cast<Job*>(data);
}

// X errors of the backend's own X connections (pointer, topmost checks, raw input, shortcuts)
// are answers about windows that went away in the meantime; Xlib's default handler would end
// the process for them. Errors of GDK's connection go on to GDK's handler.
XErrorHandler g_gdk_error_handler = nullptr;

// Tells the connections apart by their Display pointer. Xlib ignores the value returned here, so
// the 0 only marks the error as dealt with.
int on_x_error(Display* display, XErrorEvent* event) {
  GdkDisplay* gdk = gdk_display_get_default();
  if (gdk != nullptr && GDK_IS_X11_DISPLAY(gdk) && display == GDK_DISPLAY_XDISPLAY(gdk)) {
    return g_gdk_error_handler != nullptr ? g_gdk_error_handler(display, event) : 0;
  }
  return 0;
}

class LinuxBuilder final : public shell::BuilderBase {
 protected:
  shell::Result<shell::AppBase*> start_app(shell::AppParts parts) override {
    // Must come before GTK starts: the web view's processes inherit this environment, and setenv
    // is not safe once other threads may be reading it.
    set_web_view_variables();
    // WebKit and the host's own X connections are used from several threads.
    XInitThreads();
    if (!gtk_init_check(nullptr, nullptr)) {
      return shell::error("cannot open the display (is DISPLAY set?)");
    }
    // Installed after GTK's start, so that the handler it replaces, kept for passing errors on, is
    // the one GDK set up while starting.
    g_gdk_error_handler = XSetErrorHandler(on_x_error);
    return new LinuxApp(std::move(parts));
  }
  shell::Result<std::filesystem::path> config_folder(std::string_view identifier) override {
    return linux_shell::config_folder(identifier);
  }
  shell::Result<std::unique_ptr<shell::SingleInstance>> claim(
      std::string_view identifier, const std::filesystem::path& folder) override {
    return shell::claim_single_instance(identifier, folder);
  }
};

}  // namespace

// The services read context_, which the base class has taken from parts; parts itself is moved
// from by the time the body runs.
LinuxApp::LinuxApp(shell::AppParts parts)
    : AppBase(std::move(parts)), primitives_(std::make_unique<X11Primitives>()) {
  tray_ = std::make_unique<IndicatorTray>(*this);
  shortcuts_ = std::make_unique<X11Shortcuts>(*this);
  raw_input_ = std::make_unique<X11RawInput>();
  autostart_ = std::make_unique<XdgAutostart>(context_.identifier);
  clipboard_ = std::make_unique<GtkClipboard>(*this);
  opener_ = std::make_unique<GioOpener>(*this);
  process_ = std::make_unique<ProcessControl>(*this);
  updater_ = make_updater(context_, shell::parse_shell_options(own_command_line()));
}

LinuxApp::~LinuxApp() = default;

// The page comes first because the window takes ownership of it. Either failure returns before
// window_ is set, so the application then still counts as having no window.
shell::Status LinuxApp::create_windows() {
  auto page = PageView::create(*this, context_, shell::parse_shell_options(own_command_line()),
                               handler_, context_.window.label);
  if (!page) return shell::error(page.error());
  auto window = OverlayWindow::create(
      *this, context_.window, std::move(*page),
      [this](shell::Window& w, shell::WindowEvent& e) { dispatch_window_event(w, e); });
  if (!window) return shell::error(window.error());
  window_ = std::move(*window);
  record_streams_ = RecordStreamWatch::start(*this);
  return {};
}

shell::WindowPtr LinuxApp::window() const {
  return window_;
}

shell::PageBridge* LinuxApp::page_bridge() {
  return window_ ? &window_->page().bridge() : nullptr;
}

// GLib calls this from the main loop, not inside the signal handler, so ordinary code may run
// here. The source stays installed, and a repeated signal is handled like the first.
gboolean LinuxApp::on_termination_signal(gpointer self) {
  static_cast<LinuxApp*>(self)->terminate_requested();
  return G_SOURCE_CONTINUE;
}

void LinuxApp::run_event_loop() {
  // The interrupt and terminate signals end the program as the player's Quit does. A process
  // started in the background by a script has the interrupt signal ignored: the handler
  // installed here replaces that too.
  g_unix_signal_add(SIGINT, on_termination_signal, this);
  g_unix_signal_add(SIGTERM, on_termination_signal, this);
  gtk_main();
}

void LinuxApp::quit_loop(int) {
  gtk_main_quit();
}

// Queues even when called on the main thread, so the job never runs inside this call. Default
// priority puts it ahead of ordinary idle work, which would otherwise hold it back while the loop
// is busy.
shell::Status LinuxApp::post_to_loop(std::function<void()> job) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_job, new Job{std::move(job)}, delete_job);
  return {};
}

shell::Result<std::filesystem::path> LinuxApp::config_dir() {
  return config_folder(context_.identifier);
}

shell::Result<shell::Position> LinuxApp::cursor_position() {
  return primitives_->cursor_position();
}

shell::Result<bool> LinuxApp::is_topmost(shell::NativeHandle handle) {
  return primitives_->is_topmost(handle);
}

shell::Status LinuxApp::raise_topmost(shell::NativeHandle handle) {
  // The check comes first because the window is a GTK object, which may only be touched on the
  // main thread.
  if (!is_main_thread()) return shell::error("raise_topmost must run on the main thread");
  if (window_) {
    auto own = window_->native_handle();
    // The overlay's own window is raised through its window object; a handle that differs, or an
    // overlay without one yet, goes through the X11 primitives.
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
