#include "net/listener.h"

#include <iostream>
#include <string_view>

#include "core/address.h"
#include "net/http_session.h"

namespace qv::dispatch {
namespace {

// What a connection refused at once gets on plain HTTP; TLS ones are just closed.
constexpr std::string_view kRefusal =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n"
    "Retry-After: 10\r\nConnection: close\r\n\r\nbusy\n";
// Refused connections answered at once with their request read.
constexpr std::size_t kMaxRefusing = 32;

}  // namespace

// Each new socket belongs to the next net thread in turn, so a channel's listeners are
// spread over all of them.
void Listener::do_accept() {
  NetThread& net = *app_.nets[app_.next_net++ % app_.nets.size()];
  acceptor_.async_accept(
      net.io, [self = shared_from_this(), &net](beast::error_code ec, tcp::socket socket) {
        self->on_accept(ec, net, std::move(socket));
      });
}

void Listener::on_accept(beast::error_code ec, NetThread& net, tcp::socket socket) {
  if (ec) {
    if (ec == asio::error::operation_aborted) return;
    // Out of descriptors and the like: wait a little instead of spinning.
    log_error("accept", ec);
    retry_timer_.expires_after(std::chrono::milliseconds(200));
    retry_timer_.async_wait([self = shared_from_this()](beast::error_code) { self->do_accept(); });
    return;
  }
  beast::error_code peer_ec;
  auto endpoint = socket.remote_endpoint(peer_ec);
  if (peer_ec) {
    do_accept();
    return;  // gone already
  }
  Peer peer = peer_of(endpoint.address());
  ConnectionTable::Admission admission;
  {
    std::lock_guard lock(app_.connections->mutex);
    admission = app_.connections->table.admit(peer.client, peer.range, nullptr);
  }
  if (!admission.evicted_range.empty()) {
    if (auto line = app_.evictions.note(admission.evicted_range, std::chrono::steady_clock::now()))
      std::cerr << "[dispatch] " << *line << "\n";
  }
  if (admission.refusal != ConnectionTable::Refusal::kNone) {
    ++app_.refused;
    // A few at a time are answered properly (the request read, 503 with Retry-After, a clean
    // close); past that a refusal costs one send that never waits.
    if (app_.refusing->load() < kMaxRefusing) {
      ++*app_.refusing;
      Slot none(nullptr, 0);
      if (app_.tls) {
        start_http_session(app_, net, TlsStream(beast::tcp_stream(std::move(socket)), *app_.tls),
                           std::move(peer), std::move(none), app_.refusing);
      } else {
        start_http_session(app_, net, PlainStream(std::move(socket)), std::move(peer),
                           std::move(none), app_.refusing);
      }
    } else {
      refuse(std::move(socket));
    }
    do_accept();
    return;
  }
  Slot slot(app_.connections, admission.id);
  socket.set_option(tcp::no_delay(true), peer_ec);
  if (app_.tls) {
    start_http_session(app_, net, TlsStream(beast::tcp_stream(std::move(socket)), *app_.tls),
                       std::move(peer), std::move(slot));
  } else {
    start_http_session(app_, net, PlainStream(std::move(socket)), std::move(peer), std::move(slot));
  }
  do_accept();
}

// A refusal costs one send that never waits, and the descriptor is given back at once.
void Listener::refuse(tcp::socket socket) {
  beast::error_code ec;
  if (!app_.tls) {
    socket.non_blocking(true, ec);
    if (!ec) socket.send(asio::buffer(kRefusal), 0, ec);
    socket.shutdown(tcp::socket::shutdown_send, ec);
  }
  socket.close(ec);
}

}  // namespace qv::dispatch
