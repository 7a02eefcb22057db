// The shell's services on Windows as the host uses them: start at login in the current user's
// Run key, the clipboard, links opened through the system's handler, a folder revealed in
// Explorer, and the program restarted.
#include <gtest/gtest.h>

#include <cwchar>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "desktop.h"
#include "shell/command.h"
#include "shell/shell_commands.h"
#include "shell/wide_text.h"

// After windows.h (desktop.h).
#include <shellapi.h>

namespace qv::wintest {
namespace {

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kApprovedKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
constexpr wchar_t kValue[] = L"Quenvale Radio Test";

std::optional<std::wstring> run_entry() {
  wchar_t text[1024];
  DWORD size = sizeof(text);
  if (RegGetValueW(HKEY_CURRENT_USER, kRunKey, kValue, RRF_RT_REG_SZ, nullptr, text, &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  return std::wstring(text);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(StartAtLogin, WritesAndRemovesTheCurrentUsersRunEntry) {
  shell::Autostart& autostart = app().autostart();
  ASSERT_TRUE(autostart.disable());
  EXPECT_EQ(autostart.is_enabled(), false);
  ASSERT_TRUE(autostart.enable());
  EXPECT_EQ(autostart.is_enabled(), true);
  // This program's own path, quoted, with no arguments.
  EXPECT_EQ(run_entry(), L"\"" + beside_program(L"win_backend_tests.exe").wstring() + L"\"");
  // Switched off in the Task Manager: not enabled, until it is enabled again.
  const BYTE off[12] = {3};
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kApprovedKey, kValue, REG_BINARY, off, sizeof(off)),
            ERROR_SUCCESS);
  EXPECT_EQ(autostart.is_enabled(), false);
  ASSERT_TRUE(autostart.enable());
  EXPECT_EQ(autostart.is_enabled(), true);
  ASSERT_TRUE(autostart.disable());
  EXPECT_EQ(run_entry(), std::nullopt);
  EXPECT_EQ(autostart.is_enabled(), false);
  // Disabling what is not enabled is no error.
  EXPECT_TRUE(autostart.disable());
}

TEST(Clipboard, HoldsTheCopiedTextForOtherPrograms) {
  const std::string text = "Quenvale Radio 0.6.0 diagnostics\nmic: ✓ «Микрофон» 48 kHz";
  ASSERT_TRUE(app().clipboard().write_text(text));
  // Read the way any X program reads it, once Wine has taken the X selection (which it does on
  // a thread of its own, a moment after the clipboard changed).
  std::string read;
  EXPECT_TRUE(wait_until(
      [&] {
        read = run_unix("timeout 2 xclip -o -selection clipboard").value_or("");
        return read == text;
      },
      std::chrono::seconds(5)))
      << read;
}

TEST(Opener, LinksOpenThroughTheSystemsHandlerWholeAndUnaltered) {
  // Wine's handler of web links runs the programs of its list with the link: here a recorder
  // that writes what it was given into a file.
  const std::string dir = "/tmp" + scratch_dir().string().substr(6);
  std::string unix_dir = dir;
  for (char& c : unix_dir) {
    if (c == '\\') c = '/';
  }
  const std::string recorder = unix_dir + "/record-url", record = unix_dir + "/opened-url";
  ASSERT_TRUE(run_unix("printf '%s\\n' '#!/bin/sh' 'printf %s \"$*\" >" + record + ".part && mv " +
                       record + ".part " + record + "' >" + recorder + " && chmod +x " + recorder));
  std::wstring browsers = qv::shell::to_utf16_lossy(recorder);
  for (const wchar_t* list : {L"Browsers", L"Mailers"}) {
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Wine\\WineBrowser", list, REG_SZ,
                              browsers.c_str(),
                              static_cast<DWORD>((browsers.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
  }
  const std::filesystem::path opened = scratch_dir() / "opened-url";
  struct Case {
    const char* url;
    bool opened;
  };
  // The page's "opener:open_url": the shell's scheme check, then the system's handler.
  const Case cases[] = {
      {"https://dispatch.example.org/approve?code=AB12-CD34&unit=1A-01#now", true},
      {"mailto:dispatch@example.org?subject=Radio%20check", true},
      {"file:///C:/windows/system32/calc.exe", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    std::filesystem::remove(opened);
    shell::AppContext context;
    context.grants = shell::CommandGrants{"main", {"opener:open_url"}};
    std::optional<shell::Result<std::string>> answer;
    shell::CommandCall call{
        "opener:open_url", std::string(R"({"url":")") + c.url + "\"}", &app(), "main",
        shell::Responder([&](shell::Result<std::string> a) { answer = std::move(a); })};
    shell::serve_shell_command(app(), context, call, true);
    ASSERT_TRUE(wait_until([&] { return answer.has_value(); }));
    EXPECT_EQ(answer->has_value(), c.opened) << (answer->has_value() ? "" : answer->error());
    if (c.opened) {
      EXPECT_TRUE(wait_until([&] { return std::filesystem::exists(opened); }));
      EXPECT_EQ(read_file(opened), c.url);
    }
  }
}

TEST(Opener, TheMainThreadAnswersWhileALinkOpens) {
  // The handler of web links: a browser that takes 3 s to start (Wine's own one again after).
  constexpr wchar_t kHandler[] = L"https\\shell\\open\\command";
  wchar_t before[1024];
  DWORD before_size = sizeof(before);
  ASSERT_EQ(RegGetValueW(HKEY_CLASSES_ROOT, kHandler, nullptr, RRF_RT_REG_SZ, nullptr, before,
                         &before_size),
            ERROR_SUCCESS);
  const auto set_handler = [&](const std::wstring& command) {
    return RegSetKeyValueW(HKEY_CLASSES_ROOT, kHandler, nullptr, REG_SZ, command.c_str(),
                           static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
  };
  ASSERT_EQ(
      set_handler(L"\"" + beside_program(L"qv_test_slow_browser.exe").wstring() + L"\" \"%1\""),
      ERROR_SUCCESS);
  const std::filesystem::path started = beside_program(L"slow-browser-started");
  const std::filesystem::path opened = beside_program(L"slow-browser-opened");
  std::filesystem::remove(started);
  std::filesystem::remove(opened);
  const std::string url = "https://dispatch.example.org/approve?code=AB12-CD34";
  std::mutex mutex;
  std::optional<shell::Status> outcome;
  std::thread opening([&] {
    app().opener().open_url(url, [&](shell::Status done) {
      std::lock_guard lock(mutex);
      outcome = std::move(done);
    });
  });
  EXPECT_TRUE(wait_until([&] { return std::filesystem::exists(started); }));
  // While the browser starts, the main thread runs what it is given at once.
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_TRUE(app().run_main_and_wait([] {}));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(1));
  EXPECT_TRUE(wait_until(
      [&] {
        std::lock_guard lock(mutex);
        return outcome.has_value();
      },
      std::chrono::seconds(20)));
  opening.join();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(*outcome) << outcome->error();
  EXPECT_TRUE(wait_until([&] { return std::filesystem::exists(opened); }));
  EXPECT_EQ(read_file(opened), url);
  EXPECT_EQ(set_handler(before), ERROR_SUCCESS);
}

TEST(Opener, RevealsTheSettingsFolderInExplorer) {
  std::filesystem::path folder = scratch_dir() / "qv-reveal";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "settings.json") << "{}";
  auto revealed = app().opener().reveal_item_in_dir(folder / "settings.json");
  // Under Wine the shell's folder view comes from Wine's Explorer, and in some prefixes it is
  // not registered at all: 0x80040154 ("class not registered") in 2 of 10 full runs, and still
  // after three minutes of asking again. That is Wine's state, not the call's.
  if (!revealed && revealed.error().find("0x80040154") != std::string::npos) {
    GTEST_SKIP() << "Wine's Explorer offers no folder view here: " << revealed.error();
  }
  ASSERT_TRUE(revealed) << revealed.error();
  HWND explorer = nullptr;
  EXPECT_TRUE(
      wait_until([&] { return (explorer = FindWindowW(nullptr, L"qv-reveal")) != nullptr; }));
  // Closed again, and gone before the next test.
  if (explorer != nullptr) PostMessageW(explorer, WM_CLOSE, 0, 0);
  EXPECT_TRUE(wait_until([] { return FindWindowW(nullptr, L"qv-reveal") == nullptr; }));
}

TEST(Process, RestartStartsTheProgramAnewAndEndsThisOneWithoutLeavingItsTrayIcon) {
  std::filesystem::path probe = scratch_dir() / "restart-probe";
  std::wstring line = L"\"" + beside_program(L"win_backend_tests.exe").wstring() +
                      L"\" --restart-probe " + probe.wstring();
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION first{};
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &startup, &first));
  CloseHandle(first.hThread);
  // The first run restarts, the second ends: two different processes noted.
  ASSERT_EQ(WaitForSingleObject(first.hProcess, 15000), WAIT_OBJECT_0);
  CloseHandle(first.hProcess);
  std::string seen;
  ASSERT_TRUE(wait_until([&] {
    seen = read_file(probe);
    return std::count(seen.begin(), seen.end(), '\n') == 2;
  })) << seen;
  std::istringstream ids(seen);
  DWORD a = 0, b = 0;
  ids >> a >> b;
  EXPECT_EQ(a, first.dwProcessId);
  EXPECT_NE(b, a);
  // The notification area knows no icon of the ended process any more: a change to it is refused.
  uintptr_t owner = 0;
  std::istringstream(read_file(probe.wstring() + L".tray")) >> owner;
  ASSERT_NE(owner, 0u);
  NOTIFYICONDATAW icon{};
  icon.cbSize = sizeof(icon);
  icon.hWnd = reinterpret_cast<HWND>(owner);
  icon.uID = 1;
  icon.uFlags = NIF_TIP;
  wcscpy(icon.szTip, L"still there");
  EXPECT_FALSE(Shell_NotifyIconW(NIM_MODIFY, &icon));
}

}  // namespace
}  // namespace qv::wintest
