// The overlay window on GTK 3 and X11: a transparent, undecorated, kept-above toplevel with
// the web view, its queries and changes carried out on the GTK main loop, and click-through
// through the input shape of the window and of the frame a window manager puts around it: the
// radio's outline, so that the mouse is taken over the radio alone without following the
// cursor.
//
// The window keeps the place it was put at (by the host or by the player's drag) across hide
// and show: GTK forgets an unmapped window's position, and a window mapped without a position
// is placed by the window manager wherever its own policy says. Every map therefore asks for
// the kept place, and while the window is unmapped its queries report that place.
#pragma once

#include <gtk/gtk.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/context.h"
#include "shell/window.h"
#include "shell/window_changes.h"

namespace qv::linux_shell {

class PageView;

class OverlayWindow final : public shell::Window {
 public:
  // Receives the window's events (main thread).
  using EventSink = std::function<void(shell::Window&, shell::WindowEvent&)>;

  // Creates the window around `page`, unmapped; main thread. The first `show` maps it.
  static shell::Result<std::shared_ptr<OverlayWindow>> create(shell::App& app,
                                                              const shell::WindowConfig& config,
                                                              std::unique_ptr<PageView> page,
                                                              EventSink events);
  ~OverlayWindow() override;

  std::string label() const override { return label_; }
  bool has_webview() const override { return page_ != nullptr; }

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
  // The input shape of the window (and of the frame a window manager puts around it).
  bool shapes_input() const override { return true; }
  shell::Status set_input_shape(std::optional<std::vector<shell::Rect>> parts) override;
  shell::Result<shell::NativeHandle> native_handle() override;
  shell::Status start_dragging() override;
  shell::Status post_to_webview(std::function<void(shell::WebView&)> job) override;

  PageView& page() { return *page_; }
  // Makes the window the topmost one again (main thread).
  void raise_above_others();

 private:
  // What the window's queries report, read on the main thread.
  struct Geometry {
    bool visible = false;
    shell::Position outer;
    shell::Size outer_size;
    shell::Size inner;
    double scale = 1;
  };

  OverlayWindow(shell::App& app, std::string label, EventSink events);
  // Main thread: the window as it is now (none before it is realized).
  std::optional<Geometry> measure() const;
  // Main thread: stores `measure()` for the queries of other threads. Called after every
  // change and on every map, unmap, configure and scale event.
  void refresh_geometry();
  template <class T, class Pick>
  shell::Result<T> ask(Pick pick);
  // A change, with the geometry read again after it.
  shell::Status post_change(std::function<void()> change);
  // Applies the wanted input shape to the window and to its window-manager frame.
  void apply_input_shape();

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer self);
  static gboolean on_map(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_unmap(GtkWidget*, GdkEvent*, gpointer self);
  static void on_scale(GObject*, GParamSpec*, gpointer self);
  static void on_displays_changed(GdkScreen*, gpointer self);
  void dispatch(shell::WindowEvent& event) { events_(*this, event); }
  // Main thread: asks GTK to put the window at `position` (physical pixels).
  void move_to(shell::Position position);

  shell::App& app_;
  std::string label_;
  EventSink events_;
  GtkWidget* window_ = nullptr;
  std::unique_ptr<PageView> page_;
  // Main thread: the input shape is empty while `ignore_cursor_`, else `outline_` (none: the
  // whole window).
  bool ignore_cursor_ = false;
  std::optional<std::vector<shell::Rect>> outline_;
  std::atomic<shell::NativeHandle> handle_{0};
  shell::WindowChanges changes_;
  std::mutex geometry_mutex_;
  std::optional<Geometry> geometry_;
  shell::Position last_position_{INT32_MIN, INT32_MIN};
  // Main thread: where the window belongs (the host's last placement or the player's last
  // drag); none until the first placement.
  std::optional<shell::Position> placed_;
  // Main thread: from a show of the unmapped window until its first configure at the kept
  // place, the configures are the window manager's placement, not moves of the window.
  bool settling_ = false;
};

}  // namespace qv::linux_shell
