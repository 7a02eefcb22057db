/*
 * Puts an update's installer on disk and launches it. The path runs through a fresh temporary
 * folder, a full write, a second opening that others may only read alongside, a comparison with
 * the bytes in memory, and the process start with that handle still open. Making the fresh folder
 * also clears away those of earlier updates. Once the folder exists, a failure removes the file
 * and the folder again, and the error text is taken before that cleanup.
 */
#include "platform/windows/installer_start.h"

#include <windows.h>

#include <algorithm>
#include <memory>
#include <random>

#include "platform/windows/win32_error.h"
#include "shell/wide_text.h"

namespace qv::windows_shell {
namespace {

// Runs only for a non-null handle, which is why open_file turns INVALID_HANDLE_VALUE into null: a
// failed open then tests false and is not closed.
struct CloseFile {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using File = std::unique_ptr<void, CloseFile>;

File open_file(const std::filesystem::path& path, DWORD access, DWORD share, DWORD disposition) {
  HANDLE handle = CreateFileW(path.c_str(), access, share, nullptr, disposition,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  return File(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

// Reads the thread's last error, so call it straight after the failing call and before closing or
// deleting anything.
shell::Status failed(const std::string& what, const std::filesystem::path& path) {
  return shell::error("cannot install the update: " + what + " " +
                      shell::to_utf8_lossy(path.wstring()) + ": " + last_error_text());
}

constexpr const wchar_t* kFolderPrefix = L"quenvale-update-";

// The folders of earlier updates, whose installers have run: removed with what they hold. One
// whose installer is still running (or is held by anyone) stays until a later update.
void forget_earlier_updates(const std::filesystem::path& temp) {
  std::error_code ec;
  // Given an error code, a folder that cannot be opened yields no entries instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator(temp, ec)) {
    // A symbolic link is passed over even with the right prefix, since the inner loop would delete
    // files in the folder it points to.
    if (!entry.is_directory(ec) || entry.is_symlink(ec) ||
        !entry.path().filename().wstring().starts_with(kFolderPrefix)) {
      continue;
    }
    for (const auto& file : std::filesystem::directory_iterator(entry.path(), ec)) {
      // Results are ignored here: a file in use stays, and RemoveDirectoryW then fails because it
      // removes empty folders only.
      DeleteFileW(file.path().c_str());
    }
    RemoveDirectoryW(entry.path().c_str());
  }
}

// A folder under the user's temporary folder that did not exist before.
shell::Result<std::filesystem::path> fresh_folder() {
  wchar_t temp[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, temp);
  // On success the length excludes the terminator; a larger value is the buffer size the call
  // would have needed.
  if (n == 0 || n > MAX_PATH) {
    return shell::error("cannot install the update: no temporary folder: " + last_error_text());
  }
  forget_earlier_updates(temp);
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    // The prefix has 16 characters and the two random numbers 8 hex digits each, so 33 with the
    // terminator.
    wchar_t name[40];
    swprintf(name, 40, L"%ls%08x%08x", kFolderPrefix, random(), random());
    std::filesystem::path folder = std::filesystem::path(temp) / name;
    // Creation fails on an existing name, so success itself proves the folder is new. A taken name
    // gets another try, 16 in all, and a different error ends the search at once.
    if (CreateDirectoryW(folder.c_str(), nullptr)) return folder;
    if (GetLastError() != ERROR_ALREADY_EXISTS)
      return shell::error(failed("cannot create", folder).error());
  }
  return shell::error("cannot install the update: no fresh temporary folder");
}

shell::Status write_whole(const std::filesystem::path& path, std::string_view bytes) {
  // CREATE_NEW refuses an existing file, and share mode 0 keeps others from opening it during the
  // write.
  File file = open_file(path, GENERIC_WRITE, 0, CREATE_NEW);
  if (!file) return failed("cannot create", path);
  for (size_t done = 0; done < bytes.size();) {
    DWORD wrote = 0;
    // Chunks of at most 1 MiB fit a DWORD; 2.5 MiB takes three writes when each one completes. A
    // short write just moves `done` less far.
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1 << 20));
    if (!WriteFile(file.get(), bytes.data() + done, chunk, &wrote, nullptr) || wrote == 0) {
      return failed("cannot write", path);
    }
    done += wrote;
  }
  if (!FlushFileBuffers(file.get())) return failed("cannot flush", path);
  return {};
}

// Whether the open file holds exactly `bytes`.
bool holds_exactly(HANDLE file, std::string_view bytes) {
  LARGE_INTEGER size{};
  // Comparing sizes first rejects a longer file that merely begins with the right bytes.
  if (!GetFileSizeEx(file, &size) ||
      static_cast<unsigned long long>(size.QuadPart) != bytes.size()) {
    return false;
  }
  std::string buffer(1 << 16, '\0');
  for (size_t done = 0; done < bytes.size();) {
    DWORD read = 0;
    // An empty read means the file ended early, and counts as a mismatch rather than looping
    // forever.
    if (!ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr) ||
        read == 0 || std::string_view(buffer.data(), read) != bytes.substr(done, read)) {
      return false;
    }
    done += read;
  }
  return true;
}

}  // namespace

shell::Result<std::wstring> install_mode_switch(std::string_view mode) {
  if (mode == "passive") return L"/PASSIVE";
  if (mode == "basicUi") return L"/BASICUI";
  if (mode == "quiet") return L"/S";
  return shell::error("unknown install mode \"" + std::string(mode) +
                      "\" in the configuration (known: passive, basicUi, quiet)");
}

// "1.2.3-beta" passes; "1/2" fails on the slash and "1..2" on the two dots in a row.
shell::Result<std::wstring> installer_file_name(std::string_view version) {
  bool nameable = !version.empty();
  for (char c : version) {
    nameable = nameable && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                            (c >= 'A' && c <= 'Z') || c == '.' || c == '-' || c == '+');
  }
  if (!nameable || version.find("..") != std::string_view::npos) {
    return shell::error("cannot install the update: its version \"" + std::string(version) +
                        "\" cannot name a file");
  }
  return L"Quenvale-Radio-" + shell::to_utf16_lossy(version) + L"-x64-setup.exe";
}

shell::Status start_installer(std::string_view package, const std::wstring& file_name,
                              const std::wstring& mode_switch,
                              const std::filesystem::path& install_folder) {
  auto folder = fresh_folder();
  if (!folder) return shell::error(folder.error());
  std::filesystem::path installer = *folder / file_name;
  // The file goes first, because a folder must be empty to be removed.
  auto forget = [&] {
    DeleteFileW(installer.c_str());
    RemoveDirectoryW(folder->c_str());
  };
  if (auto written = write_whole(installer, package); !written) {
    forget();
    return written;
  }
  // Held until the installer runs: nobody can change the file once it is confirmed.
  File held = open_file(installer, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  if (!held) {
    auto status = failed("cannot open", installer);
    forget();
    return status;
  }
  if (!holds_exactly(held.get(), package)) {
    // The handle does not share deletion, so DeleteFileW would fail while it is open.
    held.reset();
    forget();
    return shell::error("cannot install the update: " + shell::to_utf8_lossy(installer.wstring()) +
                        " does not hold the verified package");
  }
  // NSIS takes /D= last and whole, spaces included, without quotes.
  std::wstring command =
      L"\"" + installer.wstring() + L"\" " + mode_switch + L" /RUN /D=" + install_folder.wstring();
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started{};
  // CreateProcessW may write into the command line, hence the mutable data(). The first argument
  // names the program outright, so it is not searched for in the command line.
  if (!CreateProcessW(installer.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      folder->c_str(), &startup, &started)) {
    auto status = failed("cannot start", installer);
    held.reset();
    forget();
    return status;
  }
  // Closing these handles does not end the installer. Its file and folder stay behind for
  // forget_earlier_updates to remove during a later update.
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  return {};
}

}  // namespace qv::windows_shell
