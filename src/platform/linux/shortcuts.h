// System-wide shortcuts on X11: XGrabKey on the root window, on an X connection of their own
// (grabbing on the raw-input connection would swallow that key's raw release), with the
// Lock and NumLock variants of each combination. A thread reads the grabbed presses and
// hands them to the main loop.
#pragma once

#include "platform/linux/x11.h"

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/app.h"
#include "shell/services.h"

namespace qv::linux_shell {

class X11Shortcuts final : public shell::GlobalShortcuts {
 public:
  explicit X11Shortcuts(shell::App& app);
  ~X11Shortcuts() override;

  shell::Status register_shortcut(const shell::Shortcut& shortcut,
                                  shell::ShortcutHandler handler) override;
  shell::Status unregister_shortcut(const shell::Shortcut& shortcut) override;

 private:
  struct Grab {
    shell::Shortcut shortcut;
    KeyCode keycode = 0;
    unsigned int modifiers = 0;
    shell::ShortcutHandler handler;
    bool held = false;
  };
  shell::Status open();
  void read_events();
  // Grabs or ungrabs every Lock/NumLock variant; returns the X error of the grab, if any.
  int grab(KeyCode keycode, unsigned int modifiers, bool on);

  shell::App& app_;
  std::mutex mutex_;
  Display* display_ = nullptr;
  unsigned int num_lock_mask_ = 0;
  std::vector<Grab> grabs_;
  int wake_read_ = -1;
  int wake_write_ = -1;
  std::thread reader_;
};

}  // namespace qv::linux_shell
