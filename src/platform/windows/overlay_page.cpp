// The overlay's page in the program: the WebView2 view (web_view.h) behind the window's page
// interface.
#include "platform/windows/page.h"

#include "platform/windows/executable.h"
#include "platform/windows/web_view.h"
#include "shell/shell_options.h"

namespace qv::windows_shell {
namespace {

// Forwards the Page calls to the PageView it owns and keeps no other state. The view is used
// without a null check, so it must be given a real one; destroying the page destroys the view.
class WebViewPage final : public Page {
 public:
  explicit WebViewPage(std::unique_ptr<PageView> view) : view_(std::move(view)) {}

  shell::PageBridge& bridge() override { return view_->bridge(); }
  void fit_to_window() override { view_->fit_to_parent(); }
  void window_moved() override { view_->parent_moved(); }
  shell::Status add_permission_handler(
      std::function<void(shell::PermissionRequest&)> handler) override {
    return view_->add_permission_handler(std::move(handler));
  }
  shell::Status clear_site_permissions(std::function<void(shell::Status)> done) override {
    return view_->clear_site_permissions(std::move(done));
  }

 private:
  std::unique_ptr<PageView> view_;
};

}  // namespace

// Creates the view, loads the entry page and only then wraps the view. If loading fails, the view
// is destroyed on return and the caller gets just the error.
shell::Result<std::unique_ptr<Page>> create_page(shell::App& app, const shell::AppContext& context,
                                                 const shell::CommandHandler& handler,
                                                 const std::string& window_label, HWND window) {
  auto view = PageView::create(app, context, shell::parse_shell_options(command_line_args()),
                               handler, window_label, window);
  if (!view) return shell::error(view.error());
  // The two branches differ in type, so the result is a temporary string, which the const
  // reference keeps alive until the function ends.
  const std::string& entry = context.window.url.empty() ? "/index.html" : context.window.url;
  if (auto loaded = (*view)->load(entry); !loaded) return shell::error(loaded.error());
  return std::unique_ptr<Page>(new WebViewPage(std::move(*view)));
}

}  // namespace qv::windows_shell
