/*
 * Hosts the page in a WebView2 control inside a given parent window and connects it to the shell.
 * Creation runs in a fixed order: COM apartment, environment, controller, view, then bridge,
 * settings, page script and event handlers; load comes last, so the first page meets them all.
 * Asynchronous steps of the runtime are waited for by running the message loop until their
 * completion handler has been called. Afterwards page messages go to the bridge, requests for the
 * application's origin to the embedded files, new-window links to the takeover and permission
 * requests to the handler that was set.
 */
#include "platform/windows/web_view.h"

#include <shlobj.h>
#include <shlwapi.h>

#include <chrono>
#include <filesystem>
#include <optional>

#include "platform/windows/loopback_cert.h"
#include "platform/windows/webview2_loader.h"
#include "platform/windows/webview2_sdk.h"
#include "platform/windows/webview2_unavailable.h"
#include "shell/app_origin.h"
#include "shell/browser_arguments.h"
#include "shell/config_folder.h"
#include "shell/embedded_response.h"
#include "shell/link_takeover.h"
#include "shell/log.h"
#include "shell/page_bridge.h"
#include "shell/platform_words.h"

namespace qv::windows_shell {

// State shared by PageView and the event handlers, which keep a plain pointer to it. It therefore
// lives on the heap: handing the unique_ptr to PageView leaves the object at the same address. The
// application and its context are held by reference and must outlive it.
struct PageView::Parts {
  Parts(shell::App& a, const shell::AppContext& c, std::string label, HWND window)
      : app(a), context(c), window_label(std::move(label)), parent(window) {}
  shell::App& app;
  const shell::AppContext& context;
  std::string window_label;
  HWND parent = nullptr;
  Com<ICoreWebView2Environment> environment;
  Com<ICoreWebView2Controller> controller;
  Com<ICoreWebView2> view;
  // Declared after the view because members are destroyed in reverse order: the bridge, whose
  // sender holds a bare pointer to the view, goes first.
  std::unique_ptr<shell::PageBridge> bridge;
  // Empty until add_permission_handler is called; a request arriving before that is left to the
  // runtime's default.
  std::function<void(shell::PermissionRequest&)> permission_handler;
  // The base64 body of the trusted loopback certificate, when one is trusted.
  std::optional<std::string> trusted_certificate;
};

namespace {

// How long the runtime may take to hand out the environment and the controller.
constexpr auto kCreationTimeout = std::chrono::seconds(60);

// Runs the thread's message loop until `done` holds. False when the loop is asked to quit (the
// request is put back for the outer loop) or the time runs out.
bool pump_until(const std::function<bool()>& done) {
  // One deadline for the whole wait: a steady stream of messages does not extend it for the
  // blocking wait below.
  const auto deadline = std::chrono::steady_clock::now() + kCreationTimeout;
  while (!done()) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        PostQuitMessage(static_cast<int>(msg.wParam));
        return false;
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
      // Asked after each message, since a completion handler can run while one is dispatched; what
      // is still queued is left to the caller's own loop.
      if (done()) return true;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The conversion drops fractions, so less than a millisecond counts as run out. Returning here
    // also keeps a negative rest from turning into a huge unsigned wait.
    if (left.count() <= 0) return false;
    // Waits on the message queue alone, with no handles. MWMO_INPUTAVAILABLE also wakes it for
    // input already seen but not removed, which would otherwise go unnoticed until something new
    // arrives.
    MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(left.count()), QS_ALLINPUT,
                                MWMO_INPUTAVAILABLE);
  }
  return true;
}

// The outcome of an asynchronous call of the runtime: the call's own failure, or the code its
// completion handler received (which sets `done`), waited for in the message loop.
HRESULT completion(HRESULT call, const std::optional<HRESULT>& done) {
  // A call that failed does not run its completion handler, so waiting would just use up the whole
  // timeout.
  if (FAILED(call)) return call;
  // A request to quit ends up here as well and is reported as a timeout; the outer loop still sees
  // the WM_QUIT that was put back.
  if (!pump_until([&] { return done.has_value(); })) return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
  return *done;
}

// Any success code passes, S_FALSE included; a failure names the call in its text.
shell::Status check(HRESULT hr, const char* what) {
  if (SUCCEEDED(hr)) return {};
  return shell::error(std::string(what) + " failed: " + hresult_text(hr));
}

// Wraps the arguments of one permission event. They are borrowed from the runtime, so the object
// must not be kept beyond the event handler that made it.
class WebView2PermissionRequest final : public shell::PermissionRequest {
 public:
  explicit WebView2PermissionRequest(ICoreWebView2PermissionRequestedEventArgs* args)
      : args_(args) {}

  shell::Result<shell::PermissionKind> kind() override {
    COREWEBVIEW2_PERMISSION_KIND kind = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
    if (auto read = note(args_->get_PermissionKind(&kind)); !read)
      return shell::error(read.error());
    switch (kind) {
      case COREWEBVIEW2_PERMISSION_KIND_MICROPHONE:
        return shell::PermissionKind::microphone;
      case COREWEBVIEW2_PERMISSION_KIND_CAMERA:
        return shell::PermissionKind::camera;
      // Kinds without a counterpart in the shell are still reported, as other, so that the handler
      // decides about them too.
      default:
        return shell::PermissionKind::other;
    }
  }
  shell::Status allow() override {
    return note(args_->put_State(COREWEBVIEW2_PERMISSION_STATE_ALLOW));
  }
  shell::Status set_handled() override {
    HRESULT hr = S_OK;
    auto args2 = Com<ICoreWebView2PermissionRequestedEventArgs>::share(args_)
                     .query<ICoreWebView2PermissionRequestedEventArgs2>(&hr);
    // An older runtime without the interface: the grant stands, the request simply is not
    // marked (the caller logs it); WebView2 is told success.
    if (!args2) return shell::error(hresult_text(hr));
    return note(args2->put_Handled(TRUE));
  }
  // What WebView2 is told: the first failure of a call it answered, else success.
  HRESULT result() const { return failure_; }

 private:
  // The first failure sticks: if reading the kind fails and put_State then succeeds, result still
  // gives the failure of the read.
  shell::Status note(HRESULT hr) {
    if (SUCCEEDED(hr)) return {};
    if (SUCCEEDED(failure_)) failure_ = hr;
    return shell::error(hresult_text(hr));
  }
  ICoreWebView2PermissionRequestedEventArgs* args_;
  HRESULT failure_ = S_OK;
};

// Answers one request of the application's origin from the embedded files.
HRESULT serve_request(PageView::Parts& parts, ICoreWebView2WebResourceRequestedEventArgs* args) {
  Com<ICoreWebView2WebResourceRequest> request;
  if (HRESULT hr = args->get_Request(request.put()); FAILED(hr)) return hr;
  LPWSTR raw_uri = nullptr;
  if (HRESULT hr = request->get_Uri(&raw_uri); FAILED(hr)) return hr;
  std::string uri = take_co_string(raw_uri);
  // Success without a response set leaves the request to the runtime's usual handling.
  if (!shell::is_app_uri(uri)) return S_OK;

  shell::EmbeddedResponse answer = shell::serve_embedded(parts.context, shell::app_path(uri));
  std::string headers;
  for (const auto& [name, value] : answer.headers) {
    // The separator goes between headers and not after the last: "A: 1" and "B: 2" become "A:
    // 1\r\nB: 2".
    if (!headers.empty()) headers += "\r\n";
    headers += name + ": " + value;
  }
  const BYTE* data = answer.body.data();
  UINT size = static_cast<UINT>(answer.body.size());
  // SHCreateMemStream copies the bytes, so the stream does not depend on the answer's lifetime. It
  // returns an object that already carries a reference, hence adopt, or null on failure.
  Com<IStream> stream = Com<IStream>::adopt(SHCreateMemStream(data, size));
  if (!stream) return E_OUTOFMEMORY;
  Com<ICoreWebView2WebResourceResponse> response;
  HRESULT hr = parts.environment->CreateWebResourceResponse(
      stream.get(), answer.status, shell::to_utf16_lossy(answer.reason).c_str(),
      shell::to_utf16_lossy(headers).c_str(), response.put());
  if (FAILED(hr)) return hr;
  return args->put_Response(response.get());
}

// Registers the handlers one after another and returns the first failure. Each registration
// overwrites the token, as no handler is removed singly later.
shell::Status install_handlers(PageView::Parts& parts) {
  ICoreWebView2* view = parts.view.get();
  EventRegistrationToken token;
  // The handlers capture this pointer instead of a share, which holds because the destructor of
  // PageView closes the controller before the parts are released.
  PageView::Parts* p = &parts;

  auto messages = callback<ICoreWebView2WebMessageReceivedEventHandler>(
      [p](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
        LPWSTR source = nullptr;
        LPWSTR json = nullptr;
        HRESULT hr = args->get_Source(&source);
        // Taken over before hr is looked at; a failed read leaves the null the pointer started
        // with.
        std::string from = take_co_string(source);
        if (SUCCEEDED(hr)) hr = args->get_WebMessageAsJson(&json);
        std::string text = take_co_string(json);
        if (FAILED(hr)) return hr;
        // The address of the sending document goes along with the message, so the bridge knows
        // which page it came from.
        p->bridge->on_message(text, from);
        return S_OK;
      });
  if (auto s =
          check(view->add_WebMessageReceived(messages.get(), &token), "add_WebMessageReceived");
      !s)
    return s;

  // The runtime raises WebResourceRequested just for addresses matching a filter; without this one
  // serve_request would not be called for the application's pages.
  std::wstring filter = shell::to_utf16_lossy(std::string(shell::kAppOrigin) + "/*");
  if (auto s = check(view->AddWebResourceRequestedFilter(filter.c_str(),
                                                         COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL),
                     "AddWebResourceRequestedFilter");
      !s) {
    return s;
  }
  auto resources = callback<ICoreWebView2WebResourceRequestedEventHandler>(
      [p](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
        return serve_request(*p, args);
      });
  if (auto s = check(view->add_WebResourceRequested(resources.get(), &token),
                     "add_WebResourceRequested");
      !s)
    return s;

  // The window shows only the application's own pages: every other navigation is cancelled. A
  // link the player opens in a new window (target "_blank", or Ctrl or Shift held, which the
  // runtime raises as a new-window request) goes to the system's handler under the takeover's
  // rule; no window of the web view's own is ever opened.
  auto navigation = callback<ICoreWebView2NavigationStartingEventHandler>(
      [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
        LPWSTR raw = nullptr;
        if (HRESULT hr = args->get_Uri(&raw); FAILED(hr)) return hr;
        if (shell::is_app_uri(take_co_string(raw))) return S_OK;
        return args->put_Cancel(TRUE);
      });
  if (auto s =
          check(view->add_NavigationStarting(navigation.get(), &token), "add_NavigationStarting");
      !s)
    return s;

  auto new_window = callback<ICoreWebView2NewWindowRequestedEventHandler>(
      [p](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
        // Set before anything is read, so the runtime opens no window of its own even when reading
        // the address fails.
        HRESULT hr = args->put_Handled(TRUE);
        LPWSTR raw = nullptr;
        BOOL user = FALSE;
        if (SUCCEEDED(hr)) hr = args->get_Uri(&raw);
        std::string url = take_co_string(raw);
        if (SUCCEEDED(hr)) hr = args->get_IsUserInitiated(&user);
        if (FAILED(hr)) return hr;
        // Whether the player acted is passed on as link: a window that a script opens by itself
        // arrives with link false.
        shell::take_over_link(
            p->app,
            shell::LinkClick{.url = url, .link = user != FALSE, .new_window = true, .button = 1});
        return S_OK;
      });
  if (auto s =
          check(view->add_NewWindowRequested(new_window.get(), &token), "add_NewWindowRequested");
      !s)
    return s;

  auto permissions = callback<ICoreWebView2PermissionRequestedEventHandler>(
      [p](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) -> HRESULT {
        // Returning without touching the arguments leaves the decision to the runtime.
        if (args == nullptr || !p->permission_handler) return S_OK;
        WebView2PermissionRequest request(args);
        p->permission_handler(request);
        return request.result();
      });
  if (auto s = check(view->add_PermissionRequested(permissions.get(), &token),
                     "add_PermissionRequested");
      !s)
    return s;

  // The event is hooked just when a certificate was named; otherwise the runtime's own certificate
  // checks stand unaltered.
  if (parts.trusted_certificate) {
    HRESULT hr = S_OK;
    auto view14 = parts.view.query<ICoreWebView2_14>(&hr);
    // A runtime without this interface fails the creation instead of silently going on without the
    // option that was asked for.
    if (!view14) {
      return shell::error("--trust-loopback-cert needs ICoreWebView2_14: " + hresult_text(hr));
    }
    auto certificates = callback<ICoreWebView2ServerCertificateErrorDetectedEventHandler>(
        [p](ICoreWebView2*, ICoreWebView2ServerCertificateErrorDetectedEventArgs* args) -> HRESULT {
          LPWSTR raw = nullptr;
          if (HRESULT hr = args->get_RequestUri(&raw); FAILED(hr)) return hr;
          // The address and the certificate must both match. Each early S_OK leaves the action at
          // its default, under which the runtime treats the certificate error as usual.
          if (!is_loopback_https(take_co_string(raw))) return S_OK;
          Com<ICoreWebView2Certificate> certificate;
          if (HRESULT hr = args->get_ServerCertificate(certificate.put()); FAILED(hr)) return hr;
          LPWSTR pem = nullptr;
          if (HRESULT hr = certificate->ToPemEncoding(&pem); FAILED(hr)) return hr;
          // Compares the text pem_body extracts, the same form in which trusted_certificate is
          // held.
          if (pem_body(take_co_string(pem)) != *p->trusted_certificate) return S_OK;
          return args->put_Action(COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_ALWAYS_ALLOW);
        });
    if (auto s = check(view14->add_ServerCertificateErrorDetected(certificates.get(), &token),
                       "add_ServerCertificateErrorDetected");
        !s) {
      return s;
    }
  }
  return {};
}

// The settings of the page: scripts and web messages on, no browser context menu, no zoom keys.
shell::Status apply_settings(ICoreWebView2* view) {
  Com<ICoreWebView2Settings> settings;
  if (auto s = check(view->get_Settings(settings.put()), "get_Settings"); !s) return s;
  // The list is built before the loop starts, so all four settings are attempted even if an early
  // one fails; the first failure in list order is returned.
  for (auto [hr, what] : {
           std::pair{settings->put_IsScriptEnabled(TRUE), "put_IsScriptEnabled"},
           std::pair{settings->put_IsWebMessageEnabled(TRUE), "put_IsWebMessageEnabled"},
           std::pair{settings->put_AreDefaultContextMenusEnabled(FALSE),
                     "put_AreDefaultContextMenusEnabled"},
           std::pair{settings->put_IsZoomControlEnabled(FALSE), "put_IsZoomControlEnabled"},
       }) {
    if (auto s = check(hr, what); !s) return s;
  }
  return {};
}

// Adds the bridge's page script to every document and waits until the runtime has taken it, so
// that the first page already has it.
shell::Status add_page_script(ICoreWebView2* view) {
  std::optional<HRESULT> added;
  auto done = callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
      [&added](HRESULT hr, LPCWSTR) {
        added = hr;
        return S_OK;
      });
  std::wstring script = shell::to_utf16_lossy(shell::PageBridge::page_script("webview2"));
  // The first argument starts the call. completion takes the optional by reference and so sees the
  // value the handler stores while the message loop runs.
  return check(
      completion(view->AddScriptToExecuteOnDocumentCreated(script.c_str(), done.get()), added),
      "AddScriptToExecuteOnDocumentCreated");
}

}  // namespace

// Gives the runtime a subfolder of its own below the application's local folder. The folder is
// named here but not created; create does that.
shell::Result<std::wstring> web_view_data_folder(const std::string& identifier) {
  auto folder = shell::app_local_folder(identifier);
  if (!folder) return shell::error(folder.error());
  return (*folder / L"WebView2").wstring();
}

PageView::PageView(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

PageView::~PageView() {
  // Closing the controller ends the view's events while the parts the handlers point to still
  // exist.
  if (parts_->controller) parts_->controller->Close();
}

shell::Result<std::unique_ptr<PageView>> PageView::create(shell::App& app,
                                                          const shell::AppContext& context,
                                                          const shell::ShellOptions& options,
                                                          const shell::CommandHandler& handler,
                                                          std::string window_label, HWND parent) {
  // WebView2 needs a single-threaded apartment with a message loop. A repeated call on such a
  // thread gives S_FALSE, which passes; a thread already set up as multithreaded fails here.
  HRESULT apartment = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(apartment)) {
    return shell::error("the main thread is not a single-threaded apartment: " +
                        hresult_text(apartment));
  }
  auto parts = std::make_unique<Parts>(app, context, std::move(window_label), parent);
  // Read before the runtime is started: a certificate that was named but cannot be read stops the
  // creation.
  if (!options.trust_loopback_cert.empty()) {
    auto body = read_trusted_certificate(options.trust_loopback_cert);
    if (!body) return shell::error(body.error());
    parts->trusted_certificate = std::move(*body);
  }

  auto create_environment = load_webview2_loader();
  if (!create_environment) {
    return shell::error(
        report_unavailable(Unavailable::loader_missing, create_environment.error()));
  }
  auto folder = web_view_data_folder(context.identifier);
  if (!folder) return shell::error(folder.error());
  std::error_code ignored;
  // With an error code the call does not throw for a folder it cannot make; what counts is whether
  // the environment call below succeeds.
  std::filesystem::create_directories(std::filesystem::path(*folder), ignored);

  // The runtime takes its browser switches from WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS itself;
  // no options of the program's own are given. Timers of the page keep their pace while the
  // overlay is hidden by one of those switches.
  if (!context.window.throttle_hidden_timers) shell::apply_browser_arguments();
  // Stays empty until the handler has run, which is how completion tells "not yet" from any result
  // code, S_OK included.
  std::optional<HRESULT> environment_done;
  auto environment_created = callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      [&](HRESULT hr, ICoreWebView2Environment* environment) {
        environment_done = hr;
        parts->environment = Com<ICoreWebView2Environment>::share(environment);
        return S_OK;
      });
  // The first null selects the installed runtime instead of a fixed browser folder; the second
  // stands for the options. The variable with the browser switches must be set by now, as the
  // runtime reads it while creating the environment.
  HRESULT hr = completion(
      (*create_environment)(nullptr, folder->c_str(), nullptr, environment_created.get()),
      environment_done);
  // Success without an object is turned into a failure, since the code below calls through the
  // pointer.
  if (SUCCEEDED(hr) && !parts->environment) hr = E_POINTER;
  if (FAILED(hr)) {
    // What the loader answers when it finds no runtime installed.
    bool missing = hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    return shell::error(report_unavailable(
        missing ? Unavailable::runtime_missing : Unavailable::runtime_failed, hresult_text(hr)));
  }

  std::optional<HRESULT> controller_done;
  auto controller_created = callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      [&](HRESULT hr, ICoreWebView2Controller* controller) {
        controller_done = hr;
        parts->controller = Com<ICoreWebView2Controller>::share(controller);
        return S_OK;
      });
  // The view becomes a child of the parent window, so that window must exist already and belong to
  // this thread.
  hr =
      completion(parts->environment->CreateCoreWebView2Controller(parent, controller_created.get()),
                 controller_done);
  if (SUCCEEDED(hr) && !parts->controller) hr = E_POINTER;
  if (FAILED(hr)) return shell::error("the web view could not be created: " + hresult_text(hr));

  // Only what the page draws shows over the game: the view's own background is clear.
  auto controller2 = parts->controller.query<ICoreWebView2Controller2>(&hr);
  // The clear background needs this interface, so a runtime lacking it is reported as too old
  // instead of covering the game with an opaque view.
  if (!controller2) {
    return shell::error(report_unavailable(Unavailable::runtime_too_old,
                                           "no ICoreWebView2Controller2: " + hresult_text(hr)));
  }
  // The first value is alpha: 0 makes the background fully transparent, whatever the three colours
  // are.
  if (auto s = check(controller2->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{0, 0, 0, 0}),
                     "put_DefaultBackgroundColor");
      !s) {
    return shell::error(s.error());
  }
  if (auto s = check(parts->controller->get_CoreWebView2(parts->view.put()), "get_CoreWebView2");
      !s) {
    return shell::error(s.error());
  }

  ICoreWebView2* view = parts->view.get();
  // Must exist before install_handlers, whose message handler calls the bridge without a test. The
  // sender keeps a bare pointer to the view, which the same parts own.
  parts->bridge = std::make_unique<shell::PageBridge>(
      app, context, handler, parts->window_label, [view](const std::string& json) {
        std::wstring text = shell::to_utf16_lossy(json);
        // The sender returns nothing, so a failed post is logged and the message dropped.
        if (HRESULT hr = view->PostWebMessageAsJson(text.c_str()); FAILED(hr)) {
          shell::log_line(std::string(shell::kWebViewLogTag) +
                          " could not post to the page: " + hresult_text(hr));
        }
      });
  if (auto s = apply_settings(view); !s) return shell::error(s.error());
  if (auto s = add_page_script(view); !s) return shell::error(s.error());
  if (auto s = install_handlers(*parts); !s) return shell::error(s.error());
  std::unique_ptr<PageView> page(new PageView(std::move(parts)));
  // The view starts without a useful size, so it is fitted to the window before it is made
  // visible.
  page->fit_to_parent();
  if (auto s = check(page->parts_->controller->put_IsVisible(TRUE), "put_IsVisible"); !s) {
    return shell::error(s.error());
  }
  return page;
}

shell::Status PageView::load(const std::string& path) {
  // Exactly one slash joins origin and path: "index.html" and "/index.html" give the same address,
  // and an empty path gives the origin's root.
  std::string uri = std::string(shell::kAppOrigin) + (path.starts_with("/") ? "" : "/") + path;
  // Success means that the navigation was started, not that the page has loaded.
  return check(parts_->view->Navigate(shell::to_utf16_lossy(uri).c_str()), "Navigate");
}

// A client rectangle starts at 0, 0, so the view fills the parent's whole client area. Nothing
// here follows the window by itself: the owner has to call this after each change of size.
void PageView::fit_to_parent() {
  RECT bounds{};
  GetClientRect(parts_->parent, &bounds);
  parts_->controller->put_Bounds(bounds);
}

// The runtime does not notice moves of the parent by itself, and without this call pop-ups such as
// drop-down lists can appear at the old place.
void PageView::parent_moved() {
  parts_->controller->NotifyParentWindowPositionChanged();
}

// Can be dereferenced without a test, because create sets the bridge before it makes a PageView.
shell::PageBridge& PageView::bridge() {
  return *parts_->bridge;
}

// Replaces the earlier handler. The event looks the handler up at each request, so the new one
// applies from the next request on.
shell::Status PageView::add_permission_handler(
    std::function<void(shell::PermissionRequest&)> handler) {
  parts_->permission_handler = std::move(handler);
  return {};
}

// Failures come back in two ways: an error returned here means that the clearing did not start and
// done is not called; after a successful return done receives the outcome later, from the
// completion handler.
shell::Status PageView::clear_site_permissions(std::function<void(shell::Status)> done) {
  // The stored per-site decisions live in the profile's settings data: exactly that kind is
  // cleared, so the page's storage (the pairings) stays.
  HRESULT hr = S_OK;
  // The profile is reached through two newer interfaces, here and below; a runtime lacking either
  // gives an error and nothing is cleared.
  auto view13 = parts_->view.query<ICoreWebView2_13>(&hr);
  if (!view13) return shell::error(hresult_text(hr));
  Com<ICoreWebView2Profile> profile;
  if (hr = view13->get_Profile(profile.put()); FAILED(hr)) return shell::error(hresult_text(hr));
  if (!profile) return shell::error(hresult_text(E_POINTER));
  auto profile2 = profile.query<ICoreWebView2Profile2>(&hr);
  if (!profile2) return shell::error(hresult_text(hr));
  auto completed = callback<ICoreWebView2ClearBrowsingDataCompletedHandler>(
      [done = std::move(done)](HRESULT result) {
        if (SUCCEEDED(result)) {
          done(shell::Status{});
        } else {
          done(shell::error(hresult_text(result)));
        }
        return S_OK;
      });
  hr = profile2->ClearBrowsingData(COREWEBVIEW2_BROWSING_DATA_KINDS_SETTINGS, completed.get());
  if (FAILED(hr)) return shell::error(hresult_text(hr));
  return {};
}

}  // namespace qv::windows_shell
