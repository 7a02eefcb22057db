// The overlay window's page as the window sees it: the web view that fills the window's client
// area. The application creates it with `create_page` once, on the main thread, right after it
// has created the window (not yet shown) and before the set-up hook runs; the page loads the
// configured entry page itself. An error ends the program with "Failed to setup app: " and the
// error, as a failure to create the window does. The window owns the page for the life of the
// process and calls the operations below on the main thread.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <string_view>

#include "shell/app.h"
#include "shell/page_bridge.h"
#include "shell/window.h"

namespace qv::windows_shell {

class Page : public shell::WebView {
 public:
  // The bridge between the page and the host.
  virtual shell::PageBridge& bridge() = 0;
  // Fits the page to the window's client area, after each change of its size (and once before
  // the window is first shown).
  virtual void fit_to_window() = 0;
  // The window moved on the screen.
  virtual void window_moved() = 0;
};

// The page of the window `window_label` inside `window`; its commands go to `handler`, which,
// like `context`, outlives it. None: the window runs without a page (test programs of the
// window itself), and what needs the page answers shell::kWebViewUnavailable.
shell::Result<std::unique_ptr<Page>> create_page(shell::App& app, const shell::AppContext& context,
                                                 const shell::CommandHandler& handler,
                                                 const std::string& window_label, HWND window);

}  // namespace qv::windows_shell
