/*
 * Lets tests running under Wine drive the X desktop and keep a second program in front of the
 * overlay. Unix commands report back through files in the scratch folder, which are polled until a
 * status appears, while the game reports through a named event.
 */
#include "desktop.h"

#include <fstream>
#include <sstream>
#include <thread>

namespace qv::wintest {
namespace {

// The Unix form of a Z: path of this Wine prefix ("Z:\\tmp\\x" is "/tmp/x").
std::string unix_form(const std::filesystem::path& path) {
  std::string text = path.string();
  if (text.size() >= 2 && (text[0] == 'Z' || text[0] == 'z') && text[1] == ':') text.erase(0, 2);
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  return text;
}

// A missing file gives an empty string, which run_unix relies on while it polls for the status.
std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    // The condition is tested before the clock, so it is checked at least once and still counts if
    // it came true during the last sleep.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::filesystem::path scratch_dir() {
  static const std::filesystem::path dir = [] {
    // Wine hands out the same few process ids run after run: what an earlier run left goes.
    std::filesystem::path d = "Z:\\tmp\\qv-wintest-" + std::to_string(GetCurrentProcessId());
    std::error_code ignored;
    // A leftover status file from an earlier run with the same process id would make a new command
    // look finished.
    std::filesystem::remove_all(d, ignored);
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

std::filesystem::path beside_program(const std::wstring& name) {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return std::filesystem::path(path).parent_path() / name;
}

shell::Result<std::string> run_unix(const std::string& command) {
  static int count = 0;
  std::filesystem::path out = scratch_dir() / ("unix-" + std::to_string(++count) + ".out");
  std::filesystem::path done = out;
  done += ".done";
  // The parentheses keep an exit inside the command from skipping the echo. The status is written
  // last, so once it is there the output is complete; standard error goes into the same output.
  std::string script =
      "(" + command + ") >'" + unix_form(out) + "' 2>&1; echo $? >'" + unix_form(done) + "'";
  std::wstring line = L"/bin/sh -c \"";
  for (char c : script) {
    if (c == '"') line += L'\\';
    // Going through unsigned char keeps bytes from 0x80 up from being sign-extended into other
    // characters.
    line += static_cast<wchar_t>(static_cast<unsigned char>(c));
  }
  line += L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &started)) {
    return shell::error("cannot start /bin/sh");
  }
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  if (!wait_until([&] { return !slurp(done).empty(); })) {
    return shell::error("`" + command + "` did not finish");
  }
  std::string status = slurp(done);
  if (status != "0\n") return shell::error("`" + command + "` failed: " + slurp(out));
  return slurp(out);
}

Game::Game(const std::wstring& extra) {
  std::wstring event_name = L"QuenvaleTestGame" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                            std::to_wstring(GetTickCount64());
  // Created before the process starts, so that the game finds the event when it opens it by name.
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, event_name.c_str());
  std::wstring line =
      L"\"" + beside_program(L"qv_test_game.exe").wstring() + L"\" " + event_name + L" " + extra;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                     &process_)) {
    // Waiting on the process too ends the wait early if the game exits, as it does when its hot
    // key is refused. Only the event, at index 0, counts as ready.
    HANDLE both[2] = {ready, process_.hProcess};
    ready_ = WaitForMultipleObjects(2, both, FALSE, 15000) == WAIT_OBJECT_0;
  }
  CloseHandle(ready);
}

Game::~Game() {
  if (process_.hProcess == nullptr) return;
  TerminateProcess(process_.hProcess, 0);
  // Termination is asynchronous; waiting keeps the old game from overlapping with the next test.
  WaitForSingleObject(process_.hProcess, 5000);
  CloseHandle(process_.hThread);
  CloseHandle(process_.hProcess);
}

HWND Game::window() const {
  return FindWindowW(L"QuenvaleTestGame", nullptr);
}

bool Game::owns(HWND window) const {
  DWORD pid = 0;
  // GA_ROOT climbs from a child window to its top-level window before the process is compared.
  GetWindowThreadProcessId(GetAncestor(window, GA_ROOT), &pid);
  return pid == process_.dwProcessId;
}

}  // namespace qv::wintest
