/*
 * Finds, shows, hides and raises the overlay, answers window events and paces background loops.
 * Showing, focus changes and the watchdog meet in apply_topmost, which sets the always-on-top flag
 * on the calling thread and posts the raise to the main thread. Operations look the window up
 * afresh instead of keeping a pointer, so a vanished window simply ends them. Pacer gives loops a
 * sleep that a stop request can cut short, and the throttle limits how often moves write the
 * position.
 */
#include "window/overlay.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <thread>

// A Pacer's end waits for a stop's callback running on another thread on a std::binary_semaphore,
// which must be the system's on Windows (see the top CMakeLists.txt).
#if defined(_WIN32) && defined(__GLIBCXX__) && !_GLIBCXX_USE_POSIX_SEMAPHORE
#error "the Windows build needs _GLIBCXX_USE_POSIX_SEMAPHORE=1"
#endif

#include "shell/log.h"
#include "shell/platform_words.h"
#include "window/position.h"

namespace qv {

namespace {

// The throttle of this process's move events.
PositionSaveThrottle g_last_position_save;

// Runs after the poster has gone on, so a failure can only be logged.
void apply_topmost_on_main_thread(shell::App& app, shell::NativeHandle handle) {
  if (auto raised = app.raise_topmost(handle); !raised) {
    shell::log_line(std::string("[window] ") + shell::kRaiseTopmostCall +
                    " failed: " + raised.error());
  }
}

}  // namespace

shell::WindowPtr main_webview_window(shell::App& app) {
  shell::WindowPtr window = app.get_window(app.context().window.label);
  // A window without a web view is treated as absent, so overlay_window reports it as not found
  // too.
  if (!window || !window->has_webview()) return nullptr;
  return window;
}

shell::Result<shell::WindowPtr> overlay_window(shell::App& app) {
  if (shell::WindowPtr window = main_webview_window(app)) return window;
  return shell::error("overlay window '" + app.context().window.label + "' not found");
}

shell::Result<shell::NativeHandle> overlay_hwnd(shell::Window& window) {
  auto handle = window.native_handle();
  if (!handle) return handle;
  if (*handle == 0) return shell::error(std::string(shell::kNativeHandleName) + " was null");
  return handle;
}

shell::Status set_overlay_visible_impl(shell::App& app, bool visible) {
  auto window = overlay_window(app);
  if (!window) return shell::error(window.error());
  if (!visible) return (*window)->hide();
  if (auto shown = (*window)->show(); !shown) return shown;
  apply_topmost(app);
  return {};
}

shell::Status toggle_overlay_visibility(shell::App& app) {
  auto window = overlay_window(app);
  if (!window) return shell::error(window.error());
  auto visible = (*window)->is_visible();
  if (!visible) return shell::error(visible.error());
  return set_overlay_visible_impl(app, !*visible);
}

void apply_topmost(shell::App& app) {
  auto window = overlay_window(app);
  if (!window) return;
  // A failure here does not end the function: the raise below goes through the native handle and
  // is still tried.
  if (auto on_top = (*window)->set_always_on_top(true); !on_top) {
    shell::log_line("[window] set_always_on_top failed: " + on_top.error());
  }
  auto handle = overlay_hwnd(**window);
  if (!handle) {
    shell::log_line(std::string("[window] ") + shell::kNativeHandleName +
                    " unavailable; topmost not re-applied: " + handle.error());
    return;
  }
  const shell::NativeHandle native = *handle;
  // The handle is captured by value, so the queued call does not hold the window; `app` is
  // captured by reference and must outlive the queue.
  if (auto queued = app.post_main([&app, native] { apply_topmost_on_main_thread(app, native); });
      !queued) {
    shell::log_line("[window] could not queue topmost re-apply: " + queued.error());
  }
}

void topmost_watchdog_pass(shell::App& app) {
  shell::WindowPtr window = main_webview_window(app);
  if (!window) return;
  auto visible = window->is_visible();
  // Unknown visibility is treated like hidden, so a failing query never raises the overlay.
  if (!visible || !*visible) return;
  auto handle = overlay_hwnd(*window);
  if (!handle) return;
  auto topmost = app.is_topmost(*handle);
  // An unknown answer counts as still topmost, which keeps a failing query from re-applying every
  // second.
  if (!topmost || *topmost) return;
  shell::log_line("[window] topmost was lost; re-applying");
  apply_topmost(app);
}

void overlay_topmost_thread(shell::App& app, std::stop_token stop) {
  Pacer pacer(stop);
  while (pacer.sleep(std::chrono::seconds(1))) topmost_watchdog_pass(app);
}

#ifdef _WIN32
namespace {

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

// A high-resolution timer (Windows 10 1803 and later), else a plain one, else none.
HANDLE make_pacing_timer() {
  // Without the manual-reset flag a satisfied wait resets the timer, so each sleep starts from an
  // unsignalled one.
  HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                        TIMER_ALL_ACCESS);
  if (timer == nullptr) timer = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
  return timer;
}

}  // namespace

// The members are built in declaration order with `on_stop_` last. If a stop was requested
// already, Wake runs inside this constructor and needs the finished event. The event is
// manual-reset, so once set it stays set.
Pacer::Pacer(std::stop_token stop)
    : stop_(stop),
      timer_(make_pacing_timer()),
      stopped_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      on_stop_(stop, Wake{this}) {}

void Pacer::CloseHandleAtEnd::operator()(void* handle) const {
  CloseHandle(handle);
}

void Pacer::Wake::operator()() const {
  // The event is null when its creation failed; sleep then notices a stop only once its time is
  // up.
  if (pacer->stopped_) SetEvent(pacer->stopped_.get());
}

bool Pacer::sleep(std::chrono::milliseconds duration) {
  if (stop_.stop_requested()) return false;
  // A negative due time counts from now: 16 ms becomes -160,000.
  LARGE_INTEGER due;
  // Relative, in units of 100 ns.
  due.QuadPart = -static_cast<LONGLONG>(duration.count()) * 10'000;
  // Without a working timer the thread sleeps the full duration, and a stop shows only in the
  // result.
  if (!timer_ || !SetWaitableTimer(timer_.get(), &due, 0, nullptr, nullptr, FALSE)) {
    std::this_thread::sleep_for(duration);
    return !stop_.stop_requested();
  }
  const HANDLE waits[2] = {timer_.get(), stopped_.get()};
  // A missing event is left out of the count, since a null handle would make the whole wait fail.
  const DWORD count = stopped_ ? 2 : 1;
  const DWORD woke = WaitForMultipleObjects(count, waits, FALSE, INFINITE);
  // Any result but the timer's own leaves it armed, so it is cancelled.
  if (woke != WAIT_OBJECT_0) CancelWaitableTimer(timer_.get());
  return !stop_.stop_requested();
}
#else
Pacer::Pacer(std::stop_token stop) : stop_(stop), on_stop_(stop, Wake{this}) {}

void Pacer::Wake::operator()() const {
  // The sleeper tests its condition and begins waiting under this mutex. Taking it here keeps the
  // notification from falling between the two, where it would be lost and the sleep would run its
  // full time.
  std::lock_guard lock(pacer->mutex_);
  pacer->wake_.notify_all();
}

bool Pacer::sleep(std::chrono::milliseconds duration) {
  // A default token can never be stopped, so no wake-up is needed.
  if (!stop_.stop_possible()) {
    std::this_thread::sleep_for(duration);
    return true;
  }
  std::unique_lock lock(mutex_);
  // wait_for returns the condition's value, true for a stop, hence the negation.
  return !wake_.wait_for(lock, duration, [this] { return stop_.stop_requested(); });
}
#endif

// A refusal leaves `last_` alone, so steady moves cannot postpone saving: after an admission at 0
// ms, calls at 200 and 400 ms are refused and one at 500 ms is admitted.
bool PositionSaveThrottle::admit(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  // A clock reading earlier than the stored instant counts as too soon.
  if (last_ && (now < *last_ || now - *last_ < std::chrono::milliseconds(500))) return false;
  last_ = now;
  return true;
}

void handle_window_event(shell::App& app, shell::Window& window, shell::WindowEvent& event) {
  using Kind = shell::WindowEvent::Kind;
  switch (event.kind) {
    case Kind::close_requested:
      // Refused before hiding, so the window stays open even when the hide fails.
      event.prevent_close();
      if (auto hidden = window.hide(); !hidden) {
        shell::log_line("[window] hide on close request failed: " + hidden.error());
      }
      break;
    case Kind::moved:
      // The overlay arriving where it stands in for a place off every display is no move of
      // the player's, and is not saved.
      if (window.label() == app.context().window.label &&
          app.states().get_or_create<PlayersPlace>().note_move(event.position) &&
          g_last_position_save.admit(PositionSaveThrottle::Clock::now())) {
        save_window_position(app);
      }
      break;
    case Kind::focus_changed:
      if (window.label() == app.context().window.label) apply_topmost(app);
      break;
    case Kind::displays_changed:
      if (window.label() == app.context().window.label) follow_display_change(app);
      break;
    default:
      break;
  }
}

}  // namespace qv
