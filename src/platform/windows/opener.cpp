#include "platform/windows/opener.h"

#include <windows.h>

#include <shellapi.h>
#include <shlobj.h>

#include <string>

#include "platform/windows/win32_error.h"
#include "shell/wide_text.h"

namespace qv::windows_shell {
namespace {

// The system's default handler for the file or folder `target`, without the shell's own error
// dialogs.
shell::Status shell_open(const std::wstring& target) {
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
  info.lpVerb = L"open";
  info.lpFile = target.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info)) return shell::error("ShellExecuteExW failed: " + last_error_text());
  return {};
}

// `url` handed to the system's default handler for its scheme, on a worker of the shell:
// ShellExecuteW returns once the handler was started, which can take seconds while a browser
// loads, and the main thread goes on with the talk key and the page meanwhile. The shell's
// handlers may be COM objects, which want an apartment on the calling thread.
shell::Status shell_execute(const std::wstring& url) {
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  const auto code = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (SUCCEEDED(com)) CoUninitialize();
  if (code > 32) return {};
  return shell::error("ShellExecuteW failed with code " + std::to_string(code));
}

shell::Status reveal(const std::filesystem::path& path) {
  PIDLIST_ABSOLUTE item = ILCreateFromPathW(path.c_str());
  if (item == nullptr) return shell::error("no such item: " + shell::to_utf8_lossy(path.wstring()));
  HRESULT result = SHOpenFolderAndSelectItems(item, 0, nullptr, 0);
  ILFree(item);
  if (FAILED(result))
    return shell::error("SHOpenFolderAndSelectItems failed: " + hresult_text(result));
  return {};
}

}  // namespace

void ShellOpener::open_url(const std::string& url, std::function<void(shell::Status)> done) {
  auto started = app_.spawn_blocking(
      [target = shell::to_utf16_lossy(url), done] { done(shell_execute(target)); });
  if (!started) done(shell::error(started.error()));
}

shell::Status ShellOpener::open_path(const std::filesystem::path& path) {
  auto done = app_.ask_main([&] { return shell_open(path.wstring()); });
  if (!done) return shell::error(done.error());
  return *done;
}

shell::Status ShellOpener::reveal_item_in_dir(const std::filesystem::path& path) {
  auto done = app_.ask_main([&] { return reveal(path); });
  if (!done) return shell::error(done.error());
  return *done;
}

}  // namespace qv::windows_shell
