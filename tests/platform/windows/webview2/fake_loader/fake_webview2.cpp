// The test loader: see fake_webview2.h.
#define QV_FAKE_WEBVIEW2_BUILD
#include "fake_webview2.h"

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/windows/webview2_sdk.h"
#include "webview2_stubs.h"

using qv::windows_shell::Com;

namespace {

// --- the journal and the settings ---

std::mutex g_mutex;
// Guarded by g_mutex and holding the lines recorded since the last reset; fake_webview2_journal()
// copies its text out to the test.
std::string g_journal;
// Switches that the "set" command writes and the fakes read at the moment they are called, so a
// change affects later calls and not a completion already queued with its result. Guarded by
// g_mutex.
std::map<std::string, std::string> g_settings;

// Keeps one record on one line: a script of two lines is journalled with the two characters \n
// between them, so a reader can split the journal at real line ends.
std::string escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Takes g_mutex, which is not recursive, so a caller must not hold it. The in-memory journal and
// the optional file get the same text under one lock, which keeps lines from different threads
// whole and in the same order in both.
void record(const std::string& line) {
  std::lock_guard lock(g_mutex);
  g_journal += escaped(line) + "\n";
  if (const char* file = std::getenv("QV_FAKE_WEBVIEW2_JOURNAL"); file != nullptr && *file) {
    // Opened and closed for this one line, so its text has left the stream's buffer by the time
    // record() returns and another process can follow the journal while the program runs.
    std::ofstream(file, std::ios::app) << escaped(line) << "\n";
  }
}

// An unset key and a key set to nothing both come back as "", which callers take as the default
// behaviour. Locks g_mutex itself, so it cannot be called with the lock held.
std::string setting(const std::string& key) {
  std::lock_guard lock(g_mutex);
  auto it = g_settings.find(key);
  return it == g_settings.end() ? "" : it->second;
}

// Reads the value as base 16, with or without a leading 0x: "80070005" becomes E_ACCESSDENIED.
// Unset means S_OK, and so does text that does not begin with a hex digit, because strtoul then
// yields 0.
HRESULT hex_setting(const std::string& key) {
  std::string v = setting(key);
  return v.empty() ? S_OK : static_cast<HRESULT>(std::strtoul(v.c_str(), nullptr, 16));
}

// Lower case and without a 0x prefix, so E_FAIL appears in the journal as "80004005".
std::string hex(unsigned long value) {
  char text[16];
  std::snprintf(text, sizeof text, "%lx", value);
  return text;
}

// Strings handed out through COM belong to the caller, who frees them with CoTaskMemFree; that is
// why the copy comes from CoTaskMemAlloc and not from new. The extra element carries the
// terminating zero.
LPWSTR co_string(std::string_view text) {
  std::wstring wide = qv::shell::to_utf16_lossy(text);
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((wide.size() + 1) * sizeof(wchar_t)));
  if (out != nullptr) std::copy(wide.c_str(), wide.c_str() + wide.size() + 1, out);
  return out;
}

// --- completions come through the creating thread's message loop, as the runtime's do ---

constexpr UINT kRunJobs = WM_APP + 7;
// Identifies the timer on the queue window that drives poll_commands().
constexpr UINT_PTR kPollTimer = 1;
// Message-only window owned by the thread that first creates an environment. Messages to it are
// dispatched by that thread's loop, which is what brings completions and file commands onto that
// thread.
HWND g_queue = nullptr;
// Completions not yet run, oldest first. Guarded by g_mutex.
std::deque<std::function<void()>> g_jobs;
// Byte offset in the command file just after the last complete line taken, so the next poll
// resumes there.
std::streamoff g_commands_read = 0;

void poll_commands();

// Runs on the thread that owns g_queue. Posted messages drain the completions, and timer ticks
// read new lines from the command file.
LRESULT CALLBACK queue_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kRunJobs) {
    std::deque<std::function<void()>> jobs;
    {
      // The jobs are taken out under the lock but run after it is released. A completion handler
      // usually calls straight back into the fakes, which lock g_mutex in record() and later(), so
      // running it under the lock would deadlock.
      std::lock_guard lock(g_mutex);
      jobs.swap(g_jobs);
    }
    // One message may run several jobs: if two are queued before the loop gets a turn, the first
    // message runs both in order and the second finds the deque empty. A job queued by a running
    // job waits for its own message.
    for (auto& job : jobs) job();
    return 0;
  }
  if (message == WM_TIMER && wparam == kPollTimer) {
    poll_commands();
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// Must run on the thread that is to receive the completions, since a window's messages go to the
// thread that created it. Later calls return at once, so the first caller's thread stays the one
// used, even after a reset.
void ensure_queue() {
  if (g_queue != nullptr) return;
  WNDCLASSW wc{};
  wc.lpfnWndProc = queue_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"QvFakeWebView2Queue";
  RegisterClassW(&wc);
  g_queue = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                            wc.hInstance, nullptr);
  // Looked up only when the window is made: the variable has to be set before the first
  // environment is created, or no timer starts and the file is not polled. The interval is 50 ms.
  if (const char* file = std::getenv("QV_FAKE_WEBVIEW2_COMMANDS"); file != nullptr && *file) {
    SetTimer(g_queue, kPollTimer, 50, nullptr);
  }
}

// Defers a job to the message loop, so the method that queued it returns before the handler is
// invoked, and the host's code meets the same order of events as with an asynchronous runtime.
// ensure_queue() has to have run first.
void later(std::function<void()> job) {
  {
    std::lock_guard lock(g_mutex);
    g_jobs.push_back(std::move(job));
  }
  // Posted after the push, so the job is already in the deque when the message is handled.
  PostMessageW(g_queue, kRunJobs, 0, 0);
}

// --- a COM object over a generated stub ---

template <class Stub>
class Fake : public Stub {
 public:
  // Release() deletes through this class, and the virtual destructor lets the members of the
  // derived fake go with it.
  virtual ~Fake() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    // Starting past the absent entries makes the object look like one from an older runtime. With
    // absent_top() 1, the newest interface gets E_NOINTERFACE while the ones after it in the chain
    // are still found.
    for (int i = absent_top(); i < Stub::kChainLength; ++i) {
      if (IsEqualIID(riid, *Stub::chain(i))) {
        *out = static_cast<Stub*>(this);
        // The pointer handed out carries its own reference, which the caller releases.
        AddRef();
        return S_OK;
      }
    }
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  // The count is copied to a local first, because after the delete refs_ no longer exists and
  // cannot be read for the return value.
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  // How many interfaces at the top of the chain this object does not offer.
  virtual int absent_top() const { return 0; }

 private:
  // Starts at 1 for the creator. make() hands that reference to a Com, so nothing else needs to
  // release it.
  std::atomic<ULONG> refs_{1};
};

// adopt takes over the reference the new object is born with, whereas share is used elsewhere for
// pointers that someone else also holds.
template <class T>
Com<T> make() {
  return Com<T>::adopt(new T());
}

// Registered handlers, by event, of the one web view.
template <class Handler>
struct Handlers {
  // Ordered by token, and tokens only grow, so handlers are invoked in the order they were
  // registered. The Com keeps a handler alive until it is removed.
  std::map<int64_t, Com<Handler>> by_token;
  // Counting starts at 1 and a removed token is not handed out again, so a token left at 0 matches
  // no handler.
  int64_t next = 1;
  HRESULT add(Handler* handler, EventRegistrationToken* token) {
    if (handler == nullptr || token == nullptr) return E_POINTER;
    token->value = next;
    by_token[next++] = Com<Handler>::share(handler);
    return S_OK;
  }
  // An unknown token, or one removed twice, changes nothing and still reports success.
  HRESULT remove(EventRegistrationToken token) {
    by_token.erase(token.value);
    return S_OK;
  }
  template <class... A>
  void raise(A... args) {
    // A handler may add or remove handlers while it runs. Iterating over a copy keeps the loop
    // valid, and the copied references keep the handlers alive; one removed midway is still
    // invoked in this round.
    auto copy = by_token;
    for (auto& [token, handler] : copy) handler->Invoke(args...);
  }
};

// --- event arguments ---

class WebMessageArgs final : public Fake<StubICoreWebView2WebMessageReceivedEventArgs> {
 public:
  std::string source, json;
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override {
    return (*out = co_string(source)), S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* out) override {
    return (*out = co_string(json)), S_OK;
  }
};

class Request final : public Fake<StubICoreWebView2WebResourceRequest> {
 public:
  std::string uri;
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return (*out = co_string(uri)), S_OK; }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* out) override {
    return (*out = co_string("GET")), S_OK;
  }
};

// Plain storage for what the host passed to CreateWebResourceResponse. The "request" command reads
// these fields directly when it writes the journal line.
class Response final : public Fake<StubICoreWebView2WebResourceResponse> {
 public:
  Com<IStream> content;
  int status = 0;
  std::string reason, headers;
};

class ResourceArgs final : public Fake<StubICoreWebView2WebResourceRequestedEventArgs> {
 public:
  // Has to be set before the event is raised, since get_Request() uses it without a check.
  Com<Request> request;
  // Stays empty unless a handler calls put_Response(), which the "request" command reports as
  // "response none".
  Com<ICoreWebView2WebResourceResponse> response;
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** out) override {
    *out = request.get();
    request->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* value) override {
    response = Com<ICoreWebView2WebResourceResponse>::share(value);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* out) override {
    *out = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
    return S_OK;
  }
};

// Starts undecided, with the default state and not handled. After the handlers have run, the
// "permission" command journals whatever they left in state and handled.
class PermissionArgs final : public Fake<StubICoreWebView2PermissionRequestedEventArgs2> {
 public:
  COREWEBVIEW2_PERMISSION_KIND kind = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
  COREWEBVIEW2_PERMISSION_STATE state = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
  BOOL handled = FALSE;
  HRESULT STDMETHODCALLTYPE get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* out) override {
    return (*out = kind), S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    return (*out = co_string("http://quenvale.localhost/index.html")), S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* out) override { return (*out = TRUE), S_OK; }
  HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_PERMISSION_STATE* out) override {
    return (*out = state), S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE value) override {
    return (state = value), S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* out) override { return (*out = handled), S_OK; }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override { return (handled = value), S_OK; }

 protected:
  // With "args2" set to "absent", a query for the newer arguments interface fails, so a test can
  // see how the host copes without put_Handled().
  int absent_top() const override { return setting("args2") == "absent" ? 1 : 0; }
};

// The command fills in uri and user; a handler answers through put_Cancel(), and the command then
// journals the cancel flag. No page is loaded either way.
class NavigationArgs final : public Fake<StubICoreWebView2NavigationStartingEventArgs> {
 public:
  std::string uri;
  BOOL user = FALSE, cancel = FALSE;
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return (*out = co_string(uri)), S_OK; }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* out) override { return (*out = user), S_OK; }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* out) override { return (*out = FALSE), S_OK; }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* out) override { return (*out = cancel), S_OK; }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override { return (cancel = value), S_OK; }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* out) override { return (*out = 1), S_OK; }
};

// Works like the navigation arguments, with handled as the answer: it stays FALSE unless a handler
// claims the request for itself.
class NewWindowArgs final : public Fake<StubICoreWebView2NewWindowRequestedEventArgs> {
 public:
  std::string uri;
  BOOL user = FALSE, handled = FALSE;
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return (*out = co_string(uri)), S_OK; }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* out) override { return (*out = user), S_OK; }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* out) override { return (*out = handled), S_OK; }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override { return (handled = value), S_OK; }
};

class Certificate final : public Fake<StubICoreWebView2Certificate> {
 public:
  std::string pem;
  HRESULT STDMETHODCALLTYPE ToPemEncoding(LPWSTR* out) override {
    return (*out = co_string(pem)), S_OK;
  }
};

// Describes an invalid server certificate for one address. The action stays at the default unless
// a handler chooses another, and its number ends up in the journal.
class CertificateArgs final
    : public Fake<StubICoreWebView2ServerCertificateErrorDetectedEventArgs> {
 public:
  std::string uri;
  Com<Certificate> certificate;
  COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION action =
      COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_DEFAULT;
  HRESULT STDMETHODCALLTYPE get_ErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* out) override {
    return (*out = COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID), S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_RequestUri(LPWSTR* out) override {
    return (*out = co_string(uri)), S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ServerCertificate(ICoreWebView2Certificate** out) override {
    *out = certificate.get();
    certificate->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Action(COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION* out) override {
    return (*out = action), S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  put_Action(COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION value) override {
    return (action = value), S_OK;
  }
};

// --- the runtime's objects ---

class Settings final : public Fake<StubICoreWebView2Settings> {
 public:
// Writes are journalled but not stored: put_IsStatusBarEnabled(FALSE) records "setting
// IsStatusBarEnabled 0", and the getter still answers TRUE. Tests check settings in the journal,
// not by reading them back.
#define QV_FAKE_SETTING(name)                                        \
  HRESULT STDMETHODCALLTYPE put_##name(BOOL value) override {        \
    record(std::string("setting " #name " ") + (value ? "1" : "0")); \
    return S_OK;                                                     \
  }                                                                  \
  HRESULT STDMETHODCALLTYPE get_##name(BOOL* out) override {         \
    return (*out = TRUE), S_OK;                                      \
  }
  QV_FAKE_SETTING(IsScriptEnabled)
  QV_FAKE_SETTING(IsWebMessageEnabled)
  QV_FAKE_SETTING(AreDefaultScriptDialogsEnabled)
  QV_FAKE_SETTING(IsStatusBarEnabled)
  QV_FAKE_SETTING(AreDevToolsEnabled)
  QV_FAKE_SETTING(AreDefaultContextMenusEnabled)
  QV_FAKE_SETTING(AreHostObjectsAllowed)
  QV_FAKE_SETTING(IsZoomControlEnabled)
  QV_FAKE_SETTING(IsBuiltInErrorPageEnabled)
#undef QV_FAKE_SETTING
};

class Profile final : public Fake<StubICoreWebView2Profile2> {
 public:
  // Handlers of clears that will not complete; the references are dropped when the profile is
  // destroyed.
  std::vector<Com<ICoreWebView2ClearBrowsingDataCompletedHandler>> never_completed;
  HRESULT STDMETHODCALLTYPE
  ClearBrowsingData(COREWEBVIEW2_BROWSING_DATA_KINDS kinds,
                    ICoreWebView2ClearBrowsingDataCompletedHandler* handler) override {
    // The kinds are a set of flags, so they are journalled in hex.
    record("clear " + hex(static_cast<unsigned long>(kinds)));
    std::string mode = setting("clear");
    if (mode == "never") {
      // Held as a runtime holds a clear that is still running.
      never_completed.push_back(
          Com<ICoreWebView2ClearBrowsingDataCompletedHandler>::share(handler));
      return S_OK;
    }
    // "clear" is both a mode and a result: unset or "ok" succeeds, "never" has been dealt with
    // above, and anything else is read as a hex code, so "80004005" makes the completion report
    // E_FAIL.
    HRESULT result = mode.empty() || mode == "ok" ? S_OK : hex_setting("clear");
    auto done = Com<ICoreWebView2ClearBrowsingDataCompletedHandler>::share(handler);
    later([done, result] { done->Invoke(result); });
    return S_OK;
  }

 protected:
  int absent_top() const override { return setting("profile2") == "absent" ? 1 : 0; }
};

class View final : public Fake<StubICoreWebView2_14> {
 public:
  Handlers<ICoreWebView2WebMessageReceivedEventHandler> messages;
  Handlers<ICoreWebView2WebResourceRequestedEventHandler> resources;
  Handlers<ICoreWebView2NavigationStartingEventHandler> navigations;
  Handlers<ICoreWebView2NewWindowRequestedEventHandler> new_windows;
  Handlers<ICoreWebView2PermissionRequestedEventHandler> permissions;
  Handlers<ICoreWebView2ServerCertificateErrorDetectedEventHandler> certificates;
  // One settings object and one profile for the life of the view, so repeated getters return the
  // same object.
  Com<Settings> settings = make<Settings>();
  Com<Profile> profile = make<Profile>();

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
    *out = settings.get();
    settings->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Profile(ICoreWebView2Profile** out) override {
    *out = profile.get();
    profile->AddRef();
    return S_OK;
  }
  // Only journals the address. NavigationStarting is not raised from here; a test raises it with
  // the "navigation" command.
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    record("navigate " + qv::shell::to_utf8_lossy(uri));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script,
      ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    record("script " + qv::shell::to_utf8_lossy(script));
    auto done =
        Com<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>::share(handler);
    later([done] {
      // A null completion handler is accepted. The script is not run, and the id is the same for
      // every script.
      if (done) done->Invoke(S_OK, L"script-1");
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    record("post " + qv::shell::to_utf8_lossy(json));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    // The filter is not applied: a "request" command reaches the resource handlers whether or not
    // its address matches one.
    record("filter " + qv::shell::to_utf8_lossy(uri) + " " +
           std::to_string(static_cast<int>(context)));
    return S_OK;
  }
// Generates the add and remove pair for one event over its handler list. Registration is
// journalled, for example "handler NavigationStarting", so a test can check which events the host
// listens to; removal is not.
#define QV_FAKE_EVENT(name, list, Handler)                                                         \
  HRESULT STDMETHODCALLTYPE add_##name(Handler* handler, EventRegistrationToken* token) override { \
    record("handler " #name);                                                                      \
    return list.add(handler, token);                                                               \
  }                                                                                                \
  HRESULT STDMETHODCALLTYPE remove_##name(EventRegistrationToken token) override {                 \
    return list.remove(token);                                                                     \
  }
  QV_FAKE_EVENT(WebMessageReceived, messages, ICoreWebView2WebMessageReceivedEventHandler)
  QV_FAKE_EVENT(WebResourceRequested, resources, ICoreWebView2WebResourceRequestedEventHandler)
  QV_FAKE_EVENT(NavigationStarting, navigations, ICoreWebView2NavigationStartingEventHandler)
  QV_FAKE_EVENT(NewWindowRequested, new_windows, ICoreWebView2NewWindowRequestedEventHandler)
  QV_FAKE_EVENT(PermissionRequested, permissions, ICoreWebView2PermissionRequestedEventHandler)
  QV_FAKE_EVENT(ServerCertificateErrorDetected, certificates,
                ICoreWebView2ServerCertificateErrorDetectedEventHandler)
#undef QV_FAKE_EVENT

 protected:
  // "view_level" names the highest view interface offered. "3" gives 14 - 3 = 11, so
  // QueryInterface skips the first 11 entries of the chain; unset gives 0 and offers them all.
  int absent_top() const override {
    std::string level = setting("view_level");
    return level.empty() ? 0 : 14 - std::atoi(level.c_str());
  }
};

class Controller final : public Fake<StubICoreWebView2Controller2> {
 public:
  Com<View> view = make<View>();
  HWND parent = nullptr;
  RECT bounds{};
  BOOL visible = FALSE;
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
    *out = view.get();
    view->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR c) override {
    record("background " + std::to_string(c.A) + " " + std::to_string(c.R) + " " +
           std::to_string(c.G) + " " + std::to_string(c.B));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT r) override {
    bounds = r;
    record("bounds " + std::to_string(r.left) + " " + std::to_string(r.top) + " " +
           std::to_string(r.right) + " " + std::to_string(r.bottom));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* out) override { return (*out = bounds), S_OK; }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL value) override {
    visible = value;
    record(std::string("visible ") + (value ? "1" : "0"));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* out) override { return (*out = visible), S_OK; }
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* out) override { return (*out = parent), S_OK; }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
  // Only journals the call. The view and its handlers stay in place, so commands can still raise
  // events afterwards.
  HRESULT STDMETHODCALLTYPE Close() override {
    record("closed");
    return S_OK;
  }

 protected:
  int absent_top() const override { return setting("controller2") == "absent" ? 1 : 0; }
};

// The controller created last, which is the one commands act on. This reference keeps it and its
// view alive after the host lets go, until another controller replaces it or a reset drops it.
Com<Controller> g_controller;

class Environment final : public Fake<StubICoreWebView2Environment> {
 public:
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    // A window handle has 32 significant bits even in a 64-bit process, so the cast to unsigned
    // long keeps its value.
    record("controller parent=" +
           hex(static_cast<unsigned long>(reinterpret_cast<uintptr_t>(parent))));
    auto controller = make<Controller>();
    controller->parent = parent;
    // Set before the completion is delivered, so a command arriving in between finds a controller,
    // though the host may not have registered any handlers yet.
    g_controller = controller;
    auto done = Com<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::share(handler);
    later([done, controller] { done->Invoke(S_OK, controller.get()); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                            ICoreWebView2WebResourceResponse** out) override {
    auto response = make<Response>();
    // The stream is shared, not copied; its bytes are read when the "request" command journals the
    // response.
    response->content = Com<IStream>::share(content);
    response->status = status;
    response->reason = qv::shell::to_utf8_lossy(reason);
    response->headers = qv::shell::to_utf8_lossy(headers);
    *out = response.get();
    response->AddRef();
    return S_OK;
  }
};

// --- commands ---

uint32_t fnv1a(const std::string& bytes) {
  // 32-bit FNV-1a: XOR the byte, then multiply, with unsigned overflow wrapping as the hash
  // requires. It lets a test compare a whole body through one short number; an empty body gives
  // 811c9dc5.
  uint32_t h = 2166136261u;
  for (unsigned char c : bytes) h = (h ^ c) * 16777619u;
  return h;
}

std::string read_stream(IStream* stream) {
  std::string out;
  if (stream == nullptr) return out;
  LARGE_INTEGER zero{};
  // The host may have left the position at the end after writing the body, and reading from there
  // would give nothing.
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  char buffer[4096];
  ULONG n = 0;
  while (SUCCEEDED(stream->Read(buffer, sizeof buffer, &n)) && n > 0) out.append(buffer, n);
  return out;
}

// Runs one command on the calling thread and returns 0, or -1 for an unknown verb or when no
// controller exists yet. Events are raised directly, so by the time it returns the handlers have
// run and the outcome is in the journal.
int run_command(const std::string& line) {
  std::istringstream in(line);
  std::string verb;
  in >> verb;
  std::string rest;
  std::getline(in >> std::ws, rest);
  // Cuts the first word off rest and leaves what follows the space. For "set clear never", rest is
  // "clear never"; word() returns "clear" and rest becomes "never". Without a space the whole text
  // is returned and rest is empty.
  auto word = [&rest]() {
    size_t space = rest.find(' ');
    std::string w = rest.substr(0, space);
    rest = space == std::string::npos ? "" : rest.substr(space + 1);
    return w;
  };
  // Comes before the controller check, because settings such as "environment_hr" have to be in
  // place before the environment is created.
  if (verb == "set") {
    std::string key = word();
    std::lock_guard lock(g_mutex);
    g_settings[key] = rest;
    return 0;
  }
  if (!g_controller) return -1;
  View& view = *g_controller->view.get();
  if (verb == "message") {
    auto args = make<WebMessageArgs>();
    args->source = word();
    // Everything after the source is the JSON, so it may contain spaces.
    args->json = rest;
    view.messages.raise(static_cast<ICoreWebView2*>(&view), args.get());
  } else if (verb == "request") {
    auto args = make<ResourceArgs>();
    args->request = make<Request>();
    args->request->uri = rest;
    view.resources.raise(static_cast<ICoreWebView2*>(&view), args.get());
    // The cast relies on the response having come from this loader's CreateWebResourceResponse(),
    // which makes a Response.
    auto* response = static_cast<Response*>(args->response.get());
    if (response == nullptr) {
      record("response none");
    } else {
      std::string body = read_stream(response->content.get());
      record("response " + std::to_string(response->status) + " " + response->reason +
             " size=" + std::to_string(body.size()) + " fnv=" + hex(fnv1a(body)) +
             " headers=" + response->headers);
    }
  } else if (verb == "permission") {
    auto args = make<PermissionArgs>();
    args->kind = static_cast<COREWEBVIEW2_PERMISSION_KIND>(std::atoi(rest.c_str()));
    HRESULT hr = S_OK;
    // raise() discards what the handlers return, so this event has its own loop. The journalled hr
    // is that of the last handler, or S_OK if there is none.
    for (auto& [token, handler] : view.permissions.by_token) {
      hr = handler->Invoke(static_cast<ICoreWebView2*>(&view), args.get());
    }
    record("permission kind=" + std::to_string(static_cast<int>(args->kind)) +
           " state=" + std::to_string(static_cast<int>(args->state)) + " handled=" +
           (args->handled ? "1" : "0") + " hr=" + hex(static_cast<unsigned long>(hr)));
  } else if (verb == "navigation") {
    auto args = make<NavigationArgs>();
    args->uri = word();
    // User-initiated only when the text after the address is exactly "1"; left out or anything
    // else means FALSE.
    args->user = rest == "1";
    view.navigations.raise(static_cast<ICoreWebView2*>(&view), args.get());
    record("navigation " + args->uri + " cancel=" + (args->cancel ? "1" : "0"));
  } else if (verb == "new-window") {
    auto args = make<NewWindowArgs>();
    args->uri = word();
    args->user = rest == "1";
    view.new_windows.raise(static_cast<ICoreWebView2*>(&view), args.get());
    record("new-window " + args->uri + " handled=" + (args->handled ? "1" : "0"));
  } else if (verb == "certificate") {
    auto args = make<CertificateArgs>();
    args->uri = word();
    args->certificate = make<Certificate>();
    // The rest of the line is a path, which may contain spaces. A file that cannot be opened
    // leaves the PEM text empty, and the event is raised all the same.
    std::ifstream file(rest, std::ios::binary);
    std::stringstream pem;
    pem << file.rdbuf();
    args->certificate->pem = pem.str();
    view.certificates.raise(static_cast<ICoreWebView2*>(&view), args.get());
    record("certificate " + args->uri +
           " action=" + std::to_string(static_cast<int>(args->action)));
  } else {
    return -1;
  }
  return 0;
}

// Called on each timer tick. The file is opened anew and read from the saved offset, so a test can
// create it late and append to it while the program runs.
void poll_commands() {
  const char* file = std::getenv("QV_FAKE_WEBVIEW2_COMMANDS");
  if (file == nullptr) return;
  // Binary mode keeps the offsets equal to bytes in the file; the carriage return of a Windows
  // line end is therefore stripped by hand below.
  std::ifstream in(file, std::ios::binary);
  if (!in) return;
  in.seekg(g_commands_read);
  std::string line;
  while (std::getline(in, line)) {
    // getline reaches the end of the file only when no newline follows. With "set clear never" and
    // its newline followed by "mess", the first line is taken and the offset becomes 16; "mess" is
    // read again on a later tick, once its line is finished.
    if (in.eof()) break;  // a line still being written
    // Saved before the command runs and whatever its result, so a command that fails is not
    // repeated on the next tick.
    g_commands_read = in.tellg();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) run_command(line);
  }
}

}  // namespace

STDAPI CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browserExecutableFolder, PCWSTR userDataFolder,
    ICoreWebView2EnvironmentOptions* environmentOptions,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* environmentCreatedHandler) {
  wchar_t args[4096];
  DWORD n = GetEnvironmentVariableW(L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", args, 4096);
  // Journalled before any configured failure, so a test also sees the arguments of a call that is
  // refused. Additional browser arguments that do not fit the buffer make n at least 4096 and are
  // recorded as empty.
  record(
      "environment folder=" + qv::shell::to_utf8_lossy(userDataFolder ? userDataFolder : L"") +
      " args=" +
      (n > 0 && n < 4096 ? qv::shell::to_utf8_lossy(std::wstring_view(args, n)) : std::string()) +
      " options=" + (environmentOptions ? "given" : "null") +
      (browserExecutableFolder ? " browser=" + qv::shell::to_utf8_lossy(browserExecutableFolder)
                               : ""));
  // A failure here is returned by the call itself and the handler is not invoked.
  // "environment_hr", in contrast, lets the call succeed and delivers the failure through the
  // completion.
  if (HRESULT hr = hex_setting("environment_call_hr"); FAILED(hr)) return hr;
  if (environmentCreatedHandler == nullptr) return E_POINTER;
  ensure_queue();
  HRESULT result = hex_setting("environment_hr");
  auto done = Com<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::share(
      environmentCreatedHandler);
  later([done, result] {
    if (FAILED(result)) {
      done->Invoke(result, nullptr);
    } else {
      // The temporary lives until Invoke returns, so a handler that wants to keep the environment
      // has to take its own reference.
      done->Invoke(S_OK, make<Environment>().get());
    }
  });
  return S_OK;
}

// Runs on the caller's thread, while commands from the file run on the queue window's thread; the
// event handlers run wherever the command does.
QV_FAKE_API int fake_webview2_command(const char* line) {
  return run_command(line);
}

// Returns the full length without the terminator, even when the copy is cut short. With 10
// characters and a size of 5, it copies 4 plus the zero and returns 10. A null buffer just asks
// for the length, and length + 1 bytes hold it all.
QV_FAKE_API int fake_webview2_journal(char* buffer, int size) {
  std::lock_guard lock(g_mutex);
  int length = static_cast<int>(g_journal.size());
  if (buffer != nullptr && size > 0) {
    int n = std::min(size - 1, length);
    std::copy(g_journal.data(), g_journal.data() + n, buffer);
    buffer[n] = '\0';
  }
  return length;
}

// Clears the journal in memory, the settings and the controller. The queue window, jobs already
// queued, the journal file and the offset in the command file stay as they are.
QV_FAKE_API void fake_webview2_reset() {
  {
    std::lock_guard lock(g_mutex);
    g_journal.clear();
    g_settings.clear();
  }
  // Done outside the lock, since this may be the last reference: destroying the view releases the
  // host's handlers, and any code that runs then could call back into record() and deadlock.
  g_controller.reset();
}
