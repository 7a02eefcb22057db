// Window-system queries that threads other than the main one make directly: the pointer
// position and whether a window is kept above the others. They use an X connection of their
// own, never GDK's.
//
// The pointer is asked for many times a second. The connection listens to the pointer's raw
// motion, so while no motion has come (and the last answer is fresh) the position is answered
// without a round trip to the X server; a position moved without motion (a warp) is seen at the
// next refresh.
#pragma once

#include "platform/linux/x11.h"

#include <chrono>
#include <mutex>
#include <optional>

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
  int xi_opcode_ = -1;  // the XInput extension's opcode, when its raw motion is selected
  std::optional<shell::Position> pointer_;
  std::chrono::steady_clock::time_point pointer_read_at_;
};

}  // namespace qv::linux_shell
