/*
 * Unwraps a mapped address first, then cuts prefixes by zeroing the low bytes: one of four for a
 * /24, eight of sixteen for a /64.
 */
#include "core/address.h"

namespace qv::dispatch {

Peer peer_of(const boost::asio::ip::address& given) {
  boost::asio::ip::address address = given;
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    address = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
  if (address.is_v4()) {
    auto bytes = address.to_v4().to_bytes();
    bytes[3] = 0;
    return {address.to_string(), address.to_string(),
            boost::asio::ip::address_v4(bytes).to_string() + "/24"};
  }
  auto bytes = address.to_v6().to_bytes();
  for (std::size_t i = 8; i < bytes.size(); ++i) bytes[i] = 0;
  // Rebuilding from the bytes also drops a scope id, which address still shows.
  std::string prefix = boost::asio::ip::address_v6(bytes).to_string() + "/64";
  return {address.to_string(), prefix, prefix};
}

}  // namespace qv::dispatch
