// Joins text pieces and integers into one string.
#pragma once

#include <concepts>
#include <string>
#include <string_view>

namespace qv::dispatch {

inline void append_piece(std::string& out, std::string_view piece) {
  out += piece;
}
template <std::integral I>
void append_piece(std::string& out, I value) {
  out += std::to_string(value);
}

template <typename... Pieces>
std::string cat(const Pieces&... pieces) {
  std::string out;
  (append_piece(out, pieces), ...);
  return out;
}

}  // namespace qv::dispatch
