/*
 * Both public functions differ only in the known folder they ask Windows for; one helper checks
 * the identifier, resolves the folder and joins the two.
 */
#include "shell/config_folder.h"

#ifdef _WIN32

#include <windows.h>
// The shell's declarations need windows.h's before them.
#include <shlobj.h>

#include <string>

#include "shell/wide_text.h"

namespace qv::shell {
namespace {

// The known folder joined with the identifier; `what` names the folder in the error.
Result<std::filesystem::path> known_folder_joined(REFKNOWNFOLDERID known, std::string_view what,
                                                  std::string_view identifier) {
  const auto wide_identifier = to_utf16(identifier);
  // An empty identifier would name the application-data folder itself, which other programs share,
  // so it is refused along with text that cannot be converted.
  if (!wide_identifier || wide_identifier->empty()) {
    return error("the application identifier is not a folder name");
  }
  wchar_t* folder = nullptr;
  const HRESULT result = SHGetKnownFolderPath(known, KF_FLAG_DEFAULT, nullptr, &folder);
  if (FAILED(result) || folder == nullptr) {
    // Windows wants this buffer released even when the call fails; freeing a null pointer does
    // nothing.
    CoTaskMemFree(folder);
    return error("the " + std::string(what) + " application-data folder could not be resolved: " +
                 windows_error_text(static_cast<unsigned long>(result)));
  }
  // The path takes its own copy of the text, so the buffer can be freed right after.
  std::filesystem::path path(folder);
  CoTaskMemFree(folder);
  return path / *wide_identifier;
}

}  // namespace

Result<std::filesystem::path> app_config_folder(std::string_view identifier) {
  return known_folder_joined(FOLDERID_RoamingAppData, "roaming", identifier);
}

Result<std::filesystem::path> app_local_folder(std::string_view identifier) {
  return known_folder_joined(FOLDERID_LocalAppData, "local", identifier);
}

}  // namespace qv::shell

#endif
