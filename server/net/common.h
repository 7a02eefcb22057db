// What the socket side's files share: the names of the libraries' namespaces, the two stream
// types a connection runs on, the clock the radio state reads, and the log line for a socket
// error.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <string_view>

#include "core/outlet.h"

namespace qv::dispatch {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

Now clock_now();

bool is_loopback(const asio::ip::address& address);

void log_error(std::string_view what, const beast::error_code& ec);

}  // namespace qv::dispatch
