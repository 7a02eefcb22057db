// The overlay window "main": lookup, showing and hiding, keeping it topmost (with the watchdog
// thread "overlay-topmost"), and the handler of window events.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

#include "shell/app.h"

namespace qv {

// The window labelled "main" if it exists and holds a web view, else nullptr.
shell::WindowPtr main_webview_window(shell::App& app);
// The same window, or "overlay window 'main' not found".
shell::Result<shell::WindowPtr> overlay_window(shell::App& app);
// The window's native handle: the shell's error, or "<handle name> was null" for 0.
shell::Result<shell::NativeHandle> overlay_hwnd(shell::Window& window);

// Shows (and re-applies topmost) or hides the overlay.
shell::Status set_overlay_visible_impl(shell::App& app, bool visible);
// Shows a hidden overlay, hides a visible one.
shell::Status toggle_overlay_visibility(shell::App& app);

// Makes the overlay always on top and queues a raise above every other window to the main
// thread. Every failure is logged; a missing window is silent.
void apply_topmost(shell::App& app);

// One check of the watchdog: re-applies topmost when the visible overlay lost it.
void topmost_watchdog_pass(shell::App& app);
// Body of "overlay-topmost": a watchdog pass every second until `stop` is requested (never, for
// the thread that set-up starts).
void overlay_topmost_thread(shell::App& app, std::stop_token stop = {});

// Paces a thread's loop: sleeps that end early once `stop` is requested.
class Pacer {
 public:
  explicit Pacer(std::stop_token stop);
  // Sleeps for `duration`; false when a stop has been requested.
  bool sleep(std::chrono::milliseconds duration);

 private:
  struct Wake {
    Pacer* pacer;
    void operator()() const;
  };
  std::stop_token stop_;
#ifdef _WIN32
  struct CloseHandleAtEnd {
    void operator()(void* handle) const;
  };
  using OwnedHandle = std::unique_ptr<void, CloseHandleAtEnd>;
  // A high-resolution waitable timer where the system has them (a plain one before): a sleep
  // or an address wait rounds 16 ms up to whole 15.6 ms ticks of the system clock and so takes
  // 31 ms. The event is set once stopped. Both are declared before `on_stop_` so that they
  // close only after a callback that is setting the event on another thread has returned.
  OwnedHandle timer_;
  OwnedHandle stopped_;
#else
  std::mutex mutex_;
  std::condition_variable wake_;
#endif
  std::stop_callback<Wake> on_stop_;
};

// Leading-edge throttle of the position saves caused by move events: admits a save when none
// was admitted yet, or when at least 500 ms passed since the last admitted one.
class PositionSaveThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  bool admit(Clock::time_point now);

 private:
  std::mutex mutex_;
  std::optional<Clock::time_point> last_;
};

// The window-event listener: a close request hides the window instead; moves of "main" save
// its position (throttled); focus changes of "main" re-apply topmost; a change of the
// displays places "main" again by the position rules.
void handle_window_event(shell::App& app, shell::Window& window, shell::WindowEvent& event);

}  // namespace qv
