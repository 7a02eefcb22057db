#include "net/http_session.h"

#include <boost/beast/http.hpp>
#include <iostream>
#include <memory>
#include <string>

#include "core/url.h"

namespace qv::dispatch {
namespace {

// A connection that has not signed in gets this long for its TLS handshake, and for each
// request (keep-alive idling included).
constexpr auto kRequestTimeout = std::chrono::seconds(10);
constexpr auto kWriteTimeout = std::chrono::seconds(30);
constexpr auto kDrainTimeout = std::chrono::seconds(2);
constexpr std::size_t kMaxBodyBytes = 16 * 1024;
constexpr std::size_t kMaxHeaderBytes = 8 * 1024;
constexpr auto kRefusalTimeout = std::chrono::seconds(2);

// One HTTP connection, on its I/O thread: requests one at a time, each answered before the
// next is read; an upgrade to a WebSocket hands the stream over to a WsSession. What needs the
// shared state is answered on the home thread and the answer posted back. Until the upgrade it
// has not proven who it is, and gets short deadlines.
template <class Stream>
class HttpSession : public std::enable_shared_from_this<HttpSession<Stream>> {
 public:
  HttpSession(const HttpHandles& home, IoThread& thread, Stream&& stream, Peer peer, Slot&& slot,
              std::shared_ptr<std::atomic<std::size_t>> refusing)
      : home_(home),
        thread_(thread),
        stream_(std::move(stream)),
        peer_(std::move(peer)),
        slot_(std::move(slot)),
        refusing_(std::move(refusing)),
        downloads_(home.downloads) {}
  ~HttpSession() {
    if (refusing_) --*refusing_;
    if (downloading_) downloads_->give(peer_.client);
  }

  void run() {
    if (!close_when_ended(slot_, *this, thread_.io)) return;  // gone before it started
    if constexpr (std::is_same_v<Stream, TlsStream>) {
      beast::get_lowest_layer(stream_).expires_after(request_timeout());
      stream_.async_handshake(ssl::stream_base::server,
                              [self = this->shared_from_this()](beast::error_code ec) {
                                if (!ec) self->do_read();
                              });
    } else {
      do_read();
    }
  }

  // On the I/O thread.
  void close_socket() {
    beast::error_code ec;
    beast::get_lowest_layer(stream_).socket().close(ec);
  }

 private:
  void do_read() {
    parser_.emplace();
    parser_->body_limit(kMaxBodyBytes);
    parser_->header_limit(kMaxHeaderBytes);
    beast::get_lowest_layer(stream_).expires_after(request_timeout());
    http::async_read(stream_, buffer_, *parser_,
                     [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                       self->on_read(ec);
                     });
  }

  void on_read(beast::error_code ec) {
    if (ec == http::error::end_of_stream) {
      shutdown();
      return;
    }
    if (ec == http::error::header_limit || ec == http::error::body_limit) {
      refuse_oversized(ec == http::error::header_limit
                           ? http::status::request_header_fields_too_large
                           : http::status::payload_too_large);
      return;
    }
    if (ec) return;
    Request req = parser_->release();
    if (refusing_) {
      refuse_busy(req);
      return;
    }
    if (websocket::is_upgrade(req)) {
      upgrade(std::move(req));
      return;
    }
    if (auto answer = home_.api.answer_alone(req)) {
      respond(std::move(*answer));
      return;
    }
    asio::post(home_.io, [self = this->shared_from_this(), req = std::move(req)] {
      self->home_.api.handle(req, self->peer_, std::chrono::steady_clock::now(),
                             [self](Answer answer) { self->answer_later(std::move(answer)); });
    });
  }

  // From the home thread.
  void answer_later(Answer answer) {
    asio::post(thread_.io, [self = this->shared_from_this(), answer = std::move(answer)]() mutable {
      self->respond(std::move(answer));
    });
  }

  // The rest of the request is not read: the answer goes out, then what the client still
  // sends is read and dropped for a moment, so that closing does not reset the connection
  // before the client has read the answer.
  void refuse_oversized(http::status status) {
    Response res{status, 11};
    res.set(http::field::server, "quenvale-dispatch");
    res.set(http::field::content_type, "text/plain");
    res.keep_alive(false);
    res.body() = std::string(http::obsolete_reason(status)) + "\n";
    res.prepare_payload();
    drain_ = true;
    respond(std::move(res));
  }

  // A refused connection waits less for its request.
  std::chrono::seconds request_timeout() const {
    return refusing_ ? kRefusalTimeout : kRequestTimeout;
  }

  // The server is full: the request was read, the answer says when to come back, and the
  // connection closes without a reset.
  void refuse_busy(const Request& req) {
    Response res{http::status::service_unavailable, req.version()};
    res.set(http::field::server, "quenvale-dispatch");
    res.set(http::field::content_type, "text/plain");
    res.set(http::field::retry_after, "10");
    res.keep_alive(false);
    res.body() = "busy\n";
    res.prepare_payload();
    drain_ = true;
    respond(std::move(res));
  }

  void upgrade(Request req) {
    std::string_view target(req.target().data(), req.target().size());
    std::string_view path = target_path(target);
    if (path == "/radio/ws") {
      auto token = query_param(target, "token");
      if (!token || token->empty()) {
        hand_over(std::move(req), WsKind::kRadio, std::nullopt);
        return;
      }
      // The token is checked on the reading connection's thread, which never waits behind the
      // store's writes; the answer comes back by the home thread.
      auto request = std::make_shared<Request>(std::move(req));
      asio::post(home_.io, [self = this->shared_from_this(), request, token = *token] {
        // A token the index knows, of a community whose channels are loaded, is let in
        // without a read.
        if (auto known = self->home_.tokens.find(token);
            known && self->home_.channels.contains(known->community.id)) {
          asio::post(self->thread_.io, [self, request, identity = std::move(*known)]() mutable {
            self->hand_over(std::move(*request), WsKind::kRadio, std::move(identity));
          });
          return;
        }
        auto job = [token](Store& store) { return load_profile(store, token); };
        auto done = [self, request, token](Result<std::optional<Profile>> found) {
          if (!found) {
            std::cerr << "[dispatch] " << found.error() << "\n";
            self->status_later(request, http::status::service_unavailable);
            return;
          }
          std::optional<Identity> identity;
          if (*found) {
            self->home_.tokens.learn(token, (*found)->identity);
            self->home_.channels.learn((*found)->identity.community.id,
                                       std::move((*found)->channels));
            identity = std::move((*found)->identity);
          }
          asio::post(self->thread_.io, [self, request, identity = std::move(identity)]() mutable {
            self->hand_over(std::move(*request), WsKind::kRadio, std::move(identity));
          });
        };
        if (!self->home_.reads.run(std::move(job), std::move(done)))
          self->status_later(request, http::status::service_unavailable);
      });
      return;
    }
    if (path == "/dispatch/ws") {
      hand_over(std::move(req), WsKind::kDispatch, std::nullopt);
      return;
    }
    respond_status(req, http::status::not_found);
  }

  // From the home thread.
  void status_later(std::shared_ptr<Request> request, http::status status) {
    asio::post(thread_.io, [self = this->shared_from_this(), request, status] {
      self->respond_status(*request, status);
    });
  }

  void hand_over(Request req, WsKind kind, std::optional<Identity> identity) {
    if (!beast::get_lowest_layer(stream_).socket().is_open()) return;  // ended meanwhile
    start_ws_session(home_.ws, thread_, std::move(stream_), kind, std::move(peer_),
                     std::move(slot_), std::move(req), std::move(identity));
  }

  void respond_status(const Request& req, http::status status) {
    Response res{status, req.version()};
    res.set(http::field::content_type, "text/plain");
    res.keep_alive(false);
    res.body() = std::string(http::obsolete_reason(status)) + "\n";
    res.prepare_payload();
    respond(std::move(res));
  }

  void respond(Answer answer) {
    if (std::holds_alternative<FileResponse>(answer) && !downloading_) {
      // An unread download holds its socket's send buffer: only so many run at once.
      if (!downloads_->take(peer_.client)) {
        Response busy{http::status::service_unavailable,
                      std::visit([](auto& r) { return r.version(); }, answer)};
        busy.set(http::field::server, "quenvale-dispatch");
        busy.set(http::field::content_type, "text/plain");
        busy.set(http::field::retry_after, "5");
        busy.keep_alive(std::visit([](auto& r) { return r.keep_alive(); }, answer));
        busy.body() = "busy\n";
        busy.prepare_payload();
        answer = std::move(busy);
      } else {
        downloading_ = true;
        beast::error_code ec;
        beast::get_lowest_layer(stream_).socket().set_option(
            asio::socket_base::send_buffer_size(downloads_->caps().send_buffer), ec);
      }
    }
    answer_.emplace(std::move(answer));
    // A slow reader gets longer to take a file than a silent client gets to send a request.
    beast::get_lowest_layer(stream_).expires_after(kWriteTimeout);
    std::visit(
        [this](auto& res) {
          keep_alive_ = res.keep_alive();
          http::async_write(stream_, res,
                            [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                              self->on_write(ec);
                            });
        },
        *answer_);
  }

  void on_write(beast::error_code ec) {
    answer_.reset();
    if (downloading_) {
      downloading_ = false;
      downloads_->give(peer_.client);
    }
    if (ec) return;
    if (keep_alive_) {
      do_read();
    } else {
      shutdown();
    }
  }

  void shutdown() {
    if constexpr (std::is_same_v<Stream, TlsStream>) {
      beast::get_lowest_layer(stream_).expires_after(kRequestTimeout);
      stream_.async_shutdown([self = this->shared_from_this()](beast::error_code) {});
    } else {
      beast::error_code ec;
      stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
      if (drain_) {
        beast::get_lowest_layer(stream_).expires_after(kDrainTimeout);
        drain();
      }
    }
  }

  void drain() {
    buffer_.clear();
    stream_.async_read_some(buffer_.prepare(16 * 1024),
                            [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                              if (!ec) self->drain();
                            });
  }

  const HttpHandles& home_;
  IoThread& thread_;
  Stream stream_;
  Peer peer_;  // read by the home thread too, never changed until the hand-over
  Slot slot_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::optional<Answer> answer_;
  bool keep_alive_ = false;
  bool drain_ = false;
  std::shared_ptr<std::atomic<std::size_t>> refusing_;
  std::shared_ptr<Downloads> downloads_;
  bool downloading_ = false;  // a file is being written, counted in downloads_
};

}  // namespace

void start_http_session(const HttpHandles& home, IoThread& thread, PlainStream&& stream, Peer peer,
                        Slot&& slot, std::shared_ptr<std::atomic<std::size_t>> refusing) {
  auto session = std::make_shared<HttpSession<PlainStream>>(
      home, thread, std::move(stream), std::move(peer), std::move(slot), std::move(refusing));
  asio::post(thread.io, [session] { session->run(); });
}

void start_http_session(const HttpHandles& home, IoThread& thread, TlsStream&& stream, Peer peer,
                        Slot&& slot, std::shared_ptr<std::atomic<std::size_t>> refusing) {
  auto session = std::make_shared<HttpSession<TlsStream>>(
      home, thread, std::move(stream), std::move(peer), std::move(slot), std::move(refusing));
  asio::post(thread.io, [session] { session->run(); });
}

}  // namespace qv::dispatch
