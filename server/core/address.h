// Client addresses as the server's limits count them: one IPv4 address or one IPv6 /64 is
// one client (a host gets a whole /64), and an IPv4 /24 or an IPv6 /64 is one range. An
// IPv4-mapped IPv6 address counts as the IPv4 address it carries.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <string>

namespace qv::dispatch {

struct Peer {
  std::string address;  // the exact address, for the log
  std::string client;   // IPv4 address or IPv6 /64
  std::string range;    // IPv4 /24 or IPv6 /64
};

Peer peer_of(const boost::asio::ip::address& address);

}  // namespace qv::dispatch
