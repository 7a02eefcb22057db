#include "platform/linux/overlay_window.h"

#include "platform/linux/x11.h"

#include <cmath>
#include <vector>

#include "platform/linux/web_view.h"

namespace qv::linux_shell {
namespace {

// Hands `widget` the release of `button` of `pointer` where the pointer is now (main thread).
void release_button(GtkWidget* widget, GdkDevice* pointer, guint button) {
  GdkWindow* target = gtk_widget_get_window(widget);
  if (target == nullptr) return;
  gdouble x = 0, y = 0;
  GdkModifierType state{};
  gdk_window_get_device_position_double(target, pointer, &x, &y, &state);
  gint root_x = 0, root_y = 0;
  gdk_device_get_position(pointer, nullptr, &root_x, &root_y);
  GdkEvent* event = gdk_event_new(GDK_BUTTON_RELEASE);
  event->button.window = GDK_WINDOW(g_object_ref(target));
  event->button.send_event = TRUE;
  event->button.time = GDK_CURRENT_TIME;
  event->button.x = x;
  event->button.y = y;
  event->button.x_root = root_x;
  event->button.y_root = root_y;
  event->button.button = button;
  event->button.state = static_cast<guint>(state) | (GDK_BUTTON1_MASK << (button - 1));
  gdk_event_set_device(event, pointer);
  gdk_event_set_source_device(event, pointer);
  gtk_widget_event(widget, event);
  gdk_event_free(event);
}

int32_t to_physical(int logical, int scale) {
  return static_cast<int32_t>(logical * scale);
}

shell::Monitor describe(GdkMonitor* monitor) {
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  int scale = gdk_monitor_get_scale_factor(monitor);
  return shell::Monitor{
      .work_position = {to_physical(area.x, scale), to_physical(area.y, scale)},
      .work_size = {static_cast<uint32_t>(area.width * scale),
                    static_cast<uint32_t>(area.height * scale)},
      .scale_factor = static_cast<double>(scale),
  };
}

// The region of `parts` in the window's logical pixels: each part widened to whole pixels.
cairo_region_t* outline_region(const std::vector<shell::Rect>& parts) {
  cairo_region_t* region = cairo_region_create();
  for (const shell::Rect& part : parts) {
    const double left = std::floor(part.x), top = std::floor(part.y);
    const cairo_rectangle_int_t box{static_cast<int>(left), static_cast<int>(top),
                                    static_cast<int>(std::ceil(part.x + part.width) - left),
                                    static_cast<int>(std::ceil(part.y + part.height) - top)};
    cairo_region_union_rectangle(region, &box);
  }
  return region;
}

// The input shape of the frames a reparenting window manager puts around `window`: the same
// shape as the window's own, `region` (logical pixels; none: the whole frame), at the window's
// place inside each frame. The window manager builds and destroys those frames at every map
// and unmap on its own schedule, so a frame found here may be gone by the time it is shaped:
// the caller traps the X errors.
void shape_ancestors(Display* display, ::Window window, const cairo_region_t* region, int scale) {
  std::vector<XRectangle> boxes;
  if (region != nullptr) {
    for (int i = 0, n = cairo_region_num_rectangles(region); i < n; ++i) {
      cairo_rectangle_int_t box;
      cairo_region_get_rectangle(region, i, &box);
      boxes.push_back(XRectangle{static_cast<short>(box.x * scale),
                                 static_cast<short>(box.y * scale),
                                 static_cast<unsigned short>(box.width * scale),
                                 static_cast<unsigned short>(box.height * scale)});
    }
  }
  const ::Window client = window;
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  while (XQueryTree(display, window, &root, &parent, &children, &count) != 0) {
    if (children != nullptr) XFree(children);
    if (parent == 0 || parent == root) return;
    if (region == nullptr) {
      XShapeCombineMask(display, parent, ShapeInput, 0, 0, None, ShapeSet);
    } else {
      int x = 0, y = 0;
      ::Window child = 0;
      XTranslateCoordinates(display, client, parent, 0, 0, &x, &y, &child);
      XShapeCombineRectangles(display, parent, ShapeInput, x, y, boxes.data(),
                              static_cast<int>(boxes.size()), ShapeSet, Unsorted);
    }
    window = parent;
  }
}

}  // namespace

OverlayWindow::OverlayWindow(shell::App& app, std::string label, EventSink events)
    : app_(app), label_(std::move(label)), events_(std::move(events)), changes_(app) {}

OverlayWindow::~OverlayWindow() = default;

shell::Result<std::shared_ptr<OverlayWindow>> OverlayWindow::create(
    shell::App& app, const shell::WindowConfig& config, std::unique_ptr<PageView> page,
    EventSink events) {
  std::shared_ptr<OverlayWindow> self(new OverlayWindow(app, config.label, std::move(events)));
  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  self->window_ = w;
  GtkWindow* win = GTK_WINDOW(w);
  gtk_window_set_title(win, config.title.c_str());
  if (config.transparent) {
    GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(w));
    if (rgba != nullptr) gtk_widget_set_visual(w, rgba);
    gtk_widget_set_app_paintable(w, TRUE);
  }
  gtk_window_set_decorated(win, config.decorations ? TRUE : FALSE);
  gtk_window_set_resizable(win, config.resizable ? TRUE : FALSE);
  gtk_window_set_skip_taskbar_hint(win, config.skip_taskbar ? TRUE : FALSE);
  gtk_window_set_skip_pager_hint(win, config.skip_taskbar ? TRUE : FALSE);
  gtk_window_set_keep_above(win, config.always_on_top ? TRUE : FALSE);
  gtk_window_set_focus_on_map(win, config.focus_on_create ? TRUE : FALSE);
  gtk_window_set_accept_focus(win, TRUE);
  gtk_window_set_deletable(win, config.closable ? TRUE : FALSE);
  gtk_window_set_default_size(win, static_cast<gint>(config.width),
                              static_cast<gint>(config.height));
  // Not resizable: the requested size is both the minimum and the maximum.
  GdkGeometry hints{};
  hints.min_width = hints.max_width = static_cast<gint>(config.width);
  hints.min_height = hints.max_height = static_cast<gint>(config.height);
  if (!config.resizable) {
    gtk_window_set_geometry_hints(
        win, nullptr, &hints, static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  }

  self->page_ = std::move(page);
  gtk_widget_set_size_request(self->page_->widget(), static_cast<gint>(config.width),
                              static_cast<gint>(config.height));
  gtk_container_add(GTK_CONTAINER(w), self->page_->widget());

  g_signal_connect(w, "delete-event", G_CALLBACK(on_delete), self.get());
  g_signal_connect(w, "configure-event", G_CALLBACK(on_configure), self.get());
  g_signal_connect(w, "focus-in-event", G_CALLBACK(on_focus), self.get());
  g_signal_connect(w, "focus-out-event", G_CALLBACK(on_focus), self.get());
  g_signal_connect(w, "map-event", G_CALLBACK(on_map), self.get());

  g_signal_connect(w, "unmap-event", G_CALLBACK(on_unmap), self.get());
  g_signal_connect(w, "notify::scale-factor", G_CALLBACK(on_scale), self.get());
  GdkScreen* screen = gtk_widget_get_screen(w);
  g_signal_connect(screen, "monitors-changed", G_CALLBACK(on_displays_changed), self.get());
  g_signal_connect(screen, "size-changed", G_CALLBACK(on_displays_changed), self.get());

  gtk_widget_realize(w);
  if (GdkWindow* gdk = gtk_widget_get_window(w); gdk != nullptr) {
    // What the window manager may do with it: move it and close it, and only what the
    // configuration allows beyond that.
    int functions = GDK_FUNC_MOVE;
    if (config.closable) functions |= GDK_FUNC_CLOSE;
    if (config.resizable) functions |= GDK_FUNC_RESIZE;
    if (config.minimizable) functions |= GDK_FUNC_MINIMIZE;
    if (config.maximizable) functions |= GDK_FUNC_MAXIMIZE;
    gdk_window_set_functions(gdk, static_cast<GdkWMFunction>(functions));
    if (GDK_IS_X11_WINDOW(gdk))
      self->handle_ = static_cast<shell::NativeHandle>(GDK_WINDOW_XID(gdk));
  }
  self->page_->load(config.url.empty() ? "/index.html" : config.url);
  gtk_widget_show(self->page_->widget());
  self->refresh_geometry();
  return self;
}

std::optional<OverlayWindow::Geometry> OverlayWindow::measure() const {
  GdkWindow* gdk = gtk_widget_get_window(window_);
  if (gdk == nullptr) return std::nullopt;
  int scale = gdk_window_get_scale_factor(gdk);
  Geometry g;
  g.visible = gtk_widget_get_visible(window_) != 0;
  g.scale = static_cast<double>(scale);
  gint width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
  g.inner = {static_cast<uint32_t>(width * scale), static_cast<uint32_t>(height * scale)};
  if (gtk_widget_get_mapped(window_)) {
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    g.outer = {to_physical(frame.x, scale), to_physical(frame.y, scale)};
    g.outer_size = {static_cast<uint32_t>(frame.width * scale),
                    static_cast<uint32_t>(frame.height * scale)};
  } else if (placed_) {
    // Not on screen, so without a frame: where it will be mapped, at the size it will have.
    g.outer = *placed_;
    g.outer_size = g.inner;
  } else {
    gint x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
    g.outer = {to_physical(x, scale), to_physical(y, scale)};
    g.outer_size = g.inner;
  }
  return g;
}

void OverlayWindow::refresh_geometry() {
  auto g = measure();
  std::lock_guard lock(geometry_mutex_);
  geometry_ = g;
}

template <class T, class Pick>
shell::Result<T> OverlayWindow::ask(Pick pick) {
  // Other threads get the main thread's latest reading while no change of theirs is still
  // queued; otherwise (and on the main thread) the window is measured on the main thread.
  if (changes_.answer_here()) {
    std::lock_guard lock(geometry_mutex_);
    if (geometry_) return pick(*geometry_);
  }
  return changes_.on_main([&]() -> shell::Result<T> {
    auto g = measure();
    if (!g) return shell::error("the window is not realized");
    return pick(*g);
  });
}

shell::Status OverlayWindow::post_change(std::function<void()> change) {
  return changes_.post([this, change = std::move(change)] {
    change();
    refresh_geometry();
  });
}

void OverlayWindow::move_to(shell::Position position) {
  placed_ = position;
  int scale = gtk_widget_get_scale_factor(window_);
  gtk_window_move(GTK_WINDOW(window_), position.x / scale, position.y / scale);
}

shell::Status OverlayWindow::show() {
  return post_change([this] {
    if (!gtk_widget_get_mapped(window_) && placed_) {
      // GTK dropped the position at the unmap; without one the window manager would place
      // the window by its own policy. Asked for before the map, it is honoured as the
      // program's position.
      move_to(*placed_);
      settling_ = true;
    }
    gtk_widget_show(window_);
    apply_input_shape();
  });
}

shell::Status OverlayWindow::hide() {
  return post_change([this] { gtk_widget_hide(window_); });
}

shell::Result<bool> OverlayWindow::is_visible() {
  return ask<bool>([](const Geometry& g) { return g.visible; });
}

shell::Result<shell::Position> OverlayWindow::outer_position() {
  return ask<shell::Position>([](const Geometry& g) { return g.outer; });
}

shell::Status OverlayWindow::set_outer_position(shell::Position position) {
  return post_change([this, position] { move_to(position); });
}

shell::Result<shell::Size> OverlayWindow::outer_size() {
  return ask<shell::Size>([](const Geometry& g) { return g.outer_size; });
}

shell::Result<shell::Size> OverlayWindow::inner_size() {
  return ask<shell::Size>([](const Geometry& g) { return g.inner; });
}

shell::Result<double> OverlayWindow::scale_factor() {
  return ask<double>([](const Geometry& g) { return g.scale; });
}

shell::Result<std::vector<shell::Monitor>> OverlayWindow::available_monitors() {
  std::vector<shell::Monitor> out;
  auto ran = app_.run_main_and_wait([&] {
    GdkDisplay* display = gtk_widget_get_display(window_);
    int n = gdk_display_get_n_monitors(display);
    for (int i = 0; i < n; ++i) {
      if (GdkMonitor* m = gdk_display_get_monitor(display, i)) out.push_back(describe(m));
    }
  });
  if (!ran) return shell::error(ran.error());
  return out;
}

shell::Result<std::optional<shell::Monitor>> OverlayWindow::primary_monitor() {
  return changes_.on_main([this]() -> shell::Result<std::optional<shell::Monitor>> {
    GdkMonitor* m = gdk_display_get_primary_monitor(gtk_widget_get_display(window_));
    if (m == nullptr) return std::optional<shell::Monitor>();
    return std::optional<shell::Monitor>(describe(m));
  });
}

shell::Result<std::optional<shell::Monitor>> OverlayWindow::current_monitor() {
  return changes_.on_main([this]() -> shell::Result<std::optional<shell::Monitor>> {
    GdkWindow* gdk = gtk_widget_get_window(window_);
    if (gdk == nullptr) return std::optional<shell::Monitor>();
    GdkMonitor* m = gdk_display_get_monitor_at_window(gtk_widget_get_display(window_), gdk);
    if (m == nullptr) return std::optional<shell::Monitor>();
    return std::optional<shell::Monitor>(describe(m));
  });
}

shell::Status OverlayWindow::set_always_on_top(bool on_top) {
  return post_change(
      [this, on_top] { gtk_window_set_keep_above(GTK_WINDOW(window_), on_top ? TRUE : FALSE); });
}

shell::Status OverlayWindow::set_ignore_cursor_events(bool ignore) {
  return post_change([this, ignore] {
    ignore_cursor_ = ignore;
    apply_input_shape();
  });
}

shell::Status OverlayWindow::set_input_shape(std::optional<std::vector<shell::Rect>> parts) {
  return post_change([this, parts = std::move(parts)] {
    outline_ = parts;
    apply_input_shape();
  });
}

void OverlayWindow::apply_input_shape() {
  GdkWindow* gdk = gtk_widget_get_window(window_);
  if (gdk == nullptr) return;
  // None: the whole window takes the mouse.
  cairo_region_t* region = nullptr;
  if (ignore_cursor_) {
    region = cairo_region_create();
  } else if (outline_) {
    region = outline_region(*outline_);
  }
  gdk_window_input_shape_combine_region(gdk, region, 0, 0);
  if (GDK_IS_X11_WINDOW(gdk)) {
    GdkDisplay* gdk_display = gdk_window_get_display(gdk);
    // An X error that is not trapped ends the process (GDK's handler exits).
    gdk_x11_display_error_trap_push(gdk_display);
    shape_ancestors(GDK_DISPLAY_XDISPLAY(gdk_display), GDK_WINDOW_XID(gdk), region,
                    gdk_window_get_scale_factor(gdk));
    gdk_x11_display_error_trap_pop_ignored(gdk_display);
  }
  if (region != nullptr) cairo_region_destroy(region);
}

shell::Result<shell::NativeHandle> OverlayWindow::native_handle() {
  // Fixed once the window is realized (at creation).
  if (shell::NativeHandle handle = handle_.load(); handle != 0) return handle;
  return shell::error("no X11 window");
}

shell::Status OverlayWindow::post_to_webview(std::function<void(shell::WebView&)> job) {
  if (!page_) return shell::error("window " + label_ + " has no web view");
  return app_.post_main([this, job = std::move(job)] { job(*page_); });
}

shell::Status OverlayWindow::start_dragging() {
  return post_change([this] {
    if (!gtk_widget_get_mapped(window_)) return;
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_));
    GdkDevice* pointer = gdk_seat_get_pointer(seat);
    gint x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    // The window manager takes the pointer for the move, so the release of the press that
    // began it never reaches the web view: the page would go on taking the button as held
    // and make the next press a move of a pressed pointer (no pointerdown), so the first
    // click after a drag would be lost. The web view is given that release now.
    if (page_) release_button(page_->widget(), pointer, 1);
    gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, GDK_CURRENT_TIME);
  });
}

void OverlayWindow::raise_above_others() {
  gtk_window_set_keep_above(GTK_WINDOW(window_), TRUE);
  if (GdkWindow* gdk = gtk_widget_get_window(window_)) gdk_window_raise(gdk);
}

gboolean OverlayWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<OverlayWindow*>(self);
  shell::WindowEvent event;
  event.kind = shell::WindowEvent::Kind::close_requested;
  window->dispatch(event);
  return event.close_prevented ? TRUE : FALSE;
}

gboolean OverlayWindow::on_configure(GtkWidget*, GdkEventConfigure* configure, gpointer self) {
  auto* window = static_cast<OverlayWindow*>(self);
  window->refresh_geometry();
  int scale = gtk_widget_get_scale_factor(window->window_);
  GdkRectangle frame{configure->x, configure->y, configure->width, configure->height};
  if (GdkWindow* gdk = gtk_widget_get_window(window->window_)) {
    gdk_window_get_frame_extents(gdk, &frame);
  }
  shell::Position position{to_physical(frame.x, scale), to_physical(frame.y, scale)};
  if (window->settling_) {
    // The configures of a map: reported as a move only once the window sits where it was
    // asked to be; a window manager's own placement before that is nobody's choice.
    if (!window->placed_ || position == *window->placed_) window->settling_ = false;
  } else if (!(position == window->last_position_) && gtk_widget_get_mapped(window->window_)) {
    // Mapped and settled: the player (or the window manager on their behalf) moved it.
    window->placed_ = position;
  }
  if (!window->settling_ && !(position == window->last_position_)) {
    window->last_position_ = position;
    shell::WindowEvent event;
    event.kind = shell::WindowEvent::Kind::moved;
    event.position = position;
    window->dispatch(event);
  }
  return FALSE;
}

gboolean OverlayWindow::on_focus(GtkWidget*, GdkEventFocus* focus, gpointer self) {
  auto* window = static_cast<OverlayWindow*>(self);
  shell::WindowEvent event;
  event.kind = shell::WindowEvent::Kind::focus_changed;
  event.focused = focus->in != 0;
  window->dispatch(event);
  return FALSE;
}

gboolean OverlayWindow::on_map(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<OverlayWindow*>(self);
  // A reparenting window manager builds a new frame at every map: shape it too.
  window->apply_input_shape();
  window->refresh_geometry();
  return FALSE;
}

gboolean OverlayWindow::on_unmap(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<OverlayWindow*>(self)->refresh_geometry();
  return FALSE;
}

void OverlayWindow::on_scale(GObject*, GParamSpec*, gpointer self) {
  static_cast<OverlayWindow*>(self)->refresh_geometry();
}

void OverlayWindow::on_displays_changed(GdkScreen*, gpointer self) {
  auto* window = static_cast<OverlayWindow*>(self);
  window->refresh_geometry();
  shell::WindowEvent event;
  event.kind = shell::WindowEvent::Kind::displays_changed;
  window->dispatch(event);
}

}  // namespace qv::linux_shell
