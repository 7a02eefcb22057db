// The overlay window on Win32: a frameless pop-up window without a taskbar button
// (WS_EX_TOOLWINDOW), kept on top, shown without taking the focus, not resizable, made
// transparent where its page draws nothing; a close request is handed to the host's listeners,
// which hide it. Click-through is the whole window's WS_EX_LAYERED | WS_EX_TRANSPARENT: clicks
// do not pass through the transparent parts of a web view, so the host switches the window as
// the cursor crosses the radio's outline.
//
// Queries read the window's state directly (Windows answers them on any thread) unless a change
// of this window is still queued, when they wait for the main thread so that they see it.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "platform/windows/page.h"
#include "shell/app.h"
#include "shell/context.h"
#include "shell/window.h"
#include "shell/window_changes.h"

namespace qv::windows_shell {

class OverlayWindow final : public shell::Window {
 public:
  // Receives the window's events (main thread).
  using EventSink = std::function<void(shell::Window&, shell::WindowEvent&)>;

  // Creates the window, hidden, with its inner size at the scale of the display it lands on;
  // main thread. The first `show` puts it on the screen.
  static shell::Result<std::shared_ptr<OverlayWindow>> create(shell::App& app,
                                                              const shell::WindowConfig& config,
                                                              EventSink events);
  ~OverlayWindow() override;

  // The page that fills the window (main thread, once, before the window is first shown).
  void attach_page(std::unique_ptr<Page> page);
  // The page, or nullptr while the window has none (main thread).
  Page* page() const { return page_.get(); }
  HWND hwnd() const { return hwnd_; }
  // Main thread: the system ends the session (WM_ENDSESSION); set before the loop runs.
  void on_end_session(std::function<void()> handler) { end_session_ = std::move(handler); }

  std::string label() const override { return label_; }
  // The overlay is the page's window: it counts as holding the web view from its creation on;
  // while the page is not there, what needs it answers that the web view is not available.
  bool has_webview() const override { return true; }

  shell::Status show() override;
  shell::Status hide() override;
  shell::Result<bool> is_visible() override;
  shell::Result<shell::Position> outer_position() override;
  shell::Status set_outer_position(shell::Position position) override;
  shell::Result<shell::Size> outer_size() override;
  shell::Result<shell::Size> inner_size() override;
  shell::Result<double> scale_factor() override;
  shell::Result<std::vector<shell::Monitor>> available_monitors() override;
  shell::Result<std::optional<shell::Monitor>> primary_monitor() override;
  shell::Result<std::optional<shell::Monitor>> current_monitor() override;
  shell::Status set_always_on_top(bool on_top) override;
  shell::Status set_ignore_cursor_events(bool ignore) override;
  shell::Result<shell::NativeHandle> native_handle() override;
  shell::Status start_dragging() override;
  shell::Status post_to_webview(std::function<void(shell::WebView&)> job) override;

 private:
  OverlayWindow(shell::App& app, const shell::WindowConfig& config, EventSink events);
  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  // Queues a change to the main thread; queries wait for the main thread until it has run.
  shell::Status post_change(std::function<void()> change);
  // Answers a query here, or on the main thread while a change is queued.
  template <class F>
  auto query(F&& read) -> decltype(read());
  void dispatch(shell::WindowEvent& event) { events_(*this, event); }
  void dispatch(shell::WindowEvent::Kind kind);
  // Main thread: the configured inner size at the window's scale.
  void apply_size();

  shell::App& app_;
  std::string label_;
  uint32_t width_;
  uint32_t height_;
  bool focus_on_show_;
  EventSink events_;
  HWND hwnd_ = nullptr;
  std::unique_ptr<Page> page_;
  std::function<void()> end_session_;
  shell::WindowChanges changes_;
  shell::Position last_position_{INT32_MIN, INT32_MIN};
};

}  // namespace qv::windows_shell
