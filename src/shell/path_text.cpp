/*
 * Converts in two passes on Windows, one to measure and one to fill, and elsewhere returns the
 * path's own narrow text.
 */
#include "shell/path_text.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace qv::shell {

std::string path_text(const std::filesystem::path& path) {
#ifdef _WIN32
  // Without WC_ERR_INVALID_CHARS the conversion puts U+FFFD for an unpaired surrogate.
  const std::wstring& wide = path.native();
  // WideCharToMultiByte fails on a length of 0, so an empty path returns here.
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<size_t>(length > 0 ? length : 0), '\0');
  if (length > 0) {
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, text.data(), length, nullptr, nullptr);
  }
  return text;
#else
  return path.string();
#endif
}

}  // namespace qv::shell
