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

// Each new socket belongs to the next I/O thread in turn, so a channel's listeners are
// spread over all of them.
void Listener::do_accept() {
  IoThread& thread = *home_.io_threads[home_.next_io_thread++ % home_.io_threads.size()];
  acceptor_.async_accept(
      thread.io, [self = shared_from_this(), &thread](beast::error_code ec, tcp::socket socket) {
        self->on_accept(ec, thread, std::move(socket));
      });
}

void Listener::on_accept(beast::error_code ec, IoThread& thread, tcp::socket socket) {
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
    std::lock_guard lock(home_.connections->mutex);
    admission = home_.connections->table.admit(peer.client, peer.range, nullptr);
  }
  if (!admission.evicted_range.empty()) {
    if (auto line = home_.evictions.note(admission.evicted_range, std::chrono::steady_clock::now()))
      std::cerr << "[dispatch] " << *line << "\n";
  }
  if (admission.refusal != ConnectionTable::Refusal::kNone) {
    ++home_.refused;
    // A few at a time are answered properly (the request read, 503 with Retry-After, a clean
    // close); past that a refusal costs one send that never waits.
    if (home_.refusing->load() < kMaxRefusing) {
      ++*home_.refusing;
      Slot none(nullptr, 0);
      if (home_.tls) {
        start_http_session(home_.http_handles, thread,
                           TlsStream(beast::tcp_stream(std::move(socket)), *home_.tls),
                           std::move(peer), std::move(none), home_.refusing);
      } else {
        start_http_session(home_.http_handles, thread, PlainStream(std::move(socket)),
                           std::move(peer), std::move(none), home_.refusing);
      }
    } else {
      refuse(std::move(socket));
    }
    do_accept();
    return;
  }
  Slot slot(home_.connections, admission.id);
  socket.set_option(tcp::no_delay(true), peer_ec);
  if (home_.tls) {
    start_http_session(home_.http_handles, thread,
                       TlsStream(beast::tcp_stream(std::move(socket)), *home_.tls), std::move(peer),
                       std::move(slot));
  } else {
    start_http_session(home_.http_handles, thread, PlainStream(std::move(socket)), std::move(peer),
                       std::move(slot));
  }
  do_accept();
}

// A refusal costs one send that never waits, and the descriptor is given back at once.
void Listener::refuse(tcp::socket socket) {
  beast::error_code ec;
  if (!home_.tls) {
    socket.non_blocking(true, ec);
    if (!ec) socket.send(asio::buffer(kRefusal), 0, ec);
    socket.shutdown(tcp::socket::shutdown_send, ec);
  }
  socket.close(ec);
}

}  // namespace qv::dispatch
