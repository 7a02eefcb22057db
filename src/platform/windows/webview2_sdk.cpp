/*
 * Copies an SDK string to UTF-8 before freeing it; the caller's pointer is dead afterwards.
 */
#include "platform/windows/webview2_sdk.h"

namespace qv::windows_shell {

std::string take_co_string(LPWSTR text) {
  if (text == nullptr) return {};
  std::string out = shell::to_utf8_lossy(text);
  CoTaskMemFree(text);
  return out;
}

}  // namespace qv::windows_shell
