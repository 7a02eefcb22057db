// Window-system queries that threads other than the main one make directly: the pointer
// position and whether a window is kept above the others. They use an X connection of their
// own, never GDK's.
#pragma once

#include "platform/linux/x11.h"

#include <mutex>

#include "shell/window.h"

namespace qv::linux_shell {

class X11Primitives {
 public:
  X11Primitives() = default;
  ~X11Primitives();

  shell::Result<shell::Position> cursor_position();
  // With a window manager: whether it keeps the window above (_NET_WM_STATE_ABOVE). Without
  // one nothing keeps windows above, and the window counts as topmost when it is the highest
  // of the screen's top-level windows.
  shell::Result<bool> is_topmost(shell::NativeHandle handle);
  // Asks the window manager to keep a foreign window above, and raises it.
  shell::Status raise(shell::NativeHandle handle);

 private:
  shell::Result<Display*> display();

  std::mutex mutex_;
  Display* display_ = nullptr;
};

}  // namespace qv::linux_shell
