#include "platform/windows/webview2_sdk.h"

namespace qv::windows_shell {

std::string take_co_string(LPWSTR text) {
  if (text == nullptr) return {};
  std::string out = to_utf8(text);
  CoTaskMemFree(text);
  return out;
}

}  // namespace qv::windows_shell
