// The shell on GTK 3, WebKitGTK 4.1 and X11: the application object that the host's code
// talks to, over the GTK main loop. It owns the window, the tray and the services; they reach
// the application only through shell::App.
#pragma once

#include <glib.h>

#include <memory>

#include "shell/app_base.h"

namespace qv::linux_shell {

class OverlayWindow;
class RecordStreamWatch;
class X11Primitives;

class LinuxApp final : public shell::AppBase {
 public:
  explicit LinuxApp(shell::AppParts parts);
  ~LinuxApp() override;

  shell::Status create_windows() override;

  shell::Result<std::filesystem::path> config_dir() override;
  shell::Result<shell::Position> cursor_position() override;
  shell::Result<bool> is_topmost(shell::NativeHandle handle) override;
  shell::Status raise_topmost(shell::NativeHandle handle) override;

 private:
  shell::Status post_to_loop(std::function<void()> job) override;
  void run_event_loop() override;
  void quit_loop(int code) override;
  shell::WindowPtr window() const override;
  shell::PageBridge* page_bridge() override;
  static gboolean on_termination_signal(gpointer self);

  std::shared_ptr<OverlayWindow> window_;
  std::unique_ptr<X11Primitives> primitives_;
  std::unique_ptr<RecordStreamWatch> record_streams_;
};

}  // namespace qv::linux_shell
