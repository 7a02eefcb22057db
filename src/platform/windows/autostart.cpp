/*
 * Switches the start at login through two registry values of the same name: the command under Run
 * and Explorer's record of whether the entry is switched off. The entry counts as enabled when the
 * first exists and the second does not veto it. Enabling writes the first and removes the second,
 * while disabling removes the first alone. Nothing is cached, so changes made elsewhere show at
 * the next query.
 */
#include "platform/windows/autostart.h"

#include <windows.h>

#include <vector>

#include "platform/windows/executable.h"
#include "platform/windows/win32_error.h"
#include "shell/wide_text.h"

namespace qv::windows_shell {
namespace {

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kApprovedKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

std::string registry_error(const char* what, LSTATUS status) {
  return std::string(what) + " failed: " + win32_error_text(static_cast<uint32_t>(status));
}

}  // namespace

RunKeyAutostart::RunKeyAutostart(std::string value_name)
    : value_name_(shell::to_utf16_lossy(value_name)) {}

shell::Result<bool> RunKeyAutostart::is_enabled() {
  // Without a buffer this checks only that a string value exists; its path is not compared with
  // the running executable.
  LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, kRunKey, value_name_.c_str(), RRF_RT_REG_SZ,
                                nullptr, nullptr, nullptr);
  if (status == ERROR_FILE_NOT_FOUND) return false;
  if (status != ERROR_SUCCESS) return shell::error(registry_error("RegGetValueW", status));
  // Explorer's record: an odd first byte marks an entry switched off.
  BYTE approved[12] = {};
  DWORD size = sizeof(approved);
  status = RegGetValueW(HKEY_CURRENT_USER, kApprovedKey, value_name_.c_str(), RRF_RT_REG_BINARY,
                        nullptr, approved, &size);
  // A first byte of 3 gives 3 & 1 = 1, switched off; 2 gives 0, enabled. A record that is absent
  // or cannot be read also counts as enabled.
  if (status == ERROR_SUCCESS && size > 0 && (approved[0] & 1) != 0) return false;
  return true;
}

shell::Status RunKeyAutostart::enable() {
  auto exe = executable_path();
  if (!exe) return shell::error(exe.error());
  // The quotes keep a path with spaces together as one program name.
  std::wstring command = L"\"" + exe->wstring() + L"\"";
  // The size is in bytes and includes the terminating null: a command of 10 characters is (10 + 1)
  // * 2 = 22 bytes.
  LSTATUS status =
      RegSetKeyValueW(HKEY_CURRENT_USER, kRunKey, value_name_.c_str(), REG_SZ, command.c_str(),
                      static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
  if (status != ERROR_SUCCESS) return shell::error(registry_error("RegSetKeyValueW", status));
  status = RegDeleteKeyValueW(HKEY_CURRENT_USER, kApprovedKey, value_name_.c_str());
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
    return shell::error(registry_error("RegDeleteKeyValueW", status));
  }
  return {};
}

shell::Status RunKeyAutostart::disable() {
  LSTATUS status = RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, value_name_.c_str());
  // A value that is already gone is a success, so disabling twice does no harm.
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
    return shell::error(registry_error("RegDeleteKeyValueW", status));
  }
  return {};
}

}  // namespace qv::windows_shell
