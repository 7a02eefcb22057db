#include "net/server.h"

#include <pthread.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <deque>
#include <iostream>
#include <map>
#include <memory>

#include "core/api.h"
#include "core/hub.h"
#include "core/pairing.h"
#include "core/protocol.h"
#include "core/url.h"

namespace qv::dispatch {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

constexpr auto kRequestTimeout = std::chrono::seconds(30);
constexpr std::size_t kMaxBodyBytes = 16 * 1024;
constexpr std::size_t kMaxHeaderBytes = 8 * 1024;
constexpr std::size_t kMaxQueued = 256;      // messages waiting for one connection
constexpr std::size_t kMaxQueuedAudio = 24;  // above this, audio frames are dropped
constexpr auto kAuthTimeout = std::chrono::seconds(5);
constexpr auto kTickInterval = std::chrono::milliseconds(100);
constexpr auto kWatchInterval = std::chrono::milliseconds(500);
constexpr auto kSweepInterval = std::chrono::seconds(60);

Now clock_now() {
  auto wall = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch());
  return {std::chrono::steady_clock::now(), wall.count()};
}

bool is_loopback(const asio::ip::address& address) {
  if (address.is_loopback()) return true;
  return address.is_v6() && address.to_v6().is_v4_mapped() && address.to_v6().to_v4().is_loopback();
}

void log_error(std::string_view what, const beast::error_code& ec) {
  std::cerr << "[dispatch] " << what << ": " << ec.message() << "\n";
}

// Writes what the hub must keep across a restart to the store.
struct StoreKeeper : Keeper {
  explicit StoreKeeper(Store& s) : store(s) {}
  void keep_mute(const MuteRecord& mute) override { check(store.save_mute(mute)); }
  void drop_mute(int64_t community_id, const std::string& callsign) override {
    check(store.drop_mute(community_id, callsign));
  }
  void keep_emergency(const EmergencyRecord& emergency) override {
    check(store.save_emergency(emergency));
  }
  void drop_emergency(int64_t device_id) override { check(store.drop_emergency(device_id)); }
  static void check(const Result<void>& result) {
    if (!result) std::cerr << "[dispatch] " << result.error() << "\n";
  }
  Store& store;
};

struct App {
  App(asio::io_context& io_context, Store&& s, const ServeOptions& options)
      : io(io_context),
        store(std::move(s)),
        keeper(store),
        pairing(options.code_lifetime, 10000),
        hub(
            HubConfig{options.ping_interval, std::chrono::milliseconds(1000), options.max_talk},
            [this](int64_t community) { return store.channels(community); }, &keeper),
        api(store, pairing, limits, options.web_root),
        tick_timer(io),
        watch_timer(io),
        sweep_timer(io) {
    if (options.approve_limit)
      limits.approve = RateLimit(*options.approve_limit, *options.approve_limit);
  }

  asio::io_context& io;
  Store store;
  StoreKeeper keeper;
  Pairing pairing;
  RateLimits limits;
  Hub hub;
  Api api;
  std::optional<ssl::context> tls;
  asio::steady_timer tick_timer;
  asio::steady_timer watch_timer;
  asio::steady_timer sweep_timer;
  int64_t data_version = 0;
  std::map<int64_t, int64_t> channel_revs;  // community id to its channel revision

  void start_timers() {
    auto mutes = store.mutes();
    auto emergencies = store.emergencies();
    if (!mutes || !emergencies)
      std::cerr << "[dispatch] " << (mutes ? emergencies.error() : mutes.error()) << "\n";
    else
      hub.restore(*mutes, *emergencies);
    if (auto v = store.data_version()) data_version = *v;
    if (auto all = store.communities()) {
      for (const auto& c : *all) channel_revs[c.id] = c.channels_rev;
    }
    tick();
    watch();
    sweep();
  }

  void tick() {
    hub.tick(clock_now());
    tick_timer.expires_after(kTickInterval);
    tick_timer.async_wait([this](beast::error_code ec) {
      if (!ec) tick();
    });
  }

  // Picks up what the admin command changed: revoked devices and channel lists.
  void watch() {
    auto version = store.data_version();
    if (version && *version != data_version) {
      data_version = *version;
      Now now = clock_now();
      auto revoked = store.revoked_among(hub.devices_in_use());
      if (!revoked) {
        std::cerr << "[dispatch] " << revoked.error() << "\n";
      } else if (!revoked->empty()) {
        hub.revoke(*revoked, now);
      }
      if (auto all = store.communities()) {
        auto live = hub.connected_communities();
        for (const auto& c : *all) {
          // A community first seen now may have changed since its radios connected.
          auto [it, fresh] = channel_revs.try_emplace(c.id, c.channels_rev);
          bool changed = fresh ? std::find(live.begin(), live.end(), c.id) != live.end()
                               : it->second != c.channels_rev;
          it->second = c.channels_rev;
          if (changed) hub.channels_changed(c.id, c.channels_rev, now);
        }
      }
    }
    watch_timer.expires_after(kWatchInterval);
    watch_timer.async_wait([this](beast::error_code ec) {
      if (!ec) watch();
    });
  }

  void sweep() {
    auto now = std::chrono::steady_clock::now();
    pairing.sweep(now);
    limits.sweep(now);
    sweep_timer.expires_after(kSweepInterval);
    sweep_timer.async_wait([this](beast::error_code ec) {
      if (!ec) sweep();
    });
  }
};

// One WebSocket connection: a radio (authenticated by its token before the upgrade) or a
// dispatcher (authenticated by its first message). Outbound messages wait in a bounded
// queue; a listener that falls behind loses audio first and is closed when even its control
// messages pile up.
template <class Stream>
class WsSession : public Outlet, public std::enable_shared_from_this<WsSession<Stream>> {
 public:
  enum class Kind { kRadio, kDispatch };

  WsSession(App& app, Stream&& stream, Kind kind, std::string remote)
      : app_(app),
        ws_(std::move(stream)),
        kind_(kind),
        remote_(std::move(remote)),
        auth_timer_(app.io) {}

  void run(Request req, std::optional<Identity> identity) {
    beast::get_lowest_layer(ws_).expires_never();
    websocket::stream_base::timeout timeouts{std::chrono::seconds(30), std::chrono::seconds(30),
                                             true};
    ws_.set_option(timeouts);
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(http::field::server, "quenvale-dispatch"); }));
    ws_.read_message_max(kMaxMessageBytes);
    ws_.auto_fragment(false);
    ws_.async_accept(req, [self = this->shared_from_this(), identity = std::move(identity)](
                              beast::error_code ec) { self->on_accept(ec, identity); });
  }

  void send_text(Payload text) override { enqueue(std::move(text), false); }

  void send_audio(Payload frame) override {
    if (closing_) return;
    if (queue_.size() >= kMaxQueuedAudio) return;  // a slow listener loses audio
    enqueue(std::move(frame), true);
  }

  void close(uint16_t code) override {
    if (closing_) return;
    closing_ = true;
    close_code_ = code;
    // What has not started to go out is dropped; the close follows the write in flight.
    if (writing_) {
      queue_.erase(queue_.begin() + 1, queue_.end());
    } else {
      queue_.clear();
      do_close();
    }
  }

 private:
  void on_accept(beast::error_code ec, const std::optional<Identity>& identity) {
    if (ec) return;
    if (kind_ == Kind::kRadio) {
      if (!identity) {
        close(kCloseUnauthorized);
      } else {
        id_ = app_.hub.join_radio(this, *identity, clock_now());
        joined_ = true;
      }
    } else {
      auth_timer_.expires_after(kAuthTimeout);
      auth_timer_.async_wait([weak = this->weak_from_this()](beast::error_code ec) {
        auto self = weak.lock();
        if (!ec && self && !self->joined_) self->close(kCloseUnauthorized);
      });
    }
    do_read();
  }

  void do_read() {
    ws_.async_read(buffer_, [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
      self->on_read(ec);
    });
  }

  void on_read(beast::error_code ec) {
    if (ec) {
      finish();
      return;
    }
    std::string_view data(static_cast<const char*>(buffer_.data().data()), buffer_.size());
    if (!closing_) {
      if (ws_.got_text()) {
        on_text(data);
      } else if (joined_) {
        app_.hub.on_binary(id_, data, clock_now());
      }
    }
    buffer_.consume(buffer_.size());
    do_read();
  }

  void on_text(std::string_view data) {
    Now now = clock_now();
    if (kind_ == Kind::kRadio) {
      if (joined_) app_.hub.on_message(id_, parse_client_message(data), now);
      return;
    }
    DispatchMessage message = parse_dispatch_message(data);
    if (joined_) {
      app_.hub.on_dispatch(id_, message, now);
      return;
    }
    auto* auth = std::get_if<dmsg::Auth>(&message);
    if (!auth || !app_.limits.approve.allow(remote_, now.steady)) {
      close(kCloseUnauthorized);
      return;
    }
    auto unit = app_.store.unit_by_key(auth->key);
    if (!unit || !*unit || !(*unit)->dispatcher) {
      if (!unit) std::cerr << "[dispatch] " << unit.error() << "\n";
      close(kCloseUnauthorized);
      return;
    }
    auth_timer_.cancel();
    id_ = app_.hub.join_dispatcher(this, **unit, now);
    joined_ = true;
    auto community = app_.store.community((*unit)->community_id);
    send_text(std::make_shared<const std::string>(
        encode("auth_ok", Json{{"callsign", (*unit)->callsign},
                               {"community", community ? community->gid : std::string()}})));
  }

  void finish() {
    auth_timer_.cancel();
    if (joined_) app_.hub.leave(id_, clock_now());
    joined_ = false;
  }

  void enqueue(Payload payload, bool binary) {
    if (closing_) return;
    if (queue_.size() >= kMaxQueued) {
      close(kCloseTryAgain);
      return;
    }
    queue_.push_back({std::move(payload), binary});
    if (!writing_) do_write();
  }

  void do_write() {
    writing_ = true;
    ws_.binary(queue_.front().binary);
    ws_.async_write(asio::buffer(*queue_.front().payload),
                    [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                      self->on_write(ec);
                    });
  }

  void on_write(beast::error_code ec) {
    writing_ = false;
    if (!queue_.empty()) queue_.pop_front();
    if (ec) {
      queue_.clear();
      return;  // the read side sees the failure too and ends the session
    }
    if (closing_) {
      queue_.clear();
      do_close();
      return;
    }
    if (!queue_.empty()) do_write();
  }

  void do_close() {
    if (close_sent_) return;
    close_sent_ = true;
    ws_.async_close(websocket::close_reason(close_code_),
                    [self = this->shared_from_this()](beast::error_code) {});
  }

  struct Outgoing {
    Payload payload;
    bool binary;
  };

  App& app_;
  websocket::stream<Stream> ws_;
  Kind kind_;
  std::string remote_;
  asio::steady_timer auth_timer_;
  beast::flat_buffer buffer_;
  std::deque<Outgoing> queue_;
  bool writing_ = false;
  bool closing_ = false;
  bool close_sent_ = false;
  uint16_t close_code_ = websocket::close_code::normal;
  bool joined_ = false;
  SessionId id_ = 0;
};

// One HTTP connection: requests one at a time, each answered before the next is read; an
// upgrade to a WebSocket hands the stream over to a WsSession.
template <class Stream>
class HttpSession : public std::enable_shared_from_this<HttpSession<Stream>> {
 public:
  HttpSession(App& app, Stream&& stream, std::string remote)
      : app_(app), stream_(std::move(stream)), remote_(std::move(remote)) {}

  void run() {
    if constexpr (std::is_same_v<Stream, TlsStream>) {
      beast::get_lowest_layer(stream_).expires_after(kRequestTimeout);
      stream_.async_handshake(ssl::stream_base::server,
                              [self = this->shared_from_this()](beast::error_code ec) {
                                if (!ec) self->do_read();
                              });
    } else {
      do_read();
    }
  }

 private:
  void do_read() {
    parser_.emplace();
    parser_->body_limit(kMaxBodyBytes);
    parser_->header_limit(kMaxHeaderBytes);
    beast::get_lowest_layer(stream_).expires_after(kRequestTimeout);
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
    if (ec) return;
    Request req = parser_->release();
    if (websocket::is_upgrade(req)) {
      upgrade(std::move(req));
      return;
    }
    respond(app_.api.handle(req, remote_, std::chrono::steady_clock::now()));
  }

  void upgrade(Request req) {
    using Ws = WsSession<Stream>;
    std::string_view target(req.target().data(), req.target().size());
    std::string_view path = target_path(target);
    if (path == "/radio/ws") {
      std::optional<Identity> identity;
      if (auto token = query_param(target, "token"); token && !token->empty()) {
        auto found = app_.store.identity(*token);
        if (!found) {
          std::cerr << "[dispatch] " << found.error() << "\n";
          respond_status(req, http::status::service_unavailable);
          return;
        }
        identity = std::move(*found);
      }
      std::make_shared<Ws>(app_, std::move(stream_), Ws::Kind::kRadio, remote_)
          ->run(std::move(req), std::move(identity));
      return;
    }
    if (path == "/dispatch/ws") {
      std::make_shared<Ws>(app_, std::move(stream_), Ws::Kind::kDispatch, remote_)
          ->run(std::move(req), std::nullopt);
      return;
    }
    respond_status(req, http::status::not_found);
  }

  void respond_status(const Request& req, http::status status) {
    Response res{status, req.version()};
    res.set(http::field::content_type, "text/plain");
    res.keep_alive(false);
    res.body() = std::string(http::obsolete_reason(status)) + "\n";
    res.prepare_payload();
    respond(std::move(res));
  }

  void respond(Response res) {
    response_ = std::make_shared<Response>(std::move(res));
    http::async_write(stream_, *response_,
                      [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                        self->on_write(ec);
                      });
  }

  void on_write(beast::error_code ec) {
    if (ec) return;
    bool keep_alive = response_->keep_alive();
    response_.reset();
    if (keep_alive) {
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
    }
  }

  App& app_;
  Stream stream_;
  std::string remote_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::shared_ptr<Response> response_;
};

class Listener : public std::enable_shared_from_this<Listener> {
 public:
  Listener(App& app, tcp::acceptor&& acceptor)
      : app_(app), acceptor_(std::move(acceptor)), retry_timer_(app.io) {}

  void run() { do_accept(); }

 private:
  void do_accept() {
    acceptor_.async_accept([self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
      self->on_accept(ec, std::move(socket));
    });
  }

  void on_accept(beast::error_code ec, tcp::socket socket) {
    if (ec) {
      if (ec == asio::error::operation_aborted) return;
      // Out of descriptors and the like: wait a little instead of spinning.
      log_error("accept", ec);
      retry_timer_.expires_after(std::chrono::milliseconds(200));
      retry_timer_.async_wait(
          [self = shared_from_this()](beast::error_code) { self->do_accept(); });
      return;
    }
    beast::error_code peer_ec;
    auto peer = socket.remote_endpoint(peer_ec);
    std::string remote = peer_ec ? std::string("unknown") : peer.address().to_string();
    socket.set_option(tcp::no_delay(true), peer_ec);
    if (app_.tls) {
      std::make_shared<HttpSession<TlsStream>>(
          app_, TlsStream(beast::tcp_stream(std::move(socket)), *app_.tls), std::move(remote))
          ->run();
    } else {
      std::make_shared<HttpSession<PlainStream>>(app_, PlainStream(std::move(socket)),
                                                 std::move(remote))
          ->run();
    }
    do_accept();
  }

  App& app_;
  tcp::acceptor acceptor_;
  asio::steady_timer retry_timer_;
};

Result<ssl::context> make_tls(const std::filesystem::path& cert, const std::filesystem::path& key) {
  ssl::context ctx(ssl::context::tls_server);
  ctx.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                  ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 |
                  ssl::context::single_dh_use);
  beast::error_code ec;
  ctx.use_certificate_chain_file(cert.string(), ec);
  if (ec)
    return std::unexpected("tls: cannot use certificate " + cert.string() + ": " + ec.message());
  ctx.use_private_key_file(key.string(), ssl::context::pem, ec);
  if (ec) return std::unexpected("tls: cannot use key " + key.string() + ": " + ec.message());
  return ctx;
}

}  // namespace

int serve(const ServeOptions& options) {
  pthread_setname_np(pthread_self(), "dispatch-io");
  beast::error_code ec;
  auto address = asio::ip::make_address(options.address, ec);
  if (ec) {
    std::cerr << "[dispatch] bad listen address " << options.address << "\n";
    return 2;
  }
  bool tls = options.tls_cert && options.tls_key;
  if (options.tls_cert.has_value() != options.tls_key.has_value()) {
    std::cerr << "[dispatch] give both --tls-cert and --tls-key\n";
    return 2;
  }
  if (!tls && !is_loopback(address)) {
    std::cerr << "[dispatch] plain HTTP is only served on loopback; give --tls-cert and "
                 "--tls-key to listen on "
              << options.address << "\n";
    return 2;
  }
  std::error_code fs_ec;
  std::filesystem::create_directories(options.data_dir, fs_ec);
  auto store = Store::open(options.data_dir / "dispatch.db");
  if (!store) {
    std::cerr << "[dispatch] " << store.error() << "\n";
    return 1;
  }

  asio::io_context io(1);
  App app(io, std::move(*store), options);
  if (tls) {
    auto ctx = make_tls(*options.tls_cert, *options.tls_key);
    if (!ctx) {
      std::cerr << "[dispatch] " << ctx.error() << "\n";
      return 1;
    }
    app.tls.emplace(std::move(*ctx));
  }

  tcp::acceptor acceptor(io);
  tcp::endpoint endpoint(address, options.port);
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    std::cerr << "[dispatch] cannot listen on " << options.address << ":" << options.port << ": "
              << ec.message() << "\n";
    return 1;
  }
  auto bound = acceptor.local_endpoint();
  std::string host = bound.address().is_v6() ? "[" + bound.address().to_string() + "]"
                                             : bound.address().to_string();
  std::make_shared<Listener>(app, std::move(acceptor))->run();
  app.start_timers();

  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&io](beast::error_code, int) { io.stop(); });
  std::cerr << "[dispatch] listening on " << (tls ? "https://" : "http://") << host << ":"
            << bound.port() << "\n";
  io.run();
  std::cerr << "[dispatch] stopped\n";
  return 0;
}

}  // namespace qv::dispatch
