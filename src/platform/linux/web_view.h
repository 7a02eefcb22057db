// The overlay's web view on WebKitGTK: the embedded files under the application's scheme with
// the content-security policy, persistent website data, the permission requests, and page
// scripts run from the host.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

#include "shell/window.h"

namespace qv::linux_shell {

class LinuxApp;
class ScriptBridge;

class PageView final : public shell::WebView {
 public:
  // Builds the web view of the window `window_label` (main thread).
  static shell::Result<std::unique_ptr<PageView>> create(LinuxApp& app, std::string window_label);
  ~PageView() override;

  GtkWidget* widget() const { return GTK_WIDGET(view_); }
  // Loads `path` ("/index.html") of the embedded files.
  void load(const std::string& path);
  // Runs a script in the page (main thread); its result is not awaited.
  void run_script(const std::string& source);
  // Whether the page currently shown was served from the embedded files.
  bool shows_local_page() const;
  ScriptBridge& bridge();

  shell::Status add_permission_handler(
      std::function<void(shell::PermissionRequest&)> handler) override;
  shell::Status clear_site_permissions(std::function<void(shell::Status)> done) override;

 private:
  PageView(LinuxApp& app, std::string window_label);
  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request,
                                        gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);

  LinuxApp& app_;
  std::string window_label_;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::unique_ptr<ScriptBridge> bridge_;
  std::function<void(shell::PermissionRequest&)> permission_handler_;
};

}  // namespace qv::linux_shell
