// The update test's stand-in for the program's installer, taking the installer's switches: an
// install mode (/PASSIVE, /BASICUI or /S), /RUN, and /D=<folder> last and whole. It writes what it
// was asked to the journal file named by QV_STAND_IN_JOURNAL, waits (bounded) until no
// quenvale-radio.exe runs, copies itself into the folder as quenvale-radio.exe and, with /RUN,
// starts that copy. Started under that name it is the installed "new version": it writes
// "new version running <its path>" to the journal and ends.
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

void journal(const std::wstring& line) {
  wchar_t file[MAX_PATH];
  if (GetEnvironmentVariableW(L"QV_STAND_IN_JOURNAL", file, MAX_PATH) == 0) return;
  FILE* out = _wfopen(file, L"a");
  if (out == nullptr) return;
  fwprintf(out, L"%ls\n", line.c_str());
  fclose(out);
}

bool program_runs() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  bool found = false;
  for (BOOL more = Process32FirstW(snapshot, &entry); more && !found;
       more = Process32NextW(snapshot, &entry)) {
    found = _wcsicmp(entry.szExeFile, L"quenvale-radio.exe") == 0;
  }
  CloseHandle(snapshot);
  return found;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  wchar_t self[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self, n);
  if (path.size() >= 18 && _wcsicmp(path.c_str() + path.size() - 18, L"quenvale-radio.exe") == 0) {
    journal(L"new version running " + path);
    return 0;
  }
  std::wstring command = GetCommandLineW();
  journal(L"installer " + command);
  size_t at = command.find(L" /D=");
  if (at == std::wstring::npos) return 2;
  std::wstring folder = command.substr(at + 4);
  std::wstring switches = command.substr(0, at) + L" ";
  bool run = switches.find(L" /RUN ") != std::wstring::npos;
  for (int waited = 0; program_runs(); waited += 100) {
    if (waited >= 60000) {
      journal(L"installer gave up: quenvale-radio.exe still runs");
      return 1;
    }
    Sleep(100);
  }
  std::wstring target = folder + L"\\quenvale-radio.exe";
  if (!CopyFileW(path.c_str(), target.c_str(), FALSE)) {
    journal(L"installer cannot replace " + target);
    return 1;
  }
  journal(L"installed " + target);
  if (run) {
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    std::wstring line = L"\"" + target + L"\"";
    if (!CreateProcessW(target.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &started)) {
      journal(L"installer cannot start " + target);
      return 1;
    }
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
  }
  return 0;
}
