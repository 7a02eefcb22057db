// The WebView2 web view against the tests' own loader
// (tests/platform/windows/webview2/fake_loader), under Wine: the host's real glue drives objects
// that implement the SDK's interfaces and record what they are asked; the test raises what the
// runtime would.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "fake_loader/fake_webview2.h"
#include "main/app_config.h"
#include "main/embedded_files.h"
#include "main/webview_permission.h"
#include "platform/windows/web_view.h"
#include "platform/windows/webview2_sdk.h"
#include "shell/embedded_response.h"
#include "shell/log.h"
#include "support/fake_shell.h"

namespace qv::windows_shell {
namespace {

using namespace std::chrono_literals;

// Asks for the journal's length with a null buffer first, then copies into a string one byte
// longer than that and cuts the extra byte off again. The journal runs on from the last reset, so
// a test that needs only the newest entry takes the last line.
std::vector<std::string> journal() {
  int n = fake_webview2_journal(nullptr, 0);
  std::string text(static_cast<size_t>(n) + 1, '\0');
  fake_webview2_journal(text.data(), n + 1);
  text.resize(static_cast<size_t>(n));
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The journal's lines that begin with `prefix`.
std::vector<std::string> lines_with(const std::string& prefix) {
  std::vector<std::string> out;
  for (auto& line : journal()) {
    if (line.starts_with(prefix)) out.push_back(line);
  }
  return out;
}

// ASSERT_EQ returns from this helper only: an unknown command marks the test as failed, but the
// calling test goes on to its next line.
void command(const std::string& line) {
  ASSERT_EQ(fake_webview2_command(line.c_str()), 0) << line;
}

// 32-bit FNV-1a, matching the fnv= field of the journal's response lines. The product wraps modulo
// 2^32 by unsigned arithmetic, and %lx writes no leading zeros, so both sides must print the
// number the same way. An empty body gives the start value, 811c9dc5.
std::string fnv(const std::vector<uint8_t>& bytes) {
  uint32_t h = 2166136261u;
  for (uint8_t c : bytes) h = (h ^ c) * 16777619u;
  char text[16];
  std::snprintf(text, sizeof text, "%lx", static_cast<unsigned long>(h));
  return text;
}

// Closes the message box titled "Quenvale Radio" once it shows, keeping its text.
class MessageBoxWatcher {
 public:
  // The message box holds the creating thread in its own modal loop, so another thread has to find
  // and answer it. Construct the watcher before the call that may show the box.
  MessageBoxWatcher()
      : thread_([this] {
          // 400 rounds of 25 ms give the box about 10 seconds to appear; after that the thread
          // ends with the text still empty.
          for (int i = 0; i < 400 && !stop_; ++i) {
            HWND box = FindWindowW(L"#32770", L"Quenvale Radio");
            if (box != nullptr) {
              // The text is gathered before the answer is posted, since the child windows are gone
              // once the box closes.
              EnumChildWindows(box, collect, reinterpret_cast<LPARAM>(&text_));
              // No on a box that offers to open the download page (nothing opens), else OK.
              PostMessageW(box, WM_COMMAND, GetDlgItem(box, IDNO) != nullptr ? IDNO : IDOK, 0);
              return;
            }
            std::this_thread::sleep_for(25ms);
          }
        }) {}
  // Destroying a std::thread that is still joinable ends the process, so the join is also needed
  // when a failed ASSERT leaves the test before text() is called.
  ~MessageBoxWatcher() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // Call it once the box has been answered, that is, after the call that showed it has returned.
  // Setting stop_ ends the wait early when no box came, and the join makes reading text_ free of a
  // race with the thread.
  std::string text() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return text_;
  }

 private:
  // Adds each label and button caption as a line of its own, so a test can look for a whole
  // caption such as "&Yes\n". Children without text, such as an icon, are skipped.
  static BOOL CALLBACK collect(HWND child, LPARAM out) {
    wchar_t buffer[2048];
    wchar_t kind[32];
    GetClassNameW(child, kind, 32);
    if ((std::wstring_view(kind) == L"Static" || std::wstring_view(kind) == L"Button") &&
        GetWindowTextW(child, buffer, 2048) > 0) {
      *reinterpret_cast<std::string*>(out) += shell::to_utf8_lossy(buffer) + "\n";
    }
    // TRUE keeps the enumeration going to the next child.
    return TRUE;
  }
  std::atomic<bool> stop_{false};
  std::string text_;
  // Declared last because members are built in this order: the thread starts running in the
  // constructor and uses stop_ and text_ at once.
  std::thread thread_;
};

// Holds one page over the fake loader and a fake shell. A test calls open(), raises events with
// command() and reads the outcome from journal(), logs() or the fake app. Events reach the host's
// handlers during command(), so their journal lines can be checked straight away; answers that
// come later need pump(), which call() uses.
class WebViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The loader's journal and settings belong to the DLL, not to the fixture, and would otherwise
    // carry over from the test before.
    fake_webview2_reset();
    // The sink captures this fixture, so TearDown has to remove it before the object goes away.
    // The lock allows lines to be logged from a thread other than the test's.
    shell::set_log_sink([this](std::string_view line) {
      std::lock_guard lock(log_mutex_);
      logs_.emplace_back(line);
    });
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"QvWebViewTestParent";
    // From the second test in a process on, the class is already registered and this call fails;
    // the result is ignored because the window can be created from the existing class.
    RegisterClassW(&wc);
    // A popup without a border has a client area as large as the window, which is why the view's
    // bounds are expected to be exactly 0 0 240 660.
    parent_ = CreateWindowExW(0, wc.lpszClassName, L"parent", WS_POPUP, 0, 0, 240, 660, nullptr,
                              nullptr, wc.hInstance, nullptr);
    ASSERT_NE(parent_, nullptr);
  }
  void TearDown() override {
    // The page goes before the window it was created in, and the log sink goes last so that lines
    // logged during the shutdown still have a place to go.
    page_.reset();
    DestroyWindow(parent_);
    shell::set_log_sink({});
  }

  // Hands back the result unchecked, for tests that expect creation to fail; the others use
  // open().
  shell::Result<std::unique_ptr<PageView>> create(shell::ShellOptions options = {}) {
    return PageView::create(app_, context_, options, handler_, "main", parent_);
  }
  // On failure only this helper returns, leaving page_ null with the test marked as failed.
  void open(shell::ShellOptions options = {}) {
    auto page = create(std::move(options));
    ASSERT_TRUE(page) << page.error();
    page_ = std::move(*page);
    // The window gets a plain pointer; page_ remains the owner.
    app_.window()->platform_webview = page_.get();
  }
  // Runs the thread's message loop and the fake shell's main queue until `done` holds.
  bool pump(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
    // Returns false when the time runs out. The default of 10 seconds is longer than the
    // permission reset's own deadline of about 5, so a test of that deadline sees the host's
    // answer and not this timeout.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
      // Work queued for the fake shell's main thread does not arrive as window messages, so both
      // queues have to be served in every round.
      app_.run_pending();
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }
  // Sends the page's call `cmd` and returns the host's reply as posted to the page.
  nlohmann::json call(const std::string& cmd, const std::string& args = "{}",
                      const std::string& source = "http://quenvale.localhost/index.html") {
    // Ids start at 1 for each test, as each gets a fresh fixture, and go up with every call; some
    // tests write the expected ids out.
    int id = next_id_++;
    // The arguments travel as a string that holds JSON, not as a nested object: {"enabled":true}
    // is sent as "{\"enabled\":true}". The command name is inserted without escaping, so it must
    // not contain quotes or backslashes.
    std::string json = R"({"id":)" + std::to_string(id) + R"(,"cmd":")" + cmd + R"(","args":)" +
                       nlohmann::json(args).dump() + "}";
    command("message " + source + " " + json);
    // The closing comma keeps id 1 from matching the reply to id 10.
    std::string prefix = R"(post {"id":)" + std::to_string(id) + ",";
    std::string reply;
    pump([&] {
      auto posts = lines_with(prefix);
      // Drops the five characters of "post " and leaves the bare JSON.
      if (!posts.empty()) reply = posts.front().substr(5);
      return !posts.empty();
    });
    // After a timeout the reply is empty; with exceptions turned off, parsing gives a discarded
    // value, which does not compare equal to an expected answer.
    return nlohmann::json::parse(reply, nullptr, false);
  }
  std::vector<std::string> logs() {
    std::lock_guard lock(log_mutex_);
    return logs_;
  }

  testing::FakeApp app_;
  shell::AppContext context_ = build_app_context(embedded_front_end());
  int handled_calls_ = 0;
  // Program commands as the command handler answers them: a plain one, one with an argument,
  // and the permission reset.
  shell::CommandHandler handler_ = [this](shell::CommandCall& call) {
    // Counts calls that reach the handler, including those it then declines, so an unchanged count
    // shows that a call was refused earlier.
    ++handled_calls_;
    if (call.name == "get_toggle_key_label") {
      call.responder.resolve(R"("RSHIFT")");
    } else if (call.name == "set_ptt_enabled") {
      auto enabled = shell::arg_bool(call, "enabled");
      if (!enabled)
        call.responder.reject(enabled.error());
      else
        call.responder.resolve("null");
    } else if (call.name == "reset_webview_permissions") {
      reset_webview_permissions(*call.app, call.responder);
    } else {
      // Declining leaves the answer to the host, which rejects the call as an unknown command.
      return false;
    }
    return true;
  };
  HWND parent_ = nullptr;
  std::unique_ptr<PageView> page_;
  int next_id_ = 1;
  std::mutex log_mutex_;
  std::vector<std::string> logs_;
};

// Checks the whole set-up through the journal: environment, background, bounds, settings, resource
// filter, and the order of script and first navigation.
TEST_F(WebViewTest, CreatesTheViewWithTheProgramsFolderArgumentsAndAClearBackground) {
  // The C run time keeps its own copy of the environment, which SetEnvironmentVariableW does not
  // update, so the variable is set both ways. The spaces around the value check that it is trimmed
  // before the program's switch is appended.
  SetEnvironmentVariableW(L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", L"  --lang=de ");
  _putenv_s("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", "  --lang=de ");
  // The window's page keeps its timers' pace while hidden: the switch joins the player's own.
  open();
  ASSERT_TRUE(page_->load("index.html"));

  wchar_t local[MAX_PATH];
  ASSERT_GT(GetEnvironmentVariableW(L"LOCALAPPDATA", local, MAX_PATH), 0u);
  EXPECT_EQ(lines_with("environment"),
            std::vector<std::string>{"environment folder=" + shell::to_utf8_lossy(local) +
                                     "\\net.quenvale.radio.overlay\\WebView2 "
                                     "args=--lang=de --disable-background-timer-throttling "
                                     "options=null"});
  // Alpha 0 makes the background fully transparent.
  EXPECT_EQ(lines_with("background"), std::vector<std::string>{"background 0 0 0 0"});
  EXPECT_EQ(lines_with("bounds"), std::vector<std::string>{"bounds 0 0 240 660"});
  EXPECT_EQ(lines_with("setting"),
            (std::vector<std::string>{"setting IsScriptEnabled 1", "setting IsWebMessageEnabled 1",
                                      "setting AreDefaultContextMenusEnabled 0",
                                      "setting IsZoomControlEnabled 0"}));
  EXPECT_EQ(lines_with("filter"), std::vector<std::string>{"filter http://quenvale.localhost/* 0"});
  // The page script is in place before the first page loads.
  auto lines = journal();
  // Both iterators point into the same copy of the journal, so comparing them below compares the
  // order of the two requests.
  auto script =
      std::find_if(lines.begin(), lines.end(), [](auto& l) { return l.starts_with("script "); });
  auto navigate =
      std::find(lines.begin(), lines.end(), "navigate http://quenvale.localhost/index.html");
  ASSERT_NE(script, lines.end());
  ASSERT_NE(navigate, lines.end());
  EXPECT_LT(script, navigate);
  EXPECT_NE(script->find("__QUENVALE_SHELL__"), std::string::npos);
  EXPECT_NE(script->find(R"(("http://quenvale.localhost", "webview2");)"), std::string::npos);
  // Stays where it is between runs: the pairings live in that folder's storage.
  page_.reset();
  fake_webview2_reset();
  open();
  // The space after WebView2 ends the folder name, so a folder whose name merely starts that way
  // would not count.
  EXPECT_EQ(lines_with("environment folder=" + shell::to_utf8_lossy(local) +
                       "\\net.quenvale.radio.overlay\\WebView2 ")
                .size(),
            1u);
}

TEST_F(WebViewTest, ServesEveryEmbeddedFileWithItsTypeAndThePolicyOnPages) {
  open();
  size_t files = 0;
  for (const EmbeddedFile& file : embedded_front_end().files) {
    auto bytes = get_embedded_file(file.key);
    ASSERT_TRUE(bytes) << file.key;
    std::string key(file.key);
    command("request http://quenvale.localhost" + key);
    // The expected headers are built in the order the host sends them. Breaks are spelled \\r\\n
    // here because the journal writes them as visible characters.
    std::string headers = "Content-Type: " + std::string(shell::content_type_for(key));
    if (shell::is_html_page(key))
      headers += "\\r\\nContent-Security-Policy: " + context_.content_security_policy;
    headers += "\\r\\nCache-Control: no-store";
    EXPECT_EQ(journal().back(), "response 200 OK size=" + std::to_string(bytes->size()) +
                                    " fnv=" + fnv(*bytes) + " headers=" + headers)
        << key;
    ++files;
  }
  // Without this, an empty list of embedded files would let the loop pass with nothing checked.
  EXPECT_GT(files, 0u);

  auto index = get_embedded_file("/index.html");
  ASSERT_TRUE(index);
  struct Case {
    std::string uri;
    std::string starts;
  };
  // The root path serves the index, query and fragment are ignored, and names are case-sensitive.
  // A host that only begins with the application's name gets no response at all, not a 404.
  for (const Case& c : std::vector<Case>{
           {"http://quenvale.localhost/", "response 200 OK size=" + std::to_string(index->size())},
           {"http://quenvale.localhost/index.html?x=1#top",
            "response 200 OK size=" + std::to_string(index->size())},
           {"http://quenvale.localhost/INDEX.HTML", "response 404 Not Found size=9"},
           {"http://quenvale.localhost/missing.js", "response 404 Not Found size=9"},
           {"http://quenvale.localhost.evil.example/index.html", "response none"},
       }) {
    command("request " + c.uri);
    EXPECT_TRUE(journal().back().starts_with(c.starts)) << c.uri << ": " << journal().back();
  }
  command("request http://quenvale.localhost/index.html");
  EXPECT_NE(journal().back().find("headers=Content-Type: text/html"), std::string::npos);
  EXPECT_NE(journal().back().find("Content-Security-Policy: default-src 'self'; script-src"),
            std::string::npos);
}

TEST_F(WebViewTest, AnswersCallsOfTheApplicationsPageAndRefusesOtherOrigins) {
  open();
  using json = nlohmann::json;
  auto failed = [](int id, const std::string& text) {
    return json{{"id", id}, {"ok", false}, {"error", text}};
  };
  EXPECT_EQ(call("get_toggle_key_label"), (json{{"id", 1}, {"ok", true}, {"value", "RSHIFT"}}));
  EXPECT_EQ(call("app:version"), (json{{"id", 2}, {"ok", true}, {"value", context_.version}}));
  EXPECT_EQ(call("no_such_command"), failed(3, shell::command_not_found_error("no_such_command")));
  // This command is known but refused to the window called main, and the error differs from the
  // one for an unknown command.
  EXPECT_EQ(call("window:set_position"),
            failed(4, "window:set_position not allowed on window main"));
  json mistyped = call("set_ptt_enabled", R"({"enabled":"yes"})");
  EXPECT_EQ(mistyped["ok"], false);
  EXPECT_NE(mistyped["error"].get<std::string>().find("enabled"), std::string::npos) << mistyped;
  int before = handled_calls_;
  // Five calls came before, so the first refused one carries id 6.
  int id = 6;
  // The second source begins with the application's origin as plain text, which a simple prefix
  // comparison would accept.
  for (const char* source : {"https://evil.example/", "http://quenvale.localhost.evil.example/",
                             "http://127.0.0.1/index.html"}) {
    EXPECT_EQ(
        call("get_toggle_key_label", "{}", source),
        failed(id++, "get_toggle_key_label refused: the calling page is not the application's"))
        << source;
  }
  EXPECT_EQ(handled_calls_, before);

  // Events carry no id, and the payload is JSON text placed in the message as it is, so null
  // arrives as a JSON null and not as a string.
  page_->bridge().emit("ptt://press", "null");
  page_->bridge().emit("settings://changed", R"({"volume":0.5})");
  EXPECT_EQ(lines_with("post {\"event\""),
            (std::vector<std::string>{
                R"(post {"event":"ptt://press","payload":null})",
                R"(post {"event":"settings://changed","payload":{"volume":0.5}})"}));
}

TEST_F(WebViewTest, GrantsTheMicrophoneAndLeavesOtherKindsAlone) {
  open();
  ASSERT_TRUE(page_->add_permission_handler(on_permission_requested));
  struct Case {
    COREWEBVIEW2_PERMISSION_KIND kind;
    const char* journal;
  };
  // state=1 is allow and state=0 the default. For the other kinds the handler leaves both state
  // and handled untouched, so the runtime decides.
  for (const Case& c : std::vector<Case>{
           {COREWEBVIEW2_PERMISSION_KIND_MICROPHONE, "permission kind=1 state=1 handled=1 hr=0"},
           {COREWEBVIEW2_PERMISSION_KIND_CAMERA, "permission kind=2 state=0 handled=0 hr=0"},
           {COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS, "permission kind=4 state=0 handled=0 hr=0"},
           {COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ,
            "permission kind=6 state=0 handled=0 hr=0"},
       }) {
    command("permission " + std::to_string(static_cast<int>(c.kind)));
    EXPECT_EQ(journal().back(), c.journal);
  }
  EXPECT_TRUE(logs().empty());

  // An older runtime: granted all the same, and said so.
  command("set args2 absent");
  command("permission 1");
  EXPECT_EQ(journal().back(), "permission kind=1 state=1 handled=0 hr=0");
  EXPECT_EQ(logs(), std::vector<std::string>{
                        "[webview2] granted the microphone but could not mark the request handled "
                        "(runtime predates ICoreWebView2PermissionRequestedEventArgs2): " +
                        hresult_text(E_NOINTERFACE)});
}

TEST_F(WebViewTest, ResetClearsOnlyTheSettingsAndAnswersEachOutcome) {
  open();
  using json = nlohmann::json;
  auto failed = [](const std::string& text) { return json{{"ok", false}, {"error", text}}; };
  struct Case {
    std::string setting;
    json answer;
    bool clears;
  };
  // The last field tells whether ClearBrowsingData is reached. A clear that fails is still asked
  // for and journaled, while a missing interface ends the reset before that.
  for (const Case& c : std::vector<Case>{
           {"set clear ok", json{{"ok", true}, {"value", nullptr}}, true},
           {"set clear 80004005", failed(hresult_text(E_FAIL)), true},
           // Runtimes without ICoreWebView2Profile2 or ICoreWebView2_13: answered at once.
           {"set profile2 absent", failed(hresult_text(E_NOINTERFACE)), false},
           {"set view_level 12", failed(hresult_text(E_NOINTERFACE)), false},
       }) {
    // Restores the three settings that the cases change, since each would otherwise last into the
    // next case.
    command("set clear ok");
    command("set profile2 ");
    command("set view_level ");
    command(c.setting);
    // The journal grows across the cases, so each one is judged by the difference from this count.
    size_t clears = lines_with("clear ").size();
    auto started = std::chrono::steady_clock::now();
    json reply = call("reset_webview_permissions");
    // The id depends on how many calls came before and is not part of the comparison.
    reply.erase("id");
    EXPECT_EQ(reply, c.answer) << c.setting;
    // Three seconds is well under the reset's deadline, so passing shows that the answer came from
    // the outcome itself and not from the timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s) << c.setting;
    EXPECT_EQ(lines_with("clear ").size(), clears + (c.clears ? 1 : 0)) << c.setting;
  }
  // 2000 is hexadecimal for the single bit of the settings kind; cookies, storage and the rest are
  // not asked for.
  EXPECT_EQ(lines_with("clear ").front(), "clear 2000");

  // The runtime never completes: answered at the deadline.
  command("set view_level ");
  command("set clear never");
  auto started = std::chrono::steady_clock::now();
  json reply = call("reset_webview_permissions");
  auto waited = std::chrono::steady_clock::now() - started;
  reply.erase("id");
  EXPECT_EQ(reply, failed("permission reset did not complete in time"));
  // The lower bound sits slightly under five seconds to allow for timer rounding; the upper one
  // stays below the 10 seconds of pump().
  EXPECT_GE(waited, 4900ms);
  EXPECT_LT(waited, 8s);
}

TEST_F(WebViewTest, KeepsThePageOnItsOwnPagesAndOpensNewWindowsOutside) {
  open();
  struct Case {
    std::string command;
    std::string journal;
    std::vector<std::string> opened;
  };
  // A foreign navigation is cancelled and not opened elsewhere. A new window is marked handled in
  // each case, which keeps the runtime from opening its own; the address goes to the browser only
  // if the user asked for it and the scheme is suitable, so the popup without a user action and
  // the file: address open nothing.
  for (const Case& c : std::vector<Case>{
           {"navigation http://quenvale.localhost/index.html 0",
            "navigation http://quenvale.localhost/index.html cancel=0",
            {}},
           {"navigation https://example.com/ 1", "navigation https://example.com/ cancel=1", {}},
           {"navigation http://quenvale.localhost.evil.example/ 1",
            "navigation http://quenvale.localhost.evil.example/ cancel=1",
            {}},
           {"new-window https://example.com/help 1",
            "new-window https://example.com/help handled=1",
            {"https://example.com/help"}},
           {"new-window mailto:desk@example.com 1",
            "new-window mailto:desk@example.com handled=1",
            {"mailto:desk@example.com"}},
           {"new-window https://example.com/popup 0",
            "new-window https://example.com/popup handled=1",
            {}},
           {"new-window file:///c:/windows/win.ini 1",
            "new-window file:///c:/windows/win.ini handled=1",
            {}},
       }) {
    app_.opener_state().urls.clear();
    command(c.command);
    EXPECT_EQ(journal().back(), c.journal);
    EXPECT_EQ(app_.opener_state().urls, c.opened) << c.command;
  }
  // A failed open is reported.
  app_.fail("opener.open_url", "no browser");
  // The opener has been told to fail, so the address must appear in the log, where the player can
  // still copy it.
  command("new-window https://example.com/help 1");
  EXPECT_EQ(
      logs(),
      std::vector<std::string>{
          "[opener] could not open https://example.com/help (no browser): open it in a browser"});
}

TEST_F(WebViewTest, TrustsTheLoopbackCertificateForTheLoopbackHostAlone) {
  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  std::string trusted = std::string(temp) + "qv-loopback.pem";
  std::string other = std::string(temp) + "qv-other.pem";
  // The temporary stream closes at the end of the statement, so the file is complete before open()
  // names it.
  std::ofstream(trusted)
      << "-----BEGIN CERTIFICATE-----\nQUJDREVG\nR0hJ\n-----END CERTIFICATE-----\n";
  std::ofstream(other) << "-----BEGIN CERTIFICATE-----\nWllYWFdW\n-----END CERTIFICATE-----\n";
  // The same certificate as the runtime writes it, with other line breaks.
  std::string same = std::string(temp) + "qv-same.pem";
  std::ofstream(same)
      << "-----BEGIN CERTIFICATE-----\r\nQUJDREVGR0hJ\r\n-----END CERTIFICATE-----\r\n";
  open(shell::ShellOptions{.trust_loopback_cert = trusted});
  struct Case {
    std::string uri;
    std::string pem;
    COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION action;
  };
  constexpr auto kAllow = COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_ALWAYS_ALLOW;
  constexpr auto kDefault = COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_DEFAULT;
  for (const Case& c : std::vector<Case>{
           {"https://127.0.0.1:8443/", same, kAllow},
           {"https://127.0.0.1/pair", same, kAllow},
           {"https://127.0.0.1:8443/", other, kDefault},
           {"https://127.0.0.10/", same, kDefault},
           {"https://localhost:8443/", same, kDefault},
           {"https://dispatch.example/", same, kDefault},
       }) {
    command("certificate " + c.uri + " " + c.pem);
    EXPECT_EQ(journal().back(),
              "certificate " + c.uri + " action=" + std::to_string(static_cast<int>(c.action)));
  }
  page_.reset();
  fake_webview2_reset();
  // A certificate file that was asked for but cannot be read fails the creation, instead of giving
  // a page that silently lacks the trust.
  auto unreadable =
      create(shell::ShellOptions{.trust_loopback_cert = std::string(temp) + "qv-none.pem"});
  ASSERT_FALSE(unreadable);
  EXPECT_NE(unreadable.error().find("cannot read the loopback certificate"), std::string::npos);
}

TEST_F(WebViewTest, TellsThePlayerWhenTheRuntimeIsMissingOrTooOld) {
  struct Case {
    std::string setting;
    std::string error;
    std::string message;
  };
  // Creation is made to fail at three points: the call itself, the environment's completion, and
  // the query for the controller's interface. 80070002 is "file not found" and counts as a missing
  // runtime at either of the first two points; another code, such as 80004005, is reported as a
  // failed start.
  for (const Case& c : std::vector<Case>{
           {"set environment_call_hr 80070002",
            "the WebView2 Runtime is unavailable: " +
                hresult_text(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)),
            "needs the Microsoft Edge WebView2 Runtime, which is not installed"},
           {"set environment_hr 80004005",
            "the WebView2 Runtime did not start: " + hresult_text(E_FAIL),
            "could not be started on this computer (" + hresult_text(E_FAIL) + ")"},
           {"set environment_hr 80070002",
            "the WebView2 Runtime is unavailable: " +
                hresult_text(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)),
            "needs the Microsoft Edge WebView2 Runtime"},
           {"set controller2 absent",
            "the WebView2 Runtime is too old: no ICoreWebView2Controller2: " +
                hresult_text(E_NOINTERFACE),
            "needs a newer Microsoft Edge WebView2 Runtime"},
       }) {
    fake_webview2_reset();
    {
      std::lock_guard lock(log_mutex_);
      logs_.clear();
    }
    command(c.setting);
    // Has to be running before create(), which does not return until the message box has been
    // answered.
    MessageBoxWatcher box;
    auto page = create();
    ASSERT_FALSE(page) << c.setting;
    EXPECT_EQ(page.error(), c.error);
    EXPECT_EQ(logs(), std::vector<std::string>{"[webview2] " + c.error});
    std::string text = box.text();
    EXPECT_NE(text.find(c.message), std::string::npos) << text;
    EXPECT_NE(text.find("https://developer.microsoft.com/microsoft-edge/webview2/"),
              std::string::npos)
        << text;
    // What to do, and the offer to open the page.
    for (const char* part : {"Evergreen Bootstrapper; run the file you downloaded",
                             "Open that page in your browser now?", "&Yes\n", "&No\n"}) {
      EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
    }
    EXPECT_EQ(text.find("Windows 11"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace qv::windows_shell
