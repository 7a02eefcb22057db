/*
 * Loads the WebView2 loader at run time and hands back its environment-creating entry point, or an
 * error naming the path and the system's reason.
 */
#include "platform/windows/webview2_loader.h"

#include <vector>

namespace qv::windows_shell {
namespace {

// The folder of the running executable, with its trailing separator.
std::wstring executable_folder() {
  std::vector<wchar_t> path(MAX_PATH);
  for (;;) {
    // A full buffer means a truncated path: with 260 slots, a result of 260 fails the test below
    // and the buffer doubles to 520 for another try.
    DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      std::wstring full(path.data(), n);
      size_t slash = full.find_last_of(L"\\/");
      // Keeps the separator, so the file name can be appended directly.
      return slash == std::wstring::npos ? std::wstring() : full.substr(0, slash + 1);
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace

shell::Result<CreateEnvironmentFn> load_webview2_loader() {
  // Only the copy beside the executable: never one found on the search path.
  std::wstring path = executable_folder() + kLoaderFileName;
  HMODULE module = LoadLibraryW(path.c_str());
  if (module == nullptr) {
    return shell::error("cannot load " + shell::to_utf8_lossy(path) + ": " +
                        hresult_text(HRESULT_FROM_WIN32(GetLastError())));
  }
  FARPROC entry = GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions");
  if (entry == nullptr) {
    return shell::error(shell::to_utf8_lossy(path) +
                        " has no CreateCoreWebView2EnvironmentWithOptions: " +
                        hresult_text(HRESULT_FROM_WIN32(GetLastError())));
  }
  // The module is never freed here, since the returned pointer is valid only while the DLL stays
  // loaded.
  return reinterpret_cast<CreateEnvironmentFn>(reinterpret_cast<void*>(entry));
}

}  // namespace qv::windows_shell
