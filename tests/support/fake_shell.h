// An in-memory shell for host tests: records what was asked, can be told to fail each
// operation, and lets a test deliver window events, tray clicks, shortcut presses, raw input
// and command calls.
//
// Failures: `fail(op, text)` makes the operation `op` return the error `text` until
// `succeed(op)`. Operation names:
//   window.show window.hide window.is_visible window.outer_position window.set_outer_position
//   window.outer_size window.inner_size window.scale_factor window.available_monitors
//   window.primary_monitor window.current_monitor window.set_always_on_top
//   window.set_ignore_cursor_events window.set_input_shape window.native_handle
//   window.start_dragging
//   window.post_to_webview
//   webview.add_permission_handler webview.clear_site_permissions
//   emit emit_to main_queue spawn_blocking config_dir
//   menu.create_item menu.create_check_item menu.create_separator menu.create tray.create
//   menu.set_checked tray.set_tooltip
//   shortcut.register shortcut.unregister autostart.query autostart.enable autostart.disable
//   clipboard.write opener.open_url opener.reveal opener.open_path updater.check
//   updater.install cursor_position is_topmost raise_topmost raw_input.open
//
// Threads: the thread that constructs the FakeApp is its main thread. Jobs posted from other
// threads wait in a queue until the test drains it with `run_pending` (or `pump_main_until`).
// All recorded state is guarded by one mutex; read it through the accessors.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "shell/app.h"

namespace qv::testing {

using namespace qv::shell;

class FakeApp;

struct EmittedEvent {
  std::string target;  // empty: to every listener; else the window label
  std::string event;
  std::string payload;
  bool operator==(const EmittedEvent&) const = default;
};

// What the fake window currently is. Change it through FakeApp::with_window.
struct FakeWindowState {
  bool visible = true;
  Position position{100, 100};
  Size outer_size{240, 660};
  Size inner_size{240, 660};
  double scale_factor = 1.0;
  bool always_on_top = false;
  bool ignore_cursor_events = false;
  // Whether the window shapes its input (set before the host runs), and the shape it was given.
  bool shapes_input = false;
  std::optional<std::vector<Rect>> input_shape;
  NativeHandle handle = 0x4242;
  std::vector<Monitor> monitors{Monitor{{0, 0}, {1920, 1040}, 1.0}};
  std::optional<Monitor> primary = Monitor{{0, 0}, {1920, 1040}, 1.0};
  std::optional<Monitor> current = Monitor{{0, 0}, {1920, 1040}, 1.0};
};

// A permission request as a page would raise it.
class FakePermissionRequest : public PermissionRequest {
 public:
  explicit FakePermissionRequest(Result<PermissionKind> kind) : kind_(std::move(kind)) {}
  Result<PermissionKind> kind() override { return kind_; }
  Status allow() override {
    if (allow_error) return error(*allow_error);
    allowed = true;
    return {};
  }
  Status set_handled() override {
    if (handled_error) return error(*handled_error);
    handled = true;
    return {};
  }
  bool allowed = false;
  bool handled = false;
  std::optional<std::string> allow_error;
  std::optional<std::string> handled_error;

 private:
  Result<PermissionKind> kind_;
};

class FakeWebView : public WebView {
 public:
  explicit FakeWebView(FakeApp& app) : app_(app) {}
  Status add_permission_handler(std::function<void(PermissionRequest&)> handler) override;
  Status clear_site_permissions(std::function<void(Status)> done) override;

  // The handler installed by the host, if any.
  std::function<void(PermissionRequest&)> permission_handler;
  // The completion of the last clear request, if it has not been called.
  std::function<void(Status)> pending_clear;
  int clear_requests = 0;

 private:
  FakeApp& app_;
};

class FakeWindow : public Window {
 public:
  FakeWindow(FakeApp& app, std::string label, bool webview);
  std::string label() const override { return label_; }
  bool has_webview() const override { return webview_ != nullptr; }
  Status show() override;
  Status hide() override;
  Result<bool> is_visible() override;
  Result<Position> outer_position() override;
  Status set_outer_position(Position position) override;
  Result<Size> outer_size() override;
  Result<Size> inner_size() override;
  Result<double> scale_factor() override;
  Result<std::vector<Monitor>> available_monitors() override;
  Result<std::optional<Monitor>> primary_monitor() override;
  Result<std::optional<Monitor>> current_monitor() override;
  Status set_always_on_top(bool on_top) override;
  Status set_ignore_cursor_events(bool ignore) override;
  bool shapes_input() const override { return state.shapes_input; }
  Status set_input_shape(std::optional<std::vector<Rect>> parts) override;
  Result<NativeHandle> native_handle() override;
  Status start_dragging() override;
  Status post_to_webview(std::function<void(WebView&)> job) override;

  FakeWindowState state;
  FakeWebView* webview() { return webview_.get(); }
  // When set, the web view that post_to_webview hands to its jobs instead of the fake one: a
  // platform's real web view under test.
  WebView* platform_webview = nullptr;

 private:
  template <class T>
  Result<T> query(const char* op, T value);
  Status change(const char* op, const std::string& detail, std::function<void()> apply);

  FakeApp& app_;
  std::string label_;
  std::unique_ptr<FakeWebView> webview_;
};

class FakeMenuItem : public MenuItem {
 public:
  FakeMenuItem(FakeApp& app, Kind kind, std::string id, std::string text, bool checked)
      : app_(app), kind_(kind), id_(std::move(id)), text(std::move(text)), checked(checked) {}
  Kind kind() const override { return kind_; }
  std::string id() const override { return id_; }
  Status set_checked(bool value) override;

 private:
  FakeApp& app_;
  Kind kind_;
  std::string id_;

 public:
  std::string text;
  bool checked;
};

class FakeMenu : public Menu {
 public:
  std::vector<std::shared_ptr<FakeMenuItem>> items;
};

class FakeTray : public TrayIcon {
 public:
  FakeTray(FakeApp& app, TrayConfig config) : app_(app), config(std::move(config)) {}
  std::string id() const override { return config.id; }
  Status set_tooltip(std::string tooltip) override;

 private:
  FakeApp& app_;

 public:
  TrayConfig config;
};

class FakeShortcuts : public GlobalShortcuts {
 public:
  explicit FakeShortcuts(FakeApp& app) : app_(app) {}
  Status register_shortcut(const Shortcut& shortcut, ShortcutHandler handler) override;
  Status unregister_shortcut(const Shortcut& shortcut) override;

  // Combinations another program holds: registering them fails.
  std::set<uint32_t> held_elsewhere;
  std::map<uint32_t, std::pair<Shortcut, ShortcutHandler>> registered;

 private:
  FakeApp& app_;
};

class FakeAutostart : public Autostart {
 public:
  explicit FakeAutostart(FakeApp& app) : app_(app) {}
  Result<bool> is_enabled() override;
  Status enable() override;
  Status disable() override;
  bool enabled = false;

 private:
  FakeApp& app_;
};

class FakeClipboard : public Clipboard {
 public:
  explicit FakeClipboard(FakeApp& app) : app_(app) {}
  Status write_text(const std::string& text) override;
  std::optional<std::string> text;

 private:
  FakeApp& app_;
};

class FakeOpener : public Opener {
 public:
  explicit FakeOpener(FakeApp& app) : app_(app) {}
  void open_url(const std::string& url, std::function<void(Status)> done) override;
  Status reveal_item_in_dir(const std::filesystem::path& path) override;
  Status open_path(const std::filesystem::path& path) override;
  std::vector<std::string> urls;
  std::vector<std::filesystem::path> revealed;
  std::vector<std::filesystem::path> opened;

 private:
  FakeApp& app_;
};

class FakeUpdater : public Updater {
 public:
  explicit FakeUpdater(FakeApp& app) : app_(app) {}
  Result<std::string> check() override;
  Status download_and_install() override;

 private:
  FakeApp& app_;
};

class FakeProcess : public Process {
 public:
  void restart() override { ++restarts; }
  int restarts = 0;
};

class FakeRawInput : public RawInputSource {
 public:
  explicit FakeRawInput(FakeApp& app) : app_(app) {}
  Status run(RawInputSink& sink) override;
  void stop() override;
  // Hands records to a running `run` and waits until its sink has taken them. Returns false
  // when no run is active within the timeout.
  bool deliver(const RawKeyboard& record);
  bool deliver(const RawMouse& record);
  bool running();

 private:
  bool deliver_any(std::function<void(RawInputSink&)> job);
  FakeApp& app_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void(RawInputSink&)>> queue_;
  bool running_ = false;
  bool stopped_ = false;
  uint64_t taken_ = 0;
  uint64_t given_ = 0;
};

class FakeApp : public App {
 public:
  FakeApp();
  ~FakeApp() override;

  // --- App ---
  // A context whose window is "main" until a builder's run hands the app its own.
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
  Result<std::filesystem::path> config_dir() override;
  StateRegistry& states() override { return *states_; }
  Result<MenuItemPtr> create_menu_item(std::string id, std::string text) override;
  Result<MenuItemPtr> create_check_menu_item(std::string id, std::string text,
                                             bool checked) override;
  Result<MenuItemPtr> create_separator() override;
  Result<MenuPtr> create_menu(std::vector<MenuItemPtr> items) override;
  Result<TrayIconPtr> create_tray(TrayConfig config) override;
  TrayIconPtr tray_by_id(std::string_view id) override;
  GlobalShortcuts& global_shortcuts() override { return shortcuts; }
  Autostart& autostart() override { return autostart_; }
  Clipboard& clipboard() override { return clipboard_; }
  Opener& opener() override { return opener_; }
  Updater& updater() override { return updater_; }
  Process& process() override { return process_; }
  Result<Position> cursor_position() override;
  Result<bool> is_topmost(NativeHandle handle) override;
  Status raise_topmost(NativeHandle handle) override;
  RawInputSource& raw_input() override { return raw; }

  // --- set-up of the fake ---
  // Adds a window (with a web view unless told otherwise); "main" exists from the start.
  std::shared_ptr<FakeWindow> add_window(const std::string& label, bool webview = true);
  void remove_window(const std::string& label);
  std::shared_ptr<FakeWindow> window(const std::string& label = "main");
  void set_config_dir(std::optional<std::filesystem::path> dir);
  void set_context(AppContext context) { context_ = std::move(context); }
  void set_cursor(Position position);
  void fail(const std::string& op, const std::string& text);
  void succeed(const std::string& op);
  // The injected error of `op`, if any; records the call `op` + detail.
  std::optional<std::string> check(const std::string& op, const std::string& detail = "");

  // --- what was asked ---
  std::vector<std::string> calls();
  size_t count_calls(const std::string& prefix);
  std::vector<EmittedEvent> events();
  std::vector<EmittedEvent> events_named(const std::string& name);
  void clear_records();
  std::optional<int> exit_code();
  std::string tooltip(const std::string& tray_id = "overlay-tray");
  std::shared_ptr<FakeMenuItem> menu_item(const std::string& item_id,
                                          const std::string& tray_id = "overlay-tray");
  // Whether the window with this handle was last made topmost (raise_topmost) and not lost.
  std::map<NativeHandle, bool> topmost;

  // --- delivering things to the host ---
  // Runs the jobs queued for the main thread; call it on the main thread.
  size_t run_pending();
  // Runs queued jobs until `done` holds or `timeout` passes; returns `done()`.
  bool pump_main_until(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Calls `handler` as the shell would for a page's command call and returns the answer
  // (JSON text or error text). Waits up to `timeout` for a late answer (pumping the main
  // queue); an unanswered call gives the error "no answer".
  Result<std::string> invoke(const CommandHandler& handler, const std::string& name,
                             const std::string& args_json,
                             std::optional<std::string> window_label = "main",
                             std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Delivers a window event to `listener` for the window `label`; returns the event (see
  // `close_prevented`).
  WindowEvent window_event(const WindowEventListener& listener, const std::string& label,
                           WindowEvent event);
  // Clicks a tray menu item as the player would: a check item's mark flips first, then the
  // tray's menu handler runs. Returns false when the tray does not exist.
  bool click_tray(const std::string& item_id, const std::string& tray_id = "overlay-tray");
  // Presses or releases a registered shortcut; returns false when it is not registered.
  bool press_shortcut(const Shortcut& shortcut, ShortcutState state = ShortcutState::pressed);

  FakeShortcuts shortcuts{*this};
  FakeRawInput raw{*this};
  FakeAutostart& autostart_state() { return autostart_; }
  FakeClipboard& clipboard_state() { return clipboard_; }
  FakeOpener& opener_state() { return opener_; }
  FakeProcess& process_state() { return process_; }

  // Guards all recorded state.
  std::recursive_mutex mutex;

 private:
  friend class FakeWindow;
  std::thread::id main_thread_;
  AppContext context_;
  // Destroyed first (threads the host started stop with their state).
  std::unique_ptr<StateRegistry> states_ = std::make_unique<StateRegistry>();
  std::map<std::string, std::shared_ptr<FakeWindow>> windows_;
  std::map<std::string, std::string> failures_;
  std::vector<std::string> calls_;
  std::vector<EmittedEvent> events_;
  std::optional<int> exit_code_;
  std::optional<std::filesystem::path> config_dir_;
  Position cursor_{0, 0};
  std::vector<std::shared_ptr<FakeTray>> trays_;
  FakeAutostart autostart_{*this};
  FakeClipboard clipboard_{*this};
  FakeOpener opener_{*this};
  FakeUpdater updater_{*this};
  FakeProcess process_;

  std::mutex queue_mutex_;
  std::condition_variable queue_cv_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> workers_;
};

// A builder that records what start-up gives it; `run` builds a FakeApp, calls the set-up
// hook on the calling thread and returns its status.
class FakeBuilder : public Builder {
 public:
  StateRegistry& states() override;
  void set_command_handler(CommandHandler handler) override { command_handler = handler; }
  void set_setup(SetupHook hook) override { setup = hook; }
  void add_window_listener(WindowEventListener listener) override {
    window_listeners.push_back(listener);
  }
  void set_termination_handler(TerminationHandler handler) override {
    termination_handler = handler;
  }
  Status run(AppContext context) override;
  Result<bool> claim_single_instance(std::string_view identifier) override {
    claimed_identifier = std::string(identifier);
    return claim_answer;
  }
  void set_activation_handler(ActivationHandler handler) override {
    activation_handler = std::move(handler);
  }

  // What `claim_single_instance` answers, and the identifier it was asked for.
  Result<bool> claim_answer = true;
  std::optional<std::string> claimed_identifier;
  ActivationHandler activation_handler;

  CommandHandler command_handler;
  SetupHook setup;
  std::vector<WindowEventListener> window_listeners;
  TerminationHandler termination_handler;
  std::optional<AppContext> context;
  std::unique_ptr<FakeApp> app = std::make_unique<FakeApp>();
};

// Collects log lines while alive (instead of standard error).
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<std::string> lines();
  size_t count(const std::string& line);

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Makes `link` a symbolic link to the file `target`; false when this system makes none (Wine
// reports success and makes nothing; Windows asks for a privilege or developer mode).
bool make_file_symlink(const std::filesystem::path& target, const std::filesystem::path& link);

// Removes the environment variable from the process's environment.
void unset_environment_variable(const char* name);

// A fresh temporary folder, removed (with all it holds) when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace qv::testing
