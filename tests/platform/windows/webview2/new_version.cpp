// The update test's "new version" of the program, which the update's installer carries: started,
// it writes "new version running <its path>" to the file named by QV_NEW_VERSION_JOURNAL and
// ends.
#include <windows.h>

#include <cstdio>
#include <string>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  wchar_t self[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  wchar_t file[MAX_PATH];
  if (GetEnvironmentVariableW(L"QV_NEW_VERSION_JOURNAL", file, MAX_PATH) == 0) return 2;
  FILE* out = _wfopen(file, L"a");
  if (out == nullptr) return 1;
  fwprintf(out, L"new version running %ls\n", std::wstring(self, n).c_str());
  fclose(out);
  return 0;
}
