/*
 * Answers pointer and stacking queries over one X connection that opens on first use and stays
 * open until the destructor. The three public methods take the mutex and then call `display()`, so
 * the connection, its event queue and the cached pointer position are used by one thread at a
 * time. Selecting raw motion on that connection lets `cursor_position` reuse its last answer,
 * while `is_topmost` and `raise` work through window-manager properties and the window tree.
 */
#include "platform/linux/primitives.h"

#include "platform/linux/x11.h"

#include <poll.h>

#include <string>

namespace qv::linux_shell {
namespace {

// A missing property still returns Success with a count of 0, so the count is what decides the
// answer.
bool window_manager_running(Display* display) {
  Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  bool found = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False,
                                  XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
               count == 1;
  if (data != nullptr) XFree(data);
  return found;
}

// The top-level window (a child of the root) that holds `window`.
::Window top_level_of(Display* display, ::Window window) {
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  // Climbs one parent per round. With a reparenting window manager, a client inside a frame inside
  // the root yields the frame, which is the window that appears among the root's children. If a
  // query fails, the last window reached is returned.
  while (XQueryTree(display, window, &root, &parent, &children, &count) != 0) {
    if (children != nullptr) XFree(children);
    if (parent == root || parent == 0) return window;
    window = parent;
  }
  return window;
}

}  // namespace

X11Primitives::~X11Primitives() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

// The caller must hold `mutex_`. A failed open leaves `display_` null, so the next call tries
// again. Without XInput 2 the connection is still returned, but `xi_opcode_` stays -1 and
// `cursor_position` then asks the server on each call.
shell::Result<Display*> X11Primitives::display() {
  if (display_ != nullptr) return display_;
  display_ = XOpenDisplay(nullptr);
  if (display_ == nullptr) return shell::error("XOpenDisplay failed: cannot open the display");
  int event = 0, err = 0, major = 2, minor = 2;
  if (XQueryExtension(display_, "XInputExtension", &xi_opcode_, &event, &err) &&
      XIQueryVersion(display_, &major, &minor) == Success) {
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawMotion);
    XIEventMask mask{XIAllMasterDevices, sizeof(bits), bits};
    if (XISelectEvents(display_, DefaultRootWindow(display_), &mask, 1) != Success) xi_opcode_ = -1;
  } else {
    xi_opcode_ = -1;
  }
  return display_;
}

shell::Result<shell::Position> X11Primitives::cursor_position() {
  // How long an answer without motion stays good: bounds how late a warp is seen.
  constexpr auto kRefresh = std::chrono::milliseconds(250);
  std::lock_guard lock(mutex_);
  auto d = display();
  if (!d) return shell::error(d.error());
  bool moved = false;
  // Nothing queued and nothing to read on the socket: no motion, and one system call instead of
  // the several that XPending makes each time.
  pollfd socket{ConnectionNumber(*d), POLLIN, 0};
  const bool arrived = XEventsQueued(*d, QueuedAlready) > 0 || ::poll(&socket, 1, 0) > 0;
  // Drains the whole queue, since one leftover event would make the next call look like motion.
  // The event data is not fetched: that motion happened is enough, as the position comes from
  // XQueryPointer.
  while (arrived && XPending(*d) > 0) {
    XEvent ev;
    XNextEvent(*d, &ev);
    moved = moved || (ev.xcookie.type == GenericEvent && ev.xcookie.extension == xi_opcode_);
  }
  auto now = std::chrono::steady_clock::now();
  // With no motion, a position read at 0 ms is still returned at 249 ms and read anew at 250 ms.
  if (xi_opcode_ >= 0 && pointer_ && !moved && now - pointer_read_at_ < kRefresh) return *pointer_;
  ::Window root = 0, child = 0;
  int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
  unsigned int mask = 0;
  if (!XQueryPointer(*d, DefaultRootWindow(*d), &root, &child, &root_x, &root_y, &win_x, &win_y,
                     &mask)) {
    // Dropping the cached position forces the next call to query again instead of repeating a
    // stale answer.
    pointer_.reset();
    return shell::error("XQueryPointer failed: the pointer is on another screen");
  }
  pointer_ = shell::Position{root_x, root_y};
  pointer_read_at_ = now;
  return *pointer_;
}

shell::Result<bool> X11Primitives::is_topmost(shell::NativeHandle handle) {
  std::lock_guard lock(mutex_);
  auto d = display();
  if (!d) return shell::error(d.error());
  Display* display = *d;
  auto window = static_cast<::Window>(handle);
  if (window_manager_running(display)) {
    Atom state = XInternAtom(display, "_NET_WM_STATE", False);
    Atom above = XInternAtom(display, "_NET_WM_STATE_ABOVE", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, state, 0, 64, False, XA_ATOM, &type, &format, &count,
                           &after, &data) != Success) {
      return shell::error("XGetWindowProperty(_NET_WM_STATE) failed");
    }
    bool is_above = false;
    // Xlib hands back 32-bit format items as an array of longs, which is the size of Atom, so the
    // cast holds on 64-bit systems too.
    auto* atoms = reinterpret_cast<Atom*>(data);
    for (unsigned long i = 0; i < count; ++i) is_above = is_above || atoms[i] == above;
    if (data != nullptr) XFree(data);
    return is_above;
  }
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) {
    return shell::error("XQueryTree failed");
  }
  ::Window top = top_level_of(display, window);
  bool highest = false;
  // Children come bottom to top: the window is topmost when no mapped window lies above it.
  for (unsigned int i = count; i-- > 0;) {
    XWindowAttributes attrs;
    if (children[i] == top) {
      highest = true;
      break;
    }
    if (XGetWindowAttributes(display, children[i], &attrs) && attrs.map_state == IsViewable &&
        attrs.c_class == InputOutput) {
      break;
    }
  }
  if (children != nullptr) XFree(children);
  return highest;
}

shell::Status X11Primitives::raise(shell::NativeHandle handle) {
  std::lock_guard lock(mutex_);
  auto d = display();
  if (!d) return shell::error(d.error());
  Display* display = *d;
  auto window = static_cast<::Window>(handle);
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = window;
  ev.xclient.message_type = XInternAtom(display, "_NET_WM_STATE", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = 1;  // add
  ev.xclient.data.l[1] = static_cast<long>(XInternAtom(display, "_NET_WM_STATE_ABOVE", False));
  ev.xclient.data.l[3] = 1;  // from an application
  // The request goes to the root window with the substructure masks, because that is where a
  // window manager listens for it. XRaiseWindow covers the case without one, and the flush sends
  // both now, as no reply is awaited.
  XSendEvent(display, DefaultRootWindow(display), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &ev);
  XRaiseWindow(display, window);
  XFlush(display);
  return {};
}

}  // namespace qv::linux_shell
