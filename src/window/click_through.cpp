/*
 * Decides whether the mouse passes through the overlay and applies the answer to its window. A
 * cursor pass looks the window up, derives the wanted value from visibility and cursor position,
 * and calls the window only when that value differs from the last one applied. That last value is
 * a single atomic, written only after the window accepted the change, so a failed change is tried
 * again on the next pass.
 */
#include "window/click_through.h"

#include <atomic>

#include "shell/log.h"
#include "window/hit_rect.h"
#include "window/overlay.h"

namespace qv {

namespace {

// Equals neither 0 nor 1, so the first pass applies its value whichever it is.
constexpr uint8_t kNothingApplied = 255;
std::atomic<uint8_t> g_click_through_applied{kNothingApplied};

}  // namespace

uint8_t click_through_applied() {
  return g_click_through_applied.load();
}

shell::Status set_click_through_impl(shell::Window& window, bool ignore) {
  if (auto set = window.set_ignore_cursor_events(ignore); !set) return set;
  g_click_through_applied.store(ignore ? 1 : 0);
  return {};
}

bool wants_click_through(shell::App& app, shell::Window& window) {
  auto visible = window.is_visible();
  if (!visible) return false;
  if (!*visible) return true;
  auto outer = window.outer_position();
  if (!outer) return false;
  auto inner = window.inner_size();
  if (!inner) return false;
  // An unknown scale counts as 1.0, while the other failed queries end the test.
  const double scale = window.scale_factor().value_or(1.0);
  auto cursor = app.cursor_position();
  if (!cursor) return false;
  const double dx = double(cursor->x) - double(outer->x);
  const double dy = double(cursor->y) - double(outer->y);
  return !cursor_inside(hit_rect_snapshot(), inner->width, inner->height, scale, dx, dy);
}

bool cursor_pass(shell::App& app) {
  shell::WindowPtr window = main_webview_window(app);
  // A missing window is no failure, so the thread keeps its 16 ms pace until one appears.
  if (!window) return true;
  const bool want = wants_click_through(app, *window);
  if (g_click_through_applied.load() == (want ? 1 : 0)) return true;
  if (auto set = set_click_through_impl(*window, want); !set) {
    shell::log_line(std::string("[window] set_ignore_cursor_events(") + (want ? "true" : "false") +
                    ") failed: " + set.error());
    return false;
  }
  return true;
}

bool needs_cursor_thread(shell::App& app) {
  shell::WindowPtr window = main_webview_window(app);
  return !window || !window->shapes_input();
}

shell::Status apply_hit_outline(shell::App& app) {
  shell::WindowPtr window = main_webview_window(app);
  if (!window || !window->shapes_input()) return {};
  return window->set_input_shape(hit_outline_snapshot());
}

void overlay_cursor_thread(shell::App& app, std::stop_token stop) {
  using std::chrono::milliseconds;
  Pacer pacer(stop);
  while (pacer.sleep(milliseconds(16))) {
    // The retry after a failure comes 500 + 16 = 516 ms later, and a stop during either sleep ends
    // the thread.
    if (!cursor_pass(app) && !pacer.sleep(milliseconds(500))) return;
  }
}

}  // namespace qv
