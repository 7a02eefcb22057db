/*
 * Opens links and files and reveals items in Explorer, running each shell call as a job handed to
 * app_.ask_main. Two failures are kept apart: the job not being run, and the job's own status,
 * which is returned as it stands. The jobs capture their arguments by reference, so they must
 * finish before ask_main returns.
 */
#include "platform/windows/opener_shell.h"

#include <windows.h>

#include <shellapi.h>
#include <shlobj.h>

#include "platform/windows/win32_error.h"
#include "shell/wide_text.h"

namespace qv::windows_shell {
namespace {

// The system's default handler for `target`, without the shell's own error dialogs.
shell::Status shell_open(const std::wstring& target) {
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  // SEE_MASK_NOASYNC makes the call complete its work before returning.
  info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
  info.lpVerb = L"open";
  info.lpFile = target.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info)) return shell::error("ShellExecuteExW failed: " + last_error_text());
  return {};
}

shell::Status reveal(const std::filesystem::path& path) {
  PIDLIST_ABSOLUTE item = ILCreateFromPathW(path.c_str());
  if (item == nullptr) return shell::error("no such item: " + shell::to_utf8_lossy(path.wstring()));
  // With no child items listed, the item itself is selected in its parent folder.
  HRESULT result = SHOpenFolderAndSelectItems(item, 0, nullptr, 0);
  // Freed before the result is looked at, so both outcomes release the list.
  ILFree(item);
  if (FAILED(result))
    return shell::error("SHOpenFolderAndSelectItems failed: " + hresult_text(result));
  return {};
}

}  // namespace

shell::Status ShellOpener::open_url(const std::string& url) {
  std::wstring target = shell::to_utf16_lossy(url);
  auto done = app_.ask_main([&] { return shell_open(target); });
  if (!done) return shell::error(done.error());
  return *done;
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
