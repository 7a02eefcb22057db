// The overlay's web view on WebKitGTK: the embedded files under the application's scheme with
// the content-security policy, persistent website data, the permission requests, and page
// scripts run from the host.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

#include "shell/app.h"
#include "shell/page_bridge.h"
#include "shell/shell_options.h"
#include "shell/window.h"

namespace qv::linux_shell {

class PageView final : public shell::WebView {
 public:
  // Builds the web view of the window `window_label` (main thread); its page's commands go to
  // `handler`. `context` and `handler` outlive the view.
  static shell::Result<std::unique_ptr<PageView>> create(shell::App& app,
                                                         const shell::AppContext& context,
                                                         const shell::ShellOptions& options,
                                                         const shell::CommandHandler& handler,
                                                         std::string window_label);
  ~PageView() override;

  GtkWidget* widget() const { return GTK_WIDGET(view_); }
  // Loads `path` ("/index.html") of the embedded files.
  void load(const std::string& path);
  shell::PageBridge& bridge();

  shell::Status add_permission_handler(
      std::function<void(shell::PermissionRequest&)> handler) override;
  shell::Status clear_site_permissions(std::function<void(shell::Status)> done) override;

 private:
  PageView(shell::App& app, std::string window_label);
  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request,
                                        gpointer self);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                  WebKitHitTestResult*, gpointer);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);

  shell::App& app_;
  std::string window_label_;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::unique_ptr<shell::PageBridge> bridge_;
  std::function<void(shell::PermissionRequest&)> permission_handler_;
};

}  // namespace qv::linux_shell
