// The overlay's web view on WebView2: the environment and the controller inside the overlay
// window, the embedded files under the application's origin with the content-security policy,
// the script bridge, the page kept on the application's own pages, the permission requests, the
// stored permission decisions and the trusted loopback certificate.
//
// Everything here runs on the main thread, which must be a single-threaded COM apartment: the
// runtime delivers every completion and event through that thread's message loop.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/context.h"
#include "shell/page_bridge.h"
#include "shell/shell_options.h"
#include "shell/window.h"

namespace qv::windows_shell {

class PageView final : public shell::WebView {
 public:
  // Builds the web view inside `parent` (main thread): the runtime's environment, with a
  // user-data folder of the program's own under the local application-data folder, and the
  // controller, waiting for both in the thread's message loop. The page's commands go to
  // `handler`; `context` and `handler` outlive the view. When the WebView2 Runtime is missing or
  // too old, the player is told so in a message box and the runtime's error is logged before the
  // error is returned.
  static shell::Result<std::unique_ptr<PageView>> create(shell::App& app,
                                                         const shell::AppContext& context,
                                                         const shell::ShellOptions& options,
                                                         const shell::CommandHandler& handler,
                                                         std::string window_label, HWND parent);
  ~PageView() override;

  // Loads `path` ("/index.html") of the embedded files.
  shell::Status load(const std::string& path);
  // Fits the view to the parent window's client area (after a WM_SIZE).
  void fit_to_parent();
  // Tells the view that the parent window moved (after a WM_MOVE).
  void parent_moved();
  shell::PageBridge& bridge();

  shell::Status add_permission_handler(
      std::function<void(shell::PermissionRequest&)> handler) override;
  shell::Status clear_site_permissions(std::function<void(shell::Status)> done) override;

  struct Parts;

 private:
  explicit PageView(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> parts_;
};

// The user-data folder of the program's web view: the local application-data folder joined
// with the application identifier and "WebView2".
shell::Result<std::wstring> web_view_data_folder(const std::string& identifier);

}  // namespace qv::windows_shell
