/*
 * Holds key combinations as grabs on the X root window and reports their presses and releases to
 * handlers through the main loop. Registering opens the connection, a wake pipe and a reader
 * thread on first use, then adds an entry to `grabs_` once the server has accepted the grab. The
 * reader matches key events against those entries and posts each change of state. `mutex_` guards
 * the entries between callers and reader; the destructor wakes and joins the reader before it
 * closes the connection.
 */
#include "platform/linux/shortcuts.h"

#include "platform/linux/x11.h"

#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "platform/linux/environment.h"
#include "platform/linux/keys.h"
#include "shell/thread.h"

namespace qv::linux_shell {
namespace {

// X errors of the shortcut connection, caught while a grab is checked; errors of every other
// connection go on to the handler that was installed before.
std::mutex g_trap_mutex;
// Xlib has one error handler per process and passes it no user data, so the trap's state is
// global. It is set only while `grab` holds the mutex.
Display* g_trap_display = nullptr;
int g_trap_error = 0;
XErrorHandler g_previous_handler = nullptr;

int trap_errors(Display* display, XErrorEvent* event) {
  if (display == g_trap_display) {
    // Keeps the first error, so that failures of later variants do not replace it.
    if (g_trap_error == 0) g_trap_error = event->error_code;
    return 0;
  }
  return g_previous_handler != nullptr ? g_previous_handler(display, event) : 0;
}

// Leaves out the Lock and NumLock bits. Control+Shift with CapsLock on arrives as 4+1+2 = 7 and is
// compared as 5, the value registered.
constexpr unsigned int kModifierMask = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

unsigned int x_modifiers(uint8_t modifiers) {
  unsigned int mask = 0;
  if (modifiers & shell::mod_shift) mask |= ShiftMask;
  if (modifiers & shell::mod_control) mask |= ControlMask;
  if (modifiers & shell::mod_alt) mask |= Mod1Mask;
  if (modifiers & shell::mod_super) mask |= Mod4Mask;
  return mask;
}

std::string describe_x_error(Display* display, int code) {
  char text[256] = {};
  XGetErrorText(display, code, text, sizeof(text));
  // BadAccess is the error XGrabKey raises when another client already holds the combination.
  if (code == BadAccess) return std::string("the key combination is held by another program");
  return text;
}

}  // namespace

X11Shortcuts::X11Shortcuts(shell::App& app) : app_(app) {}

X11Shortcuts::~X11Shortcuts() {
  // The byte ends the reader's poll. The join must come before XCloseDisplay, because the thread
  // is still using the connection until then.
  if (reader_.joinable()) {
    char byte = 1;
    ssize_t ignored = write(wake_write_, &byte, 1);
    (void)ignored;
    reader_.join();
  }
  if (display_ != nullptr) XCloseDisplay(display_);
  if (wake_read_ >= 0) close(wake_read_);
  if (wake_write_ >= 0) close(wake_write_);
}

// Called with `mutex_` held.
shell::Status X11Shortcuts::open() {
  if (display_ != nullptr) return {};
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return shell::error("pipe failed");
  wake_read_ = fds[0];
  wake_write_ = fds[1];
  display_ = XOpenDisplay(nullptr);
  if (display_ == nullptr) return shell::error("XOpenDisplay failed: cannot open the display");
  // A held key now repeats as presses without releases between them. The `held` flag in
  // `read_events` depends on this; otherwise each repeat would look like a new release and press.
  XkbSetDetectableAutoRepeat(display_, True, nullptr);
  // The modifier bit that NumLock sets in the event state.
  KeyCode num_lock = XKeysymToKeycode(display_, XK_Num_Lock);
  XModifierKeymap* map = XGetModifierMapping(display_);
  // The map has eight rows of `max_keypermod` keycodes, and the row number is the modifier's bit:
  // NumLock in row 4 gives 1 << 4 = 16, Mod2Mask. Unused slots hold 0, so a keyboard without
  // NumLock must not be compared with them.
  for (int mod = 0; map != nullptr && mod < 8; ++mod) {
    for (int k = 0; k < map->max_keypermod; ++k) {
      if (num_lock != 0 && map->modifiermap[mod * map->max_keypermod + k] == num_lock) {
        num_lock_mask_ = 1u << mod;
      }
    }
  }
  if (map != nullptr) XFreeModifiermap(map);
  auto reader = shell::spawn_named_thread("shell-shortcuts", [this] { read_events(); });
  if (!reader) return shell::error(reader.error());
  reader_ = std::move(*reader);
  return {};
}

int X11Shortcuts::grab(KeyCode keycode, unsigned int modifiers, bool on) {
  std::lock_guard trap(g_trap_mutex);
  g_trap_display = display_;
  g_trap_error = 0;
  g_previous_handler = XSetErrorHandler(trap_errors);
  ::Window root = DefaultRootWindow(display_);
  // X compares the whole modifier state, so each lock combination needs its own grab. For Control
  // (4) with NumLock at 16 these are 4, 6, 20 and 22. Without a NumLock bit the list repeats
  // itself, which does no harm, as a client may grab its own combination again.
  const unsigned int variants[] = {0, LockMask, num_lock_mask_, LockMask | num_lock_mask_};
  for (unsigned int extra : variants) {
    if (on) {
      XGrabKey(display_, keycode, modifiers | extra, root, False, GrabModeAsync, GrabModeAsync);
    } else {
      XUngrabKey(display_, keycode, modifiers | extra, root);
    }
  }
  // Requests are buffered and errors come back later; the sync brings them in while the trap is
  // still installed.
  XSync(display_, False);
  int failed = g_trap_error;
  XSetErrorHandler(g_previous_handler);
  g_trap_display = nullptr;
  if (failed != 0 && on) {
    // Leave nothing half grabbed.
    for (unsigned int extra : variants) XUngrabKey(display_, keycode, modifiers | extra, root);
    XSync(display_, False);
  }
  return failed;
}

shell::Status X11Shortcuts::register_shortcut(const shell::Shortcut& shortcut,
                                              shell::ShortcutHandler handler) {
  std::lock_guard lock(mutex_);
  if (auto opened = open(); !opened) return opened;
  auto keysym = keysym_for_key_name(shortcut.key);
  if (!keysym) return shell::error("the key " + shortcut.key + " has no X11 key");
  KeyCode keycode = XKeysymToKeycode(display_, *keysym);
  // XGrabKey reads keycode 0 as AnyKey and would grab every key with these modifiers.
  if (keycode == 0) return shell::error("the key " + shortcut.key + " is not on this keyboard");
  unsigned int modifiers = x_modifiers(shortcut.modifiers);
  // X reports no error when the same client grabs a combination twice, so duplicates have to be
  // found here.
  for (const auto& g : grabs_) {
    if (g.keycode == keycode && g.modifiers == modifiers) {
      return shell::error("the key combination is already registered");
    }
  }
  if (int failed = grab(keycode, modifiers, true); failed != 0) {
    return shell::error(describe_x_error(display_, failed));
  }
  grabs_.push_back(Grab{shortcut, keycode, modifiers, std::move(handler), false});
  return {};
}

shell::Status X11Shortcuts::unregister_shortcut(const shell::Shortcut& shortcut) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(grabs_.begin(), grabs_.end(),
                         [&](const Grab& g) { return g.shortcut == shortcut; });
  if (it == grabs_.end()) return shell::error("the key combination is not registered");
  // Uses the stored keycode, so the ungrab matches the grab even if the keyboard mapping has
  // changed since.
  grab(it->keycode, it->modifiers, false);
  grabs_.erase(it);
  return {};
}

void X11Shortcuts::read_events() {
  pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_read_, POLLIN, 0}};
  while (true) {
    // Drains Xlib's own queue before polling, since events already read from the socket would not
    // wake the poll.
    while (XPending(display_) > 0) {
      XEvent ev;
      XNextEvent(display_, &ev);
      if (ev.type != KeyPress && ev.type != KeyRelease) continue;
      bool pressed = ev.type == KeyPress;
      unsigned int mods = ev.xkey.state & kModifierMask;
      std::lock_guard lock(mutex_);
      for (auto& g : grabs_) {
        // A release may come after a modifier was let go: match it by key alone.
        if (g.keycode != ev.xkey.keycode || (pressed && g.modifiers != mods)) continue;
        // With `held` false, press, press, release, release gives one pressed and one released;
        // the second of each pair equals the flag and is skipped.
        if (pressed == g.held) continue;  // auto-repeat, or a release of another press
        g.held = pressed;
        auto state = pressed ? shell::ShortcutState::pressed : shell::ShortcutState::released;
        (void)app_.post_main([this, handler = g.handler, shortcut = g.shortcut, state] {
          // Works on copies, without `mutex_`, so the handler may itself register or unregister
          // shortcuts.
          handler(app_, shortcut, state);
        });
      }
    }
    if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & (POLLERR | POLLHUP)) != 0) return;
  }
}

}  // namespace qv::linux_shell
