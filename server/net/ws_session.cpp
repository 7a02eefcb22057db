#include "net/ws_session.h"

#include <algorithm>
#include <boost/asio/bind_allocator.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/circular_buffer.hpp>
#include <chrono>
#include <iostream>
#include <memory>
#include <string>

#include "core/protocol.h"
#include "net/write_pool.h"

namespace qv::dispatch {
namespace {

constexpr std::size_t kMaxQueued = 256;      // messages waiting for one connection
constexpr std::size_t kMaxQueuedAudio = 24;  // above this, audio frames are dropped
constexpr auto kAuthTimeout = std::chrono::seconds(5);
// A dispatcher's sign-in refused for the rate of attempts, not for a wrong key.
constexpr uint16_t kCloseRateLimited = 4429;
// The text messages one connection may send: a burst, then so many a second; what comes
// faster is dropped on its I/O thread, before it costs the home thread or the store anything.
// A radio sends one when its player acts. (Audio frames are relayed only from the talker and
// cost little more than the read.)
constexpr Rate kTextRate{40, 20};

// One WebSocket connection: a radio (authenticated by its token before the upgrade) or a
// dispatcher (authenticated by its first message). Its socket, its reads, its writes and its
// queue run on its I/O thread; what it says to the radio state, and what the radio state says
// to it (the Outlet side), runs on the home thread, and crosses over by post and `deliver`.
// Outbound messages wait in a bounded queue; a listener that falls behind loses audio first
// and is closed when even its control messages pile up.
template <class Stream>
class WsSession : public Outlet,
                  public Wire,
                  public std::enable_shared_from_this<WsSession<Stream>> {
 public:
  using Kind = WsKind;

  WsSession(const WsHandles& home, IoThread& thread, Stream&& stream, Kind kind, Peer peer,
            Slot&& slot)
      : home_(home),
        thread_(thread),
        ws_(std::move(stream)),
        kind_(kind),
        peer_(std::move(peer)),
        slot_(std::move(slot)),
        auth_timer_(thread.io),
        queue_(4) {}

  // On the I/O thread.
  void run(Request req, std::optional<Identity> identity) {
    // A radio with a valid token has proven itself; a dispatcher does so with its key.
    if (identity) slot_.prove();
    if (!close_when_ended(slot_, *this, thread_.io)) return;  // gone during the hand-over
    beast::get_lowest_layer(ws_).expires_never();
    websocket::stream_base::timeout timeouts{std::chrono::seconds(30), std::chrono::seconds(30),
                                             true};
    ws_.set_option(timeouts);
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(http::field::server, "quenvale-dispatch"); }));
    ws_.read_message_max(kMaxMessageBytes);
    ws_.auto_fragment(false);
    ws_.async_accept(
        req, [self = this->shared_from_this(), identity = std::move(identity)](
                 beast::error_code ec) mutable { self->on_accept(ec, std::move(identity)); });
  }

  // On the I/O thread.
  void close_socket() {
    beast::error_code ec;
    beast::get_lowest_layer(ws_).socket().close(ec);
  }

  // The Outlet, on the home thread.
  void send_text(Payload text) override {
    hand(Outgoing{std::move(text), Outgoing::Kind::kText, 0, {}});
  }
  void send_audio(Payload frame) override {
    hand(Outgoing{std::move(frame), Outgoing::Kind::kAudio, 0, {}});
  }
  void close(uint16_t code) override {
    close(code, code == kCloseReplaced ? kCloseReplacedReason : std::string_view());
  }
  void close(uint16_t code, std::string_view reason) {
    if (ending_) return;
    ending_ = true;
    // A peer that never answers the close must not keep a signed-in place meanwhile.
    slot_.withdraw();
    hand(Outgoing{nullptr, Outgoing::Kind::kClose, code, reason});
  }

  // On the I/O thread: what the home thread handed over, in order. A batch comes at once, so
  // how far the socket is behind is what was still queued when the batch came; a listener
  // that far behind loses audio, and audio never takes more than half the queue.
  void put(Outgoing&& message) override {
    if (thread_.round() != round_) {
      round_ = thread_.round();
      behind_ = queue_.size();
    }
    switch (message.kind) {
      case Outgoing::Kind::kAudio:
        if (closing_ || behind_ >= kMaxQueuedAudio || queue_.size() >= kMaxQueued / 2) return;
        enqueue(std::move(message.payload), true);
        return;
      case Outgoing::Kind::kText:
        enqueue(std::move(message.payload), false);
        return;
      case Outgoing::Kind::kClose:
        begin_close(message.close_code, message.close_reason);
        return;
    }
  }

 private:
  void hand(Outgoing&& message) { thread_.deliver(this->shared_from_this(), std::move(message)); }

  // Net thread from here to `do_close`.
  void on_accept(beast::error_code ec, std::optional<Identity> identity) {
    if (ec) return;
    if (kind_ == Kind::kRadio) {
      if (!identity) {
        begin_close(kCloseUnauthorized, "");
      } else {
        asio::post(home_.io, [self = this->shared_from_this(), identity = std::move(*identity)] {
          self->id_ = self->home_.hub.join_radio(self.get(), identity, clock_now());
          self->joined_ = true;
        });
      }
    } else {
      auth_timer_.expires_after(kAuthTimeout);
      auth_timer_.async_wait([weak = this->weak_from_this()](beast::error_code ec) {
        auto self = weak.lock();
        if (ec || !self) return;
        asio::post(self->home_.io, [self] {
          if (!self->joined_ && !self->gone_) self->close(kCloseUnauthorized);
        });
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
      auth_timer_.cancel();
      asio::post(home_.io, [self = this->shared_from_this()] { self->finish(); });
      return;
    }
    bool text = ws_.got_text();
    if (!closing_ && (!text || text_rate_.take(kTextRate, std::chrono::steady_clock::now()))) {
      std::string data(static_cast<const char*>(buffer_.data().data()), buffer_.size());
      asio::post(home_.io, [self = this->shared_from_this(), data = std::move(data), text] {
        if (self->ending_ || self->gone_) return;
        if (text) {
          self->on_text(data);
        } else if (self->joined_) {
          self->home_.hub.on_binary(self->id_, data, clock_now());
        }
      });
    }
    buffer_.consume(buffer_.size());
    do_read();
  }

  void enqueue(Payload payload, bool binary) {
    if (closing_) return;
    if (queue_.size() >= kMaxQueued) {
      begin_close(kCloseTryAgain, "");
      return;
    }
    if (queue_.full()) queue_.set_capacity(std::min(kMaxQueued, 2 * queue_.capacity()));
    queue_.push_back({std::move(payload), binary});
    if (!writing_) do_write();
  }

  void do_write() {
    writing_ = true;
    ws_.binary(queue_.front().binary);
    ws_.async_write(
        asio::buffer(*queue_.front().payload),
        asio::bind_allocator(WriteAllocator<char>(),
                             [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                               self->on_write(ec);
                             }));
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

  void begin_close(uint16_t code, std::string_view reason) {
    if (closing_) return;
    closing_ = true;
    close_code_ = code;
    close_reason_ = reason;
    // What has not started to go out is dropped; the close follows the write in flight.
    if (writing_) {
      queue_.erase_end(queue_.size() - 1);
    } else {
      queue_.clear();
      do_close();
    }
  }

  void do_close() {
    if (close_sent_) return;
    close_sent_ = true;
    websocket::close_reason reason(close_code_);
    reason.reason = close_reason_;
    ws_.async_close(reason, [self = this->shared_from_this()](beast::error_code) {});
  }

  // Home thread from here on.
  void finish() {
    gone_ = true;
    if (joined_) home_.hub.leave(id_, clock_now());
    joined_ = false;
  }

  void on_text(const std::string& data) {
    Now now = clock_now();
    if (kind_ == Kind::kRadio) {
      if (joined_) home_.hub.on_message(id_, parse_client_message(data), now);
      return;
    }
    DispatchMessage message = parse_dispatch_message(data);
    if (joined_) {
      home_.hub.on_dispatch(id_, message, now);
      return;
    }
    if (signing_in_) return;  // its first message is being checked
    auto* auth = std::get_if<dmsg::Auth>(&message);
    if (!auth) {
      close(kCloseUnauthorized);
      return;
    }
    if (!home_.sign_ins.allow(peer_.client, now.steady)) {
      close(kCloseRateLimited, "rate_limited");
      return;
    }
    struct SignIn {
      Unit unit;
      std::string community_gid;
      std::vector<Channel> channels;
    };
    auto job = [key = auth->key](Store& store) -> Result<std::optional<SignIn>> {
      auto unit = store.unit_by_key(key);
      if (!unit) return std::unexpected(unit.error());
      if (!*unit || !(*unit)->dispatcher) return std::optional<SignIn>{};
      auto community = store.community((*unit)->community_id);
      if (!community) return std::unexpected(community.error());
      auto channels = store.channels(community->id);
      if (!channels) return std::unexpected(channels.error());
      return SignIn{std::move(**unit), community->gid, std::move(*channels)};
    };
    auto done = [self = this->shared_from_this()](Result<std::optional<SignIn>> found) {
      self->signing_in_ = false;
      if (self->ending_ || self->gone_) return;
      if (!found) {
        std::cerr << "[dispatch] " << found.error() << "\n";
        self->close(kCloseTryAgain, "storage_busy");
        return;
      }
      if (!*found) {
        self->close(kCloseUnauthorized);
        return;
      }
      SignIn& in = **found;
      self->slot_.prove();
      self->home_.channels.learn(in.unit.community_id, std::move(in.channels));
      self->id_ = self->home_.hub.join_dispatcher(self.get(), in.unit, clock_now());
      self->joined_ = true;
      self->send_text(std::make_shared<const std::string>(encode(
          "auth_ok", Json{{"callsign", in.unit.callsign}, {"community", in.community_gid}})));
    };
    signing_in_ = true;
    if (!home_.reads.run(std::move(job), std::move(done))) {
      signing_in_ = false;
      close(kCloseTryAgain, "storage_busy");
    }
  }

  struct Queued {
    Payload payload;
    bool binary;
  };

  const WsHandles& home_;
  IoThread& thread_;
  // The I/O thread's.
  websocket::stream<Stream> ws_;
  Kind kind_;
  const Peer peer_;
  Slot slot_;
  asio::steady_timer auth_timer_;
  beast::flat_buffer buffer_;
  TokenBucket text_rate_{kTextRate, std::chrono::steady_clock::now()};
  boost::circular_buffer<Queued> queue_;  // grows up to kMaxQueued
  uint64_t round_ = 0;                    // the I/O thread's batch last seen
  std::size_t behind_ = 0;                // what was queued when that batch came
  bool writing_ = false;
  bool closing_ = false;
  bool close_sent_ = false;
  uint16_t close_code_ = websocket::close_code::normal;
  std::string close_reason_;
  // The home thread's.
  bool ending_ = false;  // a close was handed over
  bool joined_ = false;
  bool signing_in_ = false;
  bool gone_ = false;  // the socket failed or closed
  SessionId id_ = 0;
};

template <class Stream>
void start(const WsHandles& home, IoThread& thread, Stream&& stream, WsKind kind, Peer peer,
           Slot&& slot, Request req, std::optional<Identity> identity) {
  std::make_shared<WsSession<Stream>>(home, thread, std::move(stream), kind, std::move(peer),
                                      std::move(slot))
      ->run(std::move(req), std::move(identity));
}

}  // namespace

void start_ws_session(const WsHandles& home, IoThread& thread, PlainStream&& stream, WsKind kind,
                      Peer peer, Slot&& slot, Request req, std::optional<Identity> identity) {
  start(home, thread, std::move(stream), kind, std::move(peer), std::move(slot), std::move(req),
        std::move(identity));
}

void start_ws_session(const WsHandles& home, IoThread& thread, TlsStream&& stream, WsKind kind,
                      Peer peer, Slot&& slot, Request req, std::optional<Identity> identity) {
  start(home, thread, std::move(stream), kind, std::move(peer), std::move(slot), std::move(req),
        std::move(identity));
}

}  // namespace qv::dispatch
