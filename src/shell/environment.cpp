/*
 * Reads and writes environment variables behind one pair of functions with an implementation per
 * platform. The Windows pair converts names and values between UTF-8 and UTF-16, while the other
 * passes bytes through unchanged.
 */
#include "shell/environment.h"

#ifdef _WIN32
#include <windows.h>

#include "shell/wide_text.h"
#else
#include <cerrno>
#include <cstdlib>
#include <cstring>
#endif

namespace qv::shell {

#ifdef _WIN32

std::optional<std::string> environment_variable(std::string_view name) {
  const auto wide_name = to_utf16(name);
  if (!wide_name) return std::nullopt;
  std::wstring value(64, L'\0');
  while (true) {
    // A length of zero can mean an empty value or a failure. Clearing the error first keeps a
    // stale "not found" code from hiding an empty value.
    SetLastError(ERROR_SUCCESS);
    const DWORD length =
        GetEnvironmentVariableW(wide_name->c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      // Set but empty, or not set at all.
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    // On success the length leaves out the terminating zero; otherwise it is the size needed
    // including it. A value of 64 characters first returns 65, and the second round returns 64,
    // which fits.
    if (length < value.size()) {
      value.resize(length);
      return to_utf8(value);
    }
    value.resize(length);  // the size it needs, with its terminating zero
  }
}

Status set_environment_variable(std::string_view name, std::string_view value) {
  const auto wide_name = to_utf16(name);
  const auto wide_value = to_utf16(value);
  if (!wide_name || !wide_value) return error("the name or the value is not valid UTF-8");
  if (!SetEnvironmentVariableW(wide_name->c_str(), wide_value->c_str())) {
    return error(windows_error_text(GetLastError()));
  }
  return {};
}

#else

std::optional<std::string> environment_variable(std::string_view name) {
  // A string_view need not end in a zero, so the name is copied into a string for the C call.
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

Status set_environment_variable(std::string_view name, std::string_view value) {
  // The final 1 makes setenv replace a value that already exists.
  if (setenv(std::string(name).c_str(), std::string(value).c_str(), 1) != 0) {
    return error(std::strerror(errno));
  }
  return {};
}

#endif

}  // namespace qv::shell
