// Windows, their web views and their events, as the host's code sees them.
//
// Every operation may be called from any thread. Queries (visibility, positions, sizes,
// scale factor, monitors, native handle) block the caller until the main thread has
// answered; changes (show, hide, position, always on top, ignore cursor events) are queued
// to the main thread and return at once (they fail only when the request cannot be
// delivered). Called on the main thread, both run at once. Errors carry the platform's text.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/result.h"

namespace qv::shell {

// Physical pixels.
struct Position {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const Position&) const = default;
};

// Physical pixels.
struct Size {
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const Size&) const = default;
};

// An attached display: its work area (less task bars and other reserved bands), in
// physical pixels, and its scale factor.
struct Monitor {
  Position work_position;
  Size work_size;
  double scale_factor = 1.0;
  bool operator==(const Monitor&) const = default;
};

// A rectangle in a window's logical pixels, relative to the top-left corner of its client area.
struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const Rect&) const = default;
};

// The platform's native window handle (an X11 window id, an HWND); 0 means none.
using NativeHandle = uintptr_t;

// A permission request of a web view's page. `device_list` is a web view's separate request to
// list the capture devices with their names, which a microphone grant implies.
enum class PermissionKind { microphone, device_list, camera, other };

class PermissionRequest {
 public:
  virtual ~PermissionRequest() = default;
  // What the page asks for.
  virtual Result<PermissionKind> kind() = 0;
  // Grants the request.
  virtual Status allow() = 0;
  // Marks the request handled so that the web view shows no prompt of its own.
  virtual Status set_handled() = 0;
};

// The web view inside a window. Its operations run only on the main thread (reach it with
// `Window::post_to_webview`).
class WebView {
 public:
  virtual ~WebView() = default;
  // Installs a handler for the page's permission requests; it runs on the main thread for
  // every request, for the life of the web view.
  virtual Status add_permission_handler(std::function<void(PermissionRequest&)> handler) = 0;
  // Clears the stored per-site permission decisions (and nothing else of the page's data).
  // `done` is called at most once, on the main thread, with the outcome.
  virtual Status clear_site_permissions(std::function<void(Status)> done) = 0;
};

struct WindowEvent {
  enum class Kind {
    moved,
    close_requested,
    focus_changed,
    // The attached displays or their work areas changed.
    displays_changed,
    other,
  };
  Kind kind = Kind::other;
  Position position;     // moved
  bool focused = false;  // focus_changed: gained (true) or lost (false)

  // close_requested: the listener calls this to keep the window open.
  void prevent_close() { close_prevented = true; }
  bool close_prevented = false;
};

class Window {
 public:
  virtual ~Window() = default;

  virtual std::string label() const = 0;
  // Whether the window holds a web view.
  virtual bool has_webview() const = 0;

  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Result<bool> is_visible() = 0;

  // Top-left corner of the whole window, physical pixels.
  virtual Result<Position> outer_position() = 0;
  virtual Status set_outer_position(Position position) = 0;
  // Size of the whole window and of its client area, physical pixels.
  virtual Result<Size> outer_size() = 0;
  virtual Result<Size> inner_size() = 0;
  // Physical pixels per logical pixel.
  virtual Result<double> scale_factor() = 0;

  // Every attached monitor, in the platform's order.
  virtual Result<std::vector<Monitor>> available_monitors() = 0;
  // The primary monitor, or none.
  virtual Result<std::optional<Monitor>> primary_monitor() = 0;
  // The monitor the window is on, or none.
  virtual Result<std::optional<Monitor>> current_monitor() = 0;

  virtual Status set_always_on_top(bool on_top) = 0;
  // true: the mouse passes through the window to what lies below it (click-through).
  virtual Status set_ignore_cursor_events(bool ignore) = 0;
  // Whether the window can limit the mouse to a shape of its own (`set_input_shape`), so
  // that what lies outside the shape gets every click without anyone following the cursor.
  // Where it cannot, click-through is only ever the whole window's.
  virtual bool shapes_input() const { return false; }
  // Limits the mouse to the union of `parts`; none: the whole window takes it. Click-through
  // still lets everything through while it is on. A change like the others.
  virtual Status set_input_shape(std::optional<std::vector<Rect>> parts) {
    (void)parts;
    return error("this window cannot shape its input");
  }

  virtual Result<NativeHandle> native_handle() = 0;

  // Starts moving the window with the pointer, as a press on a drag region of its page does;
  // the move ends when the button is let go.
  virtual Status start_dragging() = 0;

  // Runs `job` with the window's web view on the main thread: at once when the caller is
  // the main thread, else queued without waiting. Fails when the window has no web view or
  // the request cannot be delivered.
  virtual Status post_to_webview(std::function<void(WebView&)> job) = 0;
};

using WindowPtr = std::shared_ptr<Window>;

// Receives every event of every window, on the main thread.
using WindowEventListener = std::function<void(Window&, WindowEvent&)>;

}  // namespace qv::shell
