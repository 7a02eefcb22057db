/*
 * Reads the steady and the wall clock together, recognises loopback peers and writes socket errors
 * to stderr.
 */
#include "net/common.h"

#include <chrono>
#include <iostream>

namespace qv::dispatch {

Now clock_now() {
  auto wall = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch());
  return {std::chrono::steady_clock::now(), wall.count()};
}

bool is_loopback(const asio::ip::address& address) {
  if (address.is_loopback()) return true;
  // An IPv4 peer on an IPv6 socket shows up as a mapped address, which the test above misses.
  return address.is_v6() && address.to_v6().is_v4_mapped() && address.to_v6().to_v4().is_loopback();
}

void log_error(std::string_view what, const beast::error_code& ec) {
  std::cerr << "[dispatch] " << what << ": " << ec.message() << "\n";
}

}  // namespace qv::dispatch
