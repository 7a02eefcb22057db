#include "shell/config_folder.h"

#ifdef _WIN32

#include <windows.h>
// The shell's declarations need windows.h's before them.
#include <shlobj.h>

#include "shell/wide_text.h"

namespace qv::shell {

Result<std::filesystem::path> app_config_folder(std::string_view identifier) {
  const auto wide_identifier = to_utf16(identifier);
  if (!wide_identifier || wide_identifier->empty()) {
    return error("the application identifier is not a folder name");
  }
  wchar_t* folder = nullptr;
  const HRESULT result =
      SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &folder);
  if (FAILED(result) || folder == nullptr) {
    CoTaskMemFree(folder);
    return error("the roaming application-data folder could not be resolved: " +
                 windows_error_text(static_cast<unsigned long>(result)));
  }
  std::filesystem::path path(folder);
  CoTaskMemFree(folder);
  return path / *wide_identifier;
}

}  // namespace qv::shell

#endif
