/*
 * Implements the part of the application that does not depend on a backend's loop, window or tray.
 * Page events and the request to quit go through post_main, which runs a job in place on the main
 * thread and otherwise hands it to the backend's post_to_loop. A normal end leads from exit
 * through quit_loop back into run_loop, then to end_process. The backend must fill in tray_ before
 * the menu and tray calls, which dereference it directly.
 */
#include "shell/app_base.h"

#include <cstdio>
#include <cstdlib>

#include "shell/main_queue.h"
#include "shell/page_bridge.h"

namespace qv::shell {

AppBase::AppBase(AppParts parts)
    : context_(std::move(parts.context)),
      handler_(std::move(parts.handler)),
      states_(*parts.states),
      listeners_(std::move(parts.listeners)),
      on_termination_(std::move(parts.on_termination)),
      main_thread_(std::this_thread::get_id()) {}

AppBase::~AppBase() = default;

void AppBase::show_configured_windows() {
  if (WindowPtr shown = window(); shown && context_.window.visible) (void)shown->show();
}

void AppBase::run_loop() {
  loop_running_ = true;
  run_event_loop();
  loop_running_ = false;
  end_process(exit_code_.load());
}

void AppBase::terminate_requested() {
  if (on_termination_) {
    on_termination_(*this);
  } else {
    exit(0);
  }
}

void AppBase::end_process(int code) {
  before_end();
  // std::_Exit runs no destructors or atexit handlers and need not flush, so open output streams
  // are flushed here, after before_end has had its chance to write.
  std::fflush(nullptr);
  std::_Exit(code);
}

WindowPtr AppBase::get_window(std::string_view label) {
  WindowPtr own = window();
  if (own && own->label() == label) return own;
  return nullptr;
}

Status AppBase::emit(std::string_view event, std::string_view payload_json) {
  WindowPtr own = window();
  if (!own) return {};
  return emit_to(own->label(), event, payload_json);
}

Status AppBase::emit_to(std::string_view window_label, std::string_view event,
                        std::string_view payload_json) {
  WindowPtr own = window();
  if (!own || own->label() != window_label) return {};
  PageBridge* bridge = page_bridge();
  if (bridge == nullptr) return error(kWebViewUnavailable);
  // The caller's views may be gone when a queued job runs, so the job owns copies.
  return post_main([bridge, event = std::string(event), payload = std::string(payload_json)] {
    bridge->emit(event, payload);
  });
}

bool AppBase::is_main_thread() const {
  return std::this_thread::get_id() == main_thread_;
}

Status AppBase::post_main(std::function<void()> job) {
  if (is_main_thread()) {
    job();
    return {};
  }
  if (exiting_) return error("the event loop has ended");
  return post_to_loop(std::move(job));
}

Status AppBase::run_main_and_wait(std::function<void()> job) {
  return post_main_and_wait(*this, std::move(job));
}

Status AppBase::spawn_blocking(std::function<void()> job) {
  return spawn_blocking_worker(std::move(job));
}

void AppBase::exit(int code) {
  // Stored before the post because the job and run_loop read it later; of two calls made before
  // the job runs, the later code wins.
  exit_code_ = code;
  auto queued = post_main([this] {
    exiting_ = true;
    quit_loop(exit_code_.load());
  });
  // Before the loop runs, or when the job cannot be posted, no loop would act on the quit, so the
  // calling thread ends the process.
  if (!queued || !loop_running_) end_process(code);
}

void AppBase::dispatch_window_event(Window& window, WindowEvent& event) {
  // Listeners run in their stored order and share one event object, so a change made by one is
  // seen by the next.
  for (auto& listener : listeners_) listener(window, event);
}

Result<MenuItemPtr> AppBase::create_menu_item(std::string id, std::string text) {
  return tray_->create_item(std::move(id), std::move(text), MenuItem::Kind::item, false);
}

Result<MenuItemPtr> AppBase::create_check_menu_item(std::string id, std::string text,
                                                    bool checked) {
  return tray_->create_item(std::move(id), std::move(text), MenuItem::Kind::check, checked);
}

Result<MenuItemPtr> AppBase::create_separator() {
  return tray_->create_item("", "", MenuItem::Kind::separator, false);
}

Result<MenuPtr> AppBase::create_menu(std::vector<MenuItemPtr> items) {
  return tray_->create_menu(std::move(items));
}

Result<TrayIconPtr> AppBase::create_tray(TrayConfig config) {
  return tray_->create_tray(std::move(config));
}

TrayIconPtr AppBase::tray_by_id(std::string_view id) {
  return tray_->find(id);
}

}  // namespace qv::shell
