/*
 * Plays the desktop shell in memory, so that application code can run without real windows, trays
 * or plugins and a test can inspect what it did. Most calls pass through FakeApp::check, which
 * writes down the operation and returns the failure text a test has set for it, if there is one.
 * Recorded calls and fake state are guarded by the app's mutex, while jobs for the main thread
 * wait in a queue with its own lock until that thread pumps it. Raw input has a separate lock and
 * a blocking loop that tests feed from another thread. Log capture, links and temporary folders
 * round off the support code.
 */
#include "support/fake_shell.h"

#ifdef _WIN32
#include <windows.h>
#endif
#include <unistd.h>

#include <atomic>
#include <future>
#include <random>

#include "shell/log.h"

namespace qv::testing {

namespace {

// Keeps recorded calls readable, for example "window.set_always_on_top main true".
std::string bool_text(bool b) {
  return b ? "true" : "false";
}

}  // namespace

// ---------------------------------------------------------------- web view and window

Status FakeWebView::add_permission_handler(std::function<void(PermissionRequest&)> handler) {
  if (auto e = app_.check("webview.add_permission_handler")) return error(*e);
  std::lock_guard lock(app_.mutex);
  permission_handler = std::move(handler);
  return {};
}

// Does not call done. The callback waits in pending_clear until the test completes it, and a
// second request replaces the first one's callback while both are counted.
Status FakeWebView::clear_site_permissions(std::function<void(Status)> done) {
  if (auto e = app_.check("webview.clear_site_permissions")) return error(*e);
  std::lock_guard lock(app_.mutex);
  ++clear_requests;
  pending_clear = std::move(done);
  return {};
}

FakeWindow::FakeWindow(FakeApp& app, std::string label, bool webview)
    : app_(app),
      label_(std::move(label)),
      webview_(webview ? std::make_unique<FakeWebView>(app) : nullptr) {}

// Common path of the window getters: the caller reads the value, then check records the call and
// may replace the answer with a failure.
template <class T>
Result<T> FakeWindow::query(const char* op, T value) {
  if (auto e = app_.check(op, label_)) return error(*e);
  return value;
}

// Common path of the window setters. The recorded text is operation, label and detail, for example
// "window.hide main". On a set failure apply does not run, so the state stays as it was; otherwise
// apply runs with the app's mutex held.
Status FakeWindow::change(const char* op, const std::string& detail, std::function<void()> apply) {
  if (auto e = app_.check(op, label_ + (detail.empty() ? "" : " " + detail))) return error(*e);
  std::lock_guard lock(app_.mutex);
  apply();
  return {};
}

Status FakeWindow::show() {
  return change("window.show", "", [this] { state.visible = true; });
}
Status FakeWindow::hide() {
  return change("window.hide", "", [this] { state.visible = false; });
}
Result<bool> FakeWindow::is_visible() {
  // The lock covers reading the state for the argument. It is still held when query calls check,
  // which locks the same mutex, so that mutex must allow the same thread to lock it again. The
  // other getters work the same way.
  std::lock_guard lock(app_.mutex);
  return query("window.is_visible", state.visible);
}
Result<Position> FakeWindow::outer_position() {
  std::lock_guard lock(app_.mutex);
  return query("window.outer_position", state.position);
}
Status FakeWindow::set_outer_position(Position p) {
  return change("window.set_outer_position", std::to_string(p.x) + " " + std::to_string(p.y),
                [this, p] { state.position = p; });
}
Result<Size> FakeWindow::outer_size() {
  std::lock_guard lock(app_.mutex);
  return query("window.outer_size", state.outer_size);
}
Result<Size> FakeWindow::inner_size() {
  std::lock_guard lock(app_.mutex);
  return query("window.inner_size", state.inner_size);
}
Result<double> FakeWindow::scale_factor() {
  std::lock_guard lock(app_.mutex);
  return query("window.scale_factor", state.scale_factor);
}
Result<std::vector<Monitor>> FakeWindow::available_monitors() {
  std::lock_guard lock(app_.mutex);
  return query("window.available_monitors", state.monitors);
}
Result<std::optional<Monitor>> FakeWindow::primary_monitor() {
  std::lock_guard lock(app_.mutex);
  return query("window.primary_monitor", state.primary);
}
Result<std::optional<Monitor>> FakeWindow::current_monitor() {
  std::lock_guard lock(app_.mutex);
  return query("window.current_monitor", state.current);
}
Status FakeWindow::set_always_on_top(bool on_top) {
  return change("window.set_always_on_top", bool_text(on_top),
                [this, on_top] { state.always_on_top = on_top; });
}
Status FakeWindow::set_ignore_cursor_events(bool ignore) {
  return change("window.set_ignore_cursor_events", bool_text(ignore),
                [this, ignore] { state.ignore_cursor_events = ignore; });
}
// nullopt stands for the whole window and is a different state from an empty list of parts.
Status FakeWindow::set_input_shape(std::optional<std::vector<Rect>> parts) {
  return change("window.set_input_shape", parts ? std::to_string(parts->size()) : "whole",
                [this, parts = std::move(parts)] { state.input_shape = parts; });
}
Result<NativeHandle> FakeWindow::native_handle() {
  std::lock_guard lock(app_.mutex);
  return query("window.native_handle", state.handle);
}
// Has no state to change; the call is recorded and can be made to fail.
Status FakeWindow::start_dragging() {
  return change("window.start_dragging", "", [] {});
}
// A window without a web view is refused before check, so that attempt leaves no record. Otherwise
// two checks apply, this one and the main_queue check in post_main.
Status FakeWindow::post_to_webview(std::function<void(WebView&)> job) {
  if (!webview_) return error("window " + label_ + " has no web view");
  if (auto e = app_.check("window.post_to_webview", label_)) return error(*e);
  // A view supplied by the test takes precedence over the window's own fake. The job keeps a plain
  // pointer, so the view must outlive a job that is still queued.
  WebView* view = platform_webview != nullptr ? platform_webview : webview_.get();
  return app_.post_main([view, job = std::move(job)] { job(*view); });
}

// ---------------------------------------------------------------- tray and menus

Status FakeMenuItem::set_checked(bool value) {
  // The wrong kind of item is refused first and leaves no record.
  if (kind_ != Kind::check) return error("menu item " + id_ + " is not a check item");
  if (auto e = app_.check("menu.set_checked", id_ + " " + bool_text(value))) return error(*e);
  std::lock_guard lock(app_.mutex);
  checked = value;
  return {};
}

Status FakeTray::set_tooltip(std::string tooltip) {
  if (auto e = app_.check("tray.set_tooltip", tooltip)) return error(*e);
  std::lock_guard lock(app_.mutex);
  config.tooltip = std::move(tooltip);
  return {};
}

// ---------------------------------------------------------------- plugins

Status FakeShortcuts::register_shortcut(const Shortcut& shortcut, ShortcutHandler handler) {
  std::string detail = std::to_string(shortcut.modifiers) + " " + shortcut.key;
  if (auto e = app_.check("shortcut.register", detail)) return error(*e);
  std::lock_guard lock(app_.mutex);
  // A shortcut can be taken in two ways: by another program, which a test simulates through
  // held_elsewhere, or by an earlier registration here. The attempt has already been recorded by
  // check, so refused ones show up in calls as well.
  if (held_elsewhere.contains(shortcut.id()) || registered.contains(shortcut.id())) {
    return error("the shortcut " + shortcut.key + " is already registered");
  }
  registered[shortcut.id()] = {shortcut, std::move(handler)};
  return {};
}

Status FakeShortcuts::unregister_shortcut(const Shortcut& shortcut) {
  std::string detail = std::to_string(shortcut.modifiers) + " " + shortcut.key;
  if (auto e = app_.check("shortcut.unregister", detail)) return error(*e);
  std::lock_guard lock(app_.mutex);
  // erase reports how many entries it removed, so unregistering twice is an error.
  if (registered.erase(shortcut.id()) == 0) return error("the shortcut is not registered");
  return {};
}

Result<bool> FakeAutostart::is_enabled() {
  if (auto e = app_.check("autostart.query")) return error(*e);
  std::lock_guard lock(app_.mutex);
  return enabled;
}
Status FakeAutostart::enable() {
  if (auto e = app_.check("autostart.enable")) return error(*e);
  std::lock_guard lock(app_.mutex);
  enabled = true;
  return {};
}
Status FakeAutostart::disable() {
  if (auto e = app_.check("autostart.disable")) return error(*e);
  std::lock_guard lock(app_.mutex);
  enabled = false;
  return {};
}

Status FakeClipboard::write_text(const std::string& value) {
  if (auto e = app_.check("clipboard.write", value)) return error(*e);
  std::lock_guard lock(app_.mutex);
  text = value;
  return {};
}

// Calls done before returning, once on either path. The inner block releases the mutex first, so
// the callback does not run under it.
void FakeOpener::open_url(const std::string& url, std::function<void(Status)> done) {
  if (auto e = app_.check("opener.open_url", url)) return done(error(*e));
  {
    std::lock_guard lock(app_.mutex);
    urls.push_back(url);
  }
  done({});
}
Status FakeOpener::reveal_item_in_dir(const std::filesystem::path& path) {
  if (auto e = app_.check("opener.reveal", path.string())) return error(*e);
  std::lock_guard lock(app_.mutex);
  revealed.push_back(path);
  return {};
}
Status FakeOpener::open_path(const std::filesystem::path& path) {
  if (auto e = app_.check("opener.open_path", path.string())) return error(*e);
  std::lock_guard lock(app_.mutex);
  opened.push_back(path);
  return {};
}

Result<std::string> FakeUpdater::check() {
  if (auto e = app_.check("updater.check")) return error(*e);
  return std::string();
}
Status FakeUpdater::download_and_install() {
  if (auto e = app_.check("updater.install")) return error(*e);
  return {};
}

// ---------------------------------------------------------------- raw input

Status FakeRawInput::run(RawInputSink& sink) {
  // A failure set here returns before running_ is set, so a delivery finds no reader and gives up
  // after its wait.
  if (auto e = app_.check("raw_input.open")) return error(*e);
  std::unique_lock lock(mutex_);
  // A stop that came before run is honoured. Nothing resets stopped_, so a stopped instance cannot
  // be started again.
  if (stopped_) return {};
  running_ = true;
  // Wakes a deliver_any that is waiting for the reader to start.
  cv_.notify_all();
  while (true) {
    cv_.wait(lock, [this] { return stopped_ || !queue_.empty(); });
    // Stopping wins over queued jobs: those still in the queue are not run.
    if (stopped_) break;
    auto job = std::move(queue_.front());
    queue_.pop_front();
    // The job runs without the lock, so the sink can take its time or call stop without blocking
    // on it.
    lock.unlock();
    job(sink);
    lock.lock();
    // Counted after the job has returned, which lets deliver_any promise that the record was fully
    // handled.
    ++taken_;
    cv_.notify_all();
  }
  // Wakes deliveries that are still waiting, so they can return false at once instead of sitting
  // out their timeout.
  running_ = false;
  cv_.notify_all();
  return {};
}

void FakeRawInput::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  cv_.notify_all();
}

bool FakeRawInput::running() {
  std::lock_guard lock(mutex_);
  return running_;
}

// Hands a job to the thread inside run and waits until it has been processed. It returns false if
// the reader does not start, has stopped or takes too long. There are two waits of 5 seconds, so a
// call can last about 10. It must not be called from within a job, because taken_ cannot advance
// until that job returns.
bool FakeRawInput::deliver_any(std::function<void(RawInputSink&)> job) {
  std::unique_lock lock(mutex_);
  if (!cv_.wait_for(lock, std::chrono::seconds(5), [this] { return running_ || stopped_; }) ||
      !running_) {
    return false;
  }
  queue_.push_back(std::move(job));
  // Queueing and numbering happen under one lock, and jobs are taken in order. The third job gets
  // number 3 and is finished once taken_ reaches 3.
  uint64_t mine = ++given_;
  cv_.notify_all();
  return cv_.wait_for(lock, std::chrono::seconds(5), [this, mine] {
    return taken_ >= mine || !running_;
  }) && taken_ >= mine;
}

bool FakeRawInput::deliver(const RawKeyboard& record) {
  // The record is captured by value because, after a timeout, the job may still run when the
  // caller's record is gone.
  return deliver_any([record](RawInputSink& sink) { sink.on_keyboard(record); });
}

bool FakeRawInput::deliver(const RawMouse& record) {
  return deliver_any([record](RawInputSink& sink) { sink.on_mouse(record); });
}

// ---------------------------------------------------------------- the app

FakeApp::FakeApp() : main_thread_(std::this_thread::get_id()) {
  // The thread that constructs the app counts as its main thread, and a window named "main" exists
  // from the start.
  context_.window.label = "main";
  add_window("main");
}

// The order matters. Raw input is stopped first so that a worker inside its loop can return, the
// workers are joined next, and the states go last because running jobs may still use them. A
// worker blocked in run_main_and_wait would hang the join, since nobody pumps the queue at this
// point.
FakeApp::~FakeApp() {
  raw.stop();
  for (auto& t : workers_) {
    if (t.joinable()) t.join();
  }
  states_.reset();
}

WindowPtr FakeApp::get_window(std::string_view label) {
  std::lock_guard lock(mutex);
  // Recorded directly instead of through check, so a failure cannot be set for this call. Tests
  // use window below, which leaves no record.
  calls_.push_back("get_window " + std::string(label));
  auto it = windows_.find(std::string(label));
  return it == windows_.end() ? nullptr : it->second;
}

Status FakeApp::emit(std::string_view event, std::string_view payload) {
  if (auto e = check("emit", std::string(event))) return error(*e);
  std::lock_guard lock(mutex);
  // An empty label marks an event sent to the whole app; emit_to stores the target's label
  // instead.
  events_.push_back({"", std::string(event), std::string(payload)});
  return {};
}

Status FakeApp::emit_to(std::string_view label, std::string_view event, std::string_view payload) {
  // The label is recorded as given, without checking that such a window exists.
  if (auto e = check("emit_to", std::string(label) + " " + std::string(event))) return error(*e);
  std::lock_guard lock(mutex);
  events_.push_back({std::string(label), std::string(event), std::string(payload)});
  return {};
}

bool FakeApp::is_main_thread() const {
  return std::this_thread::get_id() == main_thread_;
}

// On the main thread the job runs before the call returns, ahead of anything already queued. From
// other threads it waits until the main thread pumps. run_main_and_wait shares the name
// "main_queue", so one set failure hits both.
Status FakeApp::post_main(std::function<void()> job) {
  if (auto e = check("main_queue")) return error(*e);
  if (is_main_thread()) {
    job();
    return {};
  }
  std::lock_guard lock(queue_mutex_);
  queue_.push_back(std::move(job));
  queue_cv_.notify_all();
  return {};
}

// Blocks a worker until the main thread has run the job. There is no timeout, so the test must
// pump the queue, for example through pump_main_until.
Status FakeApp::run_main_and_wait(std::function<void()> job) {
  if (auto e = check("main_queue")) return error(*e);
  if (is_main_thread()) {
    job();
    return {};
  }
  // std::function needs a copyable callable and a promise can only be moved, hence the shared
  // pointer.
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  {
    std::lock_guard lock(queue_mutex_);
    queue_.push_back([job = std::move(job), done] {
      job();
      done->set_value();
    });
    queue_cv_.notify_all();
  }
  // Waits after the queue lock is released; otherwise the main thread could not take the job out.
  finished.wait();
  return {};
}

// Runs queued jobs on the calling thread until the queue is empty, including jobs that were added
// meanwhile, and returns how many ran. The thread is not checked, so call it from the main thread.
size_t FakeApp::run_pending() {
  size_t n = 0;
  while (true) {
    std::function<void()> job;
    {
      std::lock_guard lock(queue_mutex_);
      if (queue_.empty()) return n;
      // Moved out under the lock but run without it, so that a job or another thread can add to
      // the queue.
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    job();
    ++n;
  }
}

// Alternates between running queued jobs and asking done, and returns whether done came true. The
// deadline is looked at when the queue was found empty, so a long job or a steady flow of jobs can
// overrun the timeout.
bool FakeApp::pump_main_until(const std::function<bool()>& done,
                              std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (run_pending() == 0) {
      std::unique_lock lock(queue_mutex_);
      if (std::chrono::steady_clock::now() >= deadline) return done();
      // The short wait makes this a poll every 5 ms, because done may depend on state whose change
      // does not signal the queue.
      queue_cv_.wait_for(lock, std::chrono::milliseconds(5));
    }
  }
  return true;
}

// Starts one thread per job and keeps it until the destructor joins it, so a job must end by
// itself.
Status FakeApp::spawn_blocking(std::function<void()> job) {
  if (auto e = check("spawn_blocking")) return error(*e);
  std::lock_guard lock(mutex);
  workers_.emplace_back(std::move(job));
  return {};
}

// The process goes on; the code is kept for the test, and a later call overwrites it.
void FakeApp::exit(int code) {
  std::lock_guard lock(mutex);
  calls_.push_back("exit " + std::to_string(code));
  exit_code_ = code;
}

Result<std::filesystem::path> FakeApp::config_dir() {
  if (auto e = check("config_dir")) return error(*e);
  std::lock_guard lock(mutex);
  // A folder that was not set gives this error; a failure set for "config_dir" gives the test's
  // own text.
  if (!config_dir_) return error("no configuration folder");
  return *config_dir_;
}

Result<MenuItemPtr> FakeApp::create_menu_item(std::string id, std::string text) {
  if (auto e = check("menu.create_item", id)) return error(*e);
  return std::make_shared<FakeMenuItem>(*this, MenuItem::Kind::item, std::move(id), std::move(text),
                                        false);
}

Result<MenuItemPtr> FakeApp::create_check_menu_item(std::string id, std::string text,
                                                    bool checked) {
  if (auto e = check("menu.create_check_item", id + " " + bool_text(checked))) return error(*e);
  return std::make_shared<FakeMenuItem>(*this, MenuItem::Kind::check, std::move(id),
                                        std::move(text), checked);
}

Result<MenuItemPtr> FakeApp::create_separator() {
  if (auto e = check("menu.create_separator")) return error(*e);
  return std::make_shared<FakeMenuItem>(*this, MenuItem::Kind::separator, "", "", false);
}

Result<MenuPtr> FakeApp::create_menu(std::vector<MenuItemPtr> items) {
  if (auto e = check("menu.create")) return error(*e);
  auto menu = std::make_shared<FakeMenu>();
  // The cast is unchecked, so the items must come from this app's own create functions.
  for (auto& item : items) menu->items.push_back(std::static_pointer_cast<FakeMenuItem>(item));
  return menu;
}

Result<TrayIconPtr> FakeApp::create_tray(TrayConfig config) {
  if (auto e = check("tray.create", config.id)) return error(*e);
  auto tray = std::make_shared<FakeTray>(*this, std::move(config));
  std::lock_guard lock(mutex);
  trays_.push_back(tray);
  return tray;
}

TrayIconPtr FakeApp::tray_by_id(std::string_view id) {
  std::lock_guard lock(mutex);
  for (auto& t : trays_) {
    // Ids are not kept unique; with duplicates the tray created first is returned.
    if (t->config.id == id) return t;
  }
  return nullptr;
}

Result<Position> FakeApp::cursor_position() {
  if (auto e = check("cursor_position")) return error(*e);
  std::lock_guard lock(mutex);
  return cursor_;
}

Result<bool> FakeApp::is_topmost(NativeHandle handle) {
  if (auto e = check("is_topmost", std::to_string(handle))) return error(*e);
  std::lock_guard lock(mutex);
  // An unknown handle reads as not topmost. Using find avoids adding an entry just by asking.
  auto it = topmost.find(handle);
  return it != topmost.end() && it->second;
}

Status FakeApp::raise_topmost(NativeHandle handle) {
  if (auto e = check("raise_topmost", std::to_string(handle))) return error(*e);
  std::lock_guard lock(mutex);
  topmost[handle] = true;
  return {};
}

// An existing window with this label is replaced in the map, while code that still holds the old
// one keeps it alive through its shared pointer.
std::shared_ptr<FakeWindow> FakeApp::add_window(const std::string& label, bool webview) {
  auto w = std::make_shared<FakeWindow>(*this, label, webview);
  std::lock_guard lock(mutex);
  windows_[label] = w;
  return w;
}

void FakeApp::remove_window(const std::string& label) {
  std::lock_guard lock(mutex);
  windows_.erase(label);
}

std::shared_ptr<FakeWindow> FakeApp::window(const std::string& label) {
  std::lock_guard lock(mutex);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

void FakeApp::set_config_dir(std::optional<std::filesystem::path> dir) {
  std::lock_guard lock(mutex);
  config_dir_ = std::move(dir);
}

void FakeApp::set_cursor(Position position) {
  std::lock_guard lock(mutex);
  cursor_ = position;
}

// The failure lasts until succeed is called. It is keyed by the operation alone, so "window.show"
// fails for every window.
void FakeApp::fail(const std::string& op, const std::string& text) {
  std::lock_guard lock(mutex);
  failures_[op] = text;
}

void FakeApp::succeed(const std::string& op) {
  std::lock_guard lock(mutex);
  failures_.erase(op);
}

// Central hook of the fakes. The call is recorded first, so failing calls appear in the record
// too; the answer is the failure text, or nullopt to let the call go ahead. It takes the mutex
// itself.
std::optional<std::string> FakeApp::check(const std::string& op, const std::string& detail) {
  std::lock_guard lock(mutex);
  calls_.push_back(detail.empty() ? op : op + " " + detail);
  auto it = failures_.find(op);
  if (it == failures_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> FakeApp::calls() {
  std::lock_guard lock(mutex);
  return calls_;
}

// Matches by prefix, so "window.show" counts all windows and "emit" also counts "emit_to" calls.
// Add the label to narrow it down.
size_t FakeApp::count_calls(const std::string& prefix) {
  std::lock_guard lock(mutex);
  size_t n = 0;
  for (const auto& c : calls_) n += c.starts_with(prefix) ? 1 : 0;
  return n;
}

std::vector<EmittedEvent> FakeApp::events() {
  std::lock_guard lock(mutex);
  return events_;
}

// Finds events sent to the whole app and to single windows alike; compare the label to tell them
// apart.
std::vector<EmittedEvent> FakeApp::events_named(const std::string& name) {
  std::lock_guard lock(mutex);
  std::vector<EmittedEvent> out;
  for (const auto& e : events_) {
    if (e.event == name) out.push_back(e);
  }
  return out;
}

// Forgets calls and events but keeps the set failures and the fake state, so a test can look at
// one step in isolation.
void FakeApp::clear_records() {
  std::lock_guard lock(mutex);
  calls_.clear();
  events_.clear();
}

std::optional<int> FakeApp::exit_code() {
  std::lock_guard lock(mutex);
  return exit_code_;
}

std::string FakeApp::tooltip(const std::string& tray_id) {
  auto tray = std::static_pointer_cast<FakeTray>(tray_by_id(tray_id));
  std::lock_guard lock(mutex);
  return tray ? tray->config.tooltip : "";
}

// Returns null if the tray, its menu or the item is missing.
std::shared_ptr<FakeMenuItem> FakeApp::menu_item(const std::string& item_id,
                                                 const std::string& tray_id) {
  auto tray = std::static_pointer_cast<FakeTray>(tray_by_id(tray_id));
  if (!tray || !tray->config.menu) return nullptr;
  auto menu = std::static_pointer_cast<FakeMenu>(tray->config.menu);
  for (auto& item : menu->items) {
    if (item->id() == item_id) return item;
  }
  return nullptr;
}

// Runs a command as the front end would and waits for its answer. The calling thread pumps the
// main queue meanwhile, so it should be the main thread; a command that posts work there could not
// finish otherwise.
Result<std::string> FakeApp::invoke(const CommandHandler& handler, const std::string& name,
                                    const std::string& args_json,
                                    std::optional<std::string> window_label,
                                    std::chrono::milliseconds timeout) {
  struct Answer {
    std::mutex m;
    std::optional<Result<std::string>> value;
    int count = 0;
  };
  // Shared with the responder, because a slow handler may answer after the timeout, when this
  // function has already returned.
  auto answer = std::make_shared<Answer>();
  CommandCall call{name, args_json, this, std::move(window_label),
                   Responder([answer](Result<std::string> r) {
                     std::lock_guard lock(answer->m);
                     ++answer->count;
                     answer->value = std::move(r);
                   })};
  // False from the handler means it does not know the command. The rejection travels through the
  // same responder, so the code below handles it like another answer.
  if (!handler(call)) call.responder.reject(command_not_found_error(name));
  pump_main_until(
      [&] {
        std::lock_guard lock(answer->m);
        return answer->value.has_value();
      },
      timeout);
  std::lock_guard lock(answer->m);
  if (!answer->value) return error("no answer");
  return *answer->value;
}

WindowEvent FakeApp::window_event(const WindowEventListener& listener, const std::string& label,
                                  WindowEvent event) {
  auto w = window(label);
  // With an unknown label the listener is not called and the event comes back unchanged.
  if (w) listener(*w, event);
  return event;
}

bool FakeApp::click_tray(const std::string& item_id, const std::string& tray_id) {
  auto tray = std::static_pointer_cast<FakeTray>(tray_by_id(tray_id));
  if (!tray) return false;
  // A check item flips before the handler runs, as a native menu does, so the handler sees the new
  // state. The flip bypasses set_checked and leaves no record in calls.
  if (auto item = menu_item(item_id, tray_id); item && item->kind() == MenuItem::Kind::check) {
    std::lock_guard lock(mutex);
    item->checked = !item->checked;
  }
  // The handler is called even if the menu holds no item with this id; false is returned just for
  // a missing tray.
  if (tray->config.on_menu_event) tray->config.on_menu_event(*this, item_id);
  return true;
}

bool FakeApp::press_shortcut(const Shortcut& shortcut, ShortcutState state) {
  ShortcutHandler handler;
  {
    std::lock_guard lock(mutex);
    auto it = shortcuts.registered.find(shortcut.id());
    if (it == shortcuts.registered.end()) return false;
    // Copied under the lock and called without it, so the handler may unregister its own shortcut
    // while it runs.
    handler = it->second.second;
  }
  if (handler) handler(*this, shortcut, state);
  return true;
}

// ---------------------------------------------------------------- builder, logs, folders

StateRegistry& FakeBuilder::states() {
  return app->states();
}

Status FakeBuilder::run(AppContext ctx) {
  // Copied before the next line moves ctx away. The app receives its context before setup runs, so
  // setup can rely on it.
  context = ctx;
  app->set_context(std::move(ctx));
  if (!setup) return {};
  // There is no event loop: run returns as soon as setup has finished, with its status.
  return setup(*app);
}

LogCapture::LogCapture() {
  // The sink holds a pointer to this object and may be called from several threads, hence the
  // mutex.
  set_log_sink([this](std::string_view line) {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
  });
}

LogCapture::~LogCapture() {
  // Installs an empty sink and does not bring back an earlier one, so captures should not be
  // nested.
  set_log_sink({});
}

std::vector<std::string> LogCapture::lines() {
  std::lock_guard lock(mutex_);
  return lines_;
}

size_t LogCapture::count(const std::string& line) {
  std::lock_guard lock(mutex_);
  size_t n = 0;
  // Counts lines that are equal as a whole; a partial match does not count.
  for (const auto& l : lines_) n += l == line ? 1 : 0;
  return n;
}

bool make_file_symlink(const std::filesystem::path& target, const std::filesystem::path& link) {
#ifdef _WIN32
  // libstdc++ makes no links on Windows.
  if (!CreateSymbolicLinkW(link.c_str(), target.c_str(),
                           SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    return false;
  }
  // Success is reported only if the new entry really carries a reparse point.
  const DWORD attributes = GetFileAttributesW(link.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
#else
  // This overload throws when the link cannot be made, so the false result occurs on Windows
  // alone.
  std::filesystem::create_symlink(target, link);
  return true;
#endif
}

void unset_environment_variable(const char* name) {
#ifdef _WIN32
  // A null value deletes the variable instead of setting it to empty text.
  SetEnvironmentVariableA(name, nullptr);
#else
  unsetenv(name);
#endif
}

TempDir::TempDir() {
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  // The counter separates folders within one process, and the process id separates processes
  // running at the same time. The random number covers leftovers from an earlier process with the
  // same id.
  path_ = std::filesystem::temp_directory_path() /
          ("qv-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
           std::to_string(rd()));
  std::filesystem::create_directories(path_);
}

namespace {

// Gives the owner every permission again (tests take them away), folders before their content.
void restore_permissions(const std::filesystem::path& path) {
  std::error_code ec;
  // The error code form does not throw, which matters because this runs from a destructor.
  // Permissions are added, so other bits stay as they are.
  std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  // symlink_status looks at the link itself, so the walk does not follow a link into a folder
  // outside the temporary one.
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(path, ec))) return;
  for (const auto& entry : std::filesystem::directory_iterator(path, ec)) {
    restore_permissions(entry.path());
  }
}

}  // namespace

TempDir::~TempDir() {
  // Without this, a folder that a test made unreadable or read-only could keep remove_all from
  // emptying it.
  restore_permissions(path_);
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace qv::testing
