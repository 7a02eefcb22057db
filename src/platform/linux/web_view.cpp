#include "platform/linux/web_view.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/linux/environment.h"
#include "shell/app_origin.h"
#include "shell/embedded_response.h"
#include "shell/link_takeover.h"
#include "shell/page_bridge.h"

namespace qv::linux_shell {
namespace {

// The name of the bridge's script message handler (the page's window.webkit.messageHandlers).
constexpr const char* kBridgeHandler = "quenvale";

// Serves one request of the application's scheme from the embedded files.
void serve_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* context = static_cast<const shell::AppContext*>(data);
  shell::EmbeddedResponse answer =
      shell::serve_embedded(*context, webkit_uri_scheme_request_get_path(request));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The header set replaces the content type given to the response: it goes in here.
  for (const auto& [name, value] : answer.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
  webkit_uri_scheme_response_set_status(response, answer.status, nullptr);
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// The bridge's messages: each page call comes as one object, answered (and events delivered)
// through the page's receiving function. The script message's own reply carries nothing.
gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer self) {
  auto* page = static_cast<PageView*>(self);
  char* json = jsc_value_to_json(value, 0);
  const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(page->widget()));
  page->bridge().on_message(json != nullptr ? json : "", uri != nullptr ? uri : "");
  g_free(json);
  JSCValue* nothing = jsc_value_new_undefined(jsc_value_get_context(value));
  webkit_script_message_reply_return_value(reply, nothing);
  g_object_unref(nothing);
  return TRUE;
}

void disable_feature(WebKitSettings* settings, std::string_view identifier) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (identifier == webkit_feature_get_identifier(feature)) {
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
  }
  webkit_feature_list_unref(features);
}

class GtkPermissionRequest final : public shell::PermissionRequest {
 public:
  explicit GtkPermissionRequest(WebKitPermissionRequest* request) : request_(request) {}

  shell::Result<shell::PermissionKind> kind() override {
    if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request_))
      return shell::PermissionKind::device_list;
    // A request for the camera, alone or with the microphone, is a camera request: granting it
    // would grant the camera.
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request_)) {
      auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request_);
      if (webkit_user_media_permission_is_for_video_device(media)) {
        return shell::PermissionKind::camera;
      }
      if (webkit_user_media_permission_is_for_audio_device(media)) {
        return shell::PermissionKind::microphone;
      }
    }
    return shell::PermissionKind::other;
  }
  shell::Status allow() override {
    webkit_permission_request_allow(request_);
    decided_ = true;
    return {};
  }
  // Returning true from the signal is what marks a request handled here.
  shell::Status set_handled() override {
    decided_ = true;
    return {};
  }
  bool decided() const { return decided_; }

 private:
  WebKitPermissionRequest* request_;
  bool decided_ = false;
};

}  // namespace

PageView::PageView(shell::App& app, std::string window_label)
    : app_(app), window_label_(std::move(window_label)) {}

PageView::~PageView() = default;

shell::Result<std::unique_ptr<PageView>> PageView::create(shell::App& app,
                                                          const shell::AppContext& context,
                                                          const shell::ShellOptions& options,
                                                          const shell::CommandHandler& handler,
                                                          std::string window_label) {
  std::unique_ptr<PageView> page(new PageView(app, std::move(window_label)));
  const std::string& id = context.identifier;
  const std::filesystem::path data_home = xdg_home("XDG_DATA_HOME", ".local/share");
  const std::filesystem::path cache_home = xdg_home("XDG_CACHE_HOME", ".cache");
  // Without them the page's storage (its pairing among it) would land in the working folder.
  if (data_home.empty() || cache_home.empty()) {
    return shell::error(
        "cannot find the user's home folder (HOME is not set and the system "
        "has no home for this user)");
  }
  std::string data_dir = (data_home / id / "webview").string();
  std::string cache_dir = (cache_home / id / "webview").string();
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  page->context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);

  webkit_web_context_register_uri_scheme(page->context_, shell::kAppScheme, serve_request,
                                         const_cast<shell::AppContext*>(&context), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(page->context_);
  // Secure, so that the page may capture the microphone; CORS-enabled, so that module
  // scripts, workers and fetches of the page's own files work.
  webkit_security_manager_register_uri_scheme_as_secure(security, shell::kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, shell::kAppScheme);

  if (!options.trust_loopback_cert.empty()) {
    GError* err = nullptr;
    GTlsCertificate* cert =
        g_tls_certificate_new_from_file(options.trust_loopback_cert.c_str(), &err);
    if (cert == nullptr) {
      std::string why = err ? err->message : "unknown error";
      if (err) g_error_free(err);
      return shell::error("cannot read the loopback certificate " + options.trust_loopback_cert +
                          ": " + why);
    }
    webkit_web_context_allow_tls_certificate_for_host(page->context_, cert, "127.0.0.1");
    g_object_unref(cert);
  }

  page->content_ = webkit_user_content_manager_new();
  g_signal_connect(page->content_, "script-message-with-reply-received::quenvale",
                   G_CALLBACK(on_bridge_message), page.get());
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(
          page->content_, kBridgeHandler, nullptr)) {
    return shell::error("the script message handler could not be registered");
  }
  std::string script = shell::PageBridge::page_script("webkit");
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(page->content_, user_script);
  webkit_user_script_unref(user_script);

  WebKitWebsitePolicies* policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  page->view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", page->context_,
                                             "user-content-manager", page->content_,
                                             "website-policies", policies, nullptr));
  g_object_unref(policies);
  g_object_ref_sink(page->view_);
  WebKitWebView* view = page->view_;
  page->bridge_ = std::make_unique<shell::PageBridge>(
      app, context, handler, page->window_label_, [view](const std::string& json) {
        std::string source =
            "window.__QUENVALE_SHELL_RECEIVE__ && window.__QUENVALE_SHELL_RECEIVE__(" +
            nlohmann::json(json).dump() + ")";
        webkit_web_view_evaluate_javascript(view, source.c_str(),
                                            static_cast<gssize>(source.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
      });

  WebKitSettings* settings = webkit_web_view_get_settings(page->view_);
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  webkit_settings_set_enable_webaudio(settings, TRUE);
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // Timers of the page keep their pace while the overlay is hidden.
  if (!context.window.throttle_hidden_timers) {
    disable_feature(settings, "HiddenPageDOMTimerThrottling");
  }
#ifdef QV_E2E_HOOKS
  // Test builds only: lets the end-to-end suite reach the page through WebKit's remote
  // inspector (which listens only where WEBKIT_INSPECTOR_HTTP_SERVER says).
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif

  GdkRGBA clear = {0, 0, 0, 0};
  webkit_web_view_set_background_color(page->view_, &clear);
  g_signal_connect(page->view_, "permission-request", G_CALLBACK(on_permission_request),
                   page.get());
  g_signal_connect(page->view_, "decide-policy", G_CALLBACK(on_decide_policy), page.get());
  // The overlay is no browser: a right-click offers no menu (Back, Reload and the like would
  // drop the radio's link in the middle of a game). The page still sees its contextmenu event.
  g_signal_connect(page->view_, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  return page;
}

void PageView::load(const std::string& path) {
  std::string uri = std::string(shell::kAppOrigin) + (path.starts_with("/") ? "" : "/") + path;
  webkit_web_view_load_uri(view_, uri.c_str());
}

shell::PageBridge& PageView::bridge() {
  return *bridge_;
}

shell::Status PageView::add_permission_handler(
    std::function<void(shell::PermissionRequest&)> handler) {
  permission_handler_ = std::move(handler);
  return {};
}

shell::Status PageView::clear_site_permissions(std::function<void(shell::Status)> done) {
  // WebKitGTK keeps no permission decisions of its own: every request reaches the
  // permission-request handler anew, so there is nothing stored to forget. The outcome is
  // reported asynchronously like a real clearing would be.
  return app_.post_main([done = std::move(done)] { done(shell::Status{}); });
}

gboolean PageView::on_permission_request(WebKitWebView*, WebKitPermissionRequest* request,
                                         gpointer self) {
  auto* page = static_cast<PageView*>(self);
  if (!page->permission_handler_) return FALSE;
  GtkPermissionRequest wrapped(request);
  page->permission_handler_(wrapped);
  // An undecided request falls to WebKit's default, which refuses it.
  return wrapped.decided() ? TRUE : FALSE;
}

gboolean PageView::on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                   WebKitHitTestResult*, gpointer) {
  return TRUE;  // handled: no menu is shown
}

gboolean PageView::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer self) {
  auto* page = static_cast<PageView*>(self);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  if (!new_window && uri != nullptr && shell::is_app_uri(uri)) return FALSE;
  // The window shows only the application's own pages. A link the player opens in a new
  // window goes to the system's handler under the takeover's rule.
  webkit_policy_decision_ignore(decision);
  guint mods = webkit_navigation_action_get_modifiers(action);
  shell::LinkClick click;
  click.url = uri ? uri : "";
  click.link =
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  click.new_window = new_window;
  click.button = static_cast<int>(webkit_navigation_action_get_mouse_button(action));
  click.ctrl = (mods & GDK_CONTROL_MASK) != 0;
  click.shift = (mods & GDK_SHIFT_MASK) != 0;
  click.meta = (mods & (GDK_META_MASK | GDK_SUPER_MASK)) != 0;
  click.alt = (mods & GDK_MOD1_MASK) != 0;
  shell::take_over_link(page->app_, click);
  return TRUE;
}

}  // namespace qv::linux_shell
