// Result types shared by every host operation: a value or the error's text.
#pragma once

#include <expected>
#include <string>

namespace qv::shell {

template <class T>
using Result = std::expected<T, std::string>;

// Success or the error's text.
using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> error(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

}  // namespace qv::shell
