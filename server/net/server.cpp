#include "net/server.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/resource.h>

#include <algorithm>
#include <boost/asio/bind_allocator.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/circular_buffer.hpp>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/address.h"
#include "core/api.h"
#include "core/hub.h"
#include "core/pairing.h"
#include "core/protocol.h"
#include "core/text.h"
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

// A connection that has not signed in gets this long for its TLS handshake, and for each
// request (keep-alive idling included).
constexpr auto kRequestTimeout = std::chrono::seconds(10);
constexpr auto kWriteTimeout = std::chrono::seconds(30);
constexpr auto kDrainTimeout = std::chrono::seconds(2);
constexpr std::size_t kMaxBodyBytes = 16 * 1024;
constexpr std::size_t kMaxHeaderBytes = 8 * 1024;
constexpr std::size_t kMaxQueued = 256;      // messages waiting for one connection
constexpr std::size_t kMaxQueuedAudio = 24;  // above this, audio frames are dropped
// A WebSocket write's operation on a plain connection takes about 1.3 KB; a net thread keeps
// blocks for this many writes in flight (a frame to this many listeners at once).
constexpr std::size_t kWriteBlockBytes = 1536;
constexpr std::size_t kWriteBlocksKept = 512;
constexpr auto kAuthTimeout = std::chrono::seconds(5);
constexpr auto kTickInterval = std::chrono::milliseconds(100);
constexpr auto kWatchInterval = std::chrono::milliseconds(500);
constexpr auto kSweepInterval = std::chrono::seconds(60);
constexpr rlim_t kReservedFiles = 64;  // descriptors kept for the store, the log and the like
// A dispatcher's sign-in refused for the rate of attempts, not for a wrong key.
constexpr uint16_t kCloseRateLimited = 4429;
// What a connection refused at once gets on plain HTTP; TLS ones are just closed.
constexpr std::string_view kRefusal =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n"
    "Retry-After: 10\r\nConnection: close\r\n\r\nbusy\n";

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

// Writes what the hub must keep across a restart to the store, on the storage thread.
struct StoreKeeper : Keeper {
  explicit StoreKeeper(Storage& s) : storage(s) {}
  void keep_mute(const MuteRecord& mute) override {
    keep([mute](Store& store) { return store.save_mute(mute); });
  }
  void drop_mute(int64_t community_id, const std::string& callsign) override {
    keep(
        [community_id, callsign](Store& store) { return store.drop_mute(community_id, callsign); });
  }
  void keep_emergency(const EmergencyRecord& emergency) override {
    keep([emergency](Store& store) { return store.save_emergency(emergency); });
  }
  void drop_emergency(int64_t device_id) override {
    keep([device_id](Store& store) { return store.drop_emergency(device_id); });
  }
  void after_kept(std::function<void()> then) override {
    // The store runs its jobs in order: this one ends after every change handed over before.
    auto job = [](Store&) -> Result<void> { return {}; };
    auto done = [then = std::move(then)](const Result<void>&) { then(); };
    if (!storage.run(job, done)) then();
  }
  template <typename Job>
  void keep(Job job) {
    auto done = [](const Result<void>& result) {
      if (!result) std::cerr << "[dispatch] " << result.error() << "\n";
    };
    if (!storage.run(std::move(job), done))
      std::cerr << "[dispatch] the store is too busy to keep the radio state\n";
  }
  Storage& storage;
};

// What the watch over the database reads after the admin command changed something: the
// devices still active, and each community whose channel list changed (or that is new).
struct DataChange {
  std::vector<int64_t> active_devices;  // ascending
  struct ChannelList {
    int64_t community_id = 0;
    int64_t rev = 0;
    bool fresh = false;  // first seen now
    std::vector<Channel> channels;
  };
  std::vector<ChannelList> lists;
};

// The watch's own memory; touched only by jobs on the storage thread.
struct WatchState {
  std::optional<int64_t> version;
  std::map<int64_t, int64_t> revs;  // community id to its channel revision
};

// The connection table, shared by the threads: the listener admits on the home thread, each
// connection proves and releases itself on its own thread. What ends a connection is called
// with the lock held and only posts to the connection's thread.
struct SharedConnections {
  explicit SharedConnections(ConnectionCaps caps) : table(caps) {}
  std::mutex mutex;
  ConnectionTable table;
};

// A connection's place in the connection table, given back when the connection is gone
// (which may be after the server stopped: the table lives as long as its last connection).
class Slot {
 public:
  Slot(std::shared_ptr<SharedConnections> shared, ConnectionTable::Id id)
      : shared_(std::move(shared)), id_(id) {}
  Slot(Slot&& other) noexcept : shared_(std::move(other.shared_)), id_(other.id_) {}
  Slot& operator=(Slot&&) = delete;
  ~Slot() {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    shared_->table.release(id_);
  }
  void prove() {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    shared_->table.prove(id_);
  }
  // False when the server ended the connection before it could say how (see set_end).
  [[nodiscard]] bool on_end(std::function<void()> end) {
    if (!shared_) return true;
    std::lock_guard lock(shared_->mutex);
    return shared_->table.set_end(id_, std::move(end));
  }

 private:
  std::shared_ptr<SharedConnections> shared_;
  ConnectionTable::Id id_ = 0;
};

// Tells the connection table that the server ends `session` by closing its socket on its net
// thread `io`. A connection the table let go of before it could say so (to make room for a
// newer one) is closed here and now, and the answer is false: the session goes no further.
template <class Session>
bool close_when_ended(Slot& slot, Session& session, asio::io_context& io) {
  bool counted = slot.on_end([weak = session.weak_from_this(), &io] {
    asio::post(io, [weak] {
      if (auto self = weak.lock()) self->close_socket();
    });
  });
  if (!counted) session.close_socket();
  return counted;
}

// What goes out on a WebSocket connection, in order: a text message, an audio frame (which a
// connection that has fallen behind drops) or the close.
struct Outgoing {
  enum class Kind : uint8_t { kText, kAudio, kClose };
  Payload payload;
  Kind kind = Kind::kText;
  uint16_t close_code = 0;
  std::string_view close_reason;  // a literal
};

// Blocks for the WebSocket writes in flight on a thread, kept for the next writes instead of
// going back to the heap, so that sending a frame to a listener allocates nothing once the
// thread has as many blocks as it has writes in flight. Larger requests go to the heap.
class WritePool {
 public:
  ~WritePool() {
    for (void* block : free_) ::operator delete(block);
  }
  void* allocate(std::size_t size) {
    if (size > kWriteBlockBytes) return ::operator new(size);
    if (free_.empty()) return ::operator new(kWriteBlockBytes);
    void* block = free_.back();
    free_.pop_back();
    return block;
  }
  void deallocate(void* block, std::size_t size) {
    if (size > kWriteBlockBytes || free_.size() >= kWriteBlocksKept) {
      ::operator delete(block);
    } else {
      free_.push_back(block);
    }
  }
  static WritePool& here() {
    thread_local WritePool pool;
    return pool;
  }

 private:
  std::vector<void*> free_;
};

template <typename T>
struct WriteAllocator {
  using value_type = T;
  WriteAllocator() = default;
  template <typename U>
  WriteAllocator(const WriteAllocator<U>&) {}
  T* allocate(std::size_t n) { return static_cast<T*>(WritePool::here().allocate(sizeof(T) * n)); }
  void deallocate(T* pointer, std::size_t n) {
    WritePool::here().deallocate(pointer, sizeof(T) * n);
  }
  template <typename U>
  bool operator==(const WriteAllocator<U>&) const {
    return true;
  }
};

// A connection's sending side as its own thread sees it.
class Wire {
 public:
  virtual ~Wire() = default;
  virtual void put(Outgoing&& message) = 0;
};

// A thread that carries sockets ("dispatch-net-N"). Its io_context is run by this one thread,
// which is the strand of every connection on it: they need no lock among themselves. The home
// thread hands over what the radio state sends with `deliver`; the messages of one burst (a
// frame to every listener on this thread) go over in one batch, shared bytes and all, and the
// two batch vectors keep their capacity, so a frame costs no allocation per listener.
class NetThread {
 public:
  explicit NetThread(int number)
      : guard_(asio::make_work_guard(io)), thread_([this, number] {
          std::string name = "dispatch-net-" + std::to_string(number);
          pthread_setname_np(pthread_self(), name.c_str());
          io.run();
        }) {}
  NetThread(const NetThread&) = delete;
  NetThread& operator=(const NetThread&) = delete;
  ~NetThread() { stop(); }

  // Ends the thread; what it still holds is dropped when the context goes.
  void stop() {
    if (!thread_.joinable()) return;
    guard_.reset();
    io.stop();
    thread_.join();
  }

  // Any thread.
  void deliver(std::shared_ptr<Wire> to, Outgoing message) {
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      pending_.push_back({std::move(to), std::move(message)});
      wake = !woken_;
      woken_ = true;
    }
    if (wake) asio::post(io, [this] { drain(); });
  }

  // Which batch the thread is handing over now; the thread's own.
  uint64_t round() const { return round_; }

  asio::io_context io{1};

 private:
  struct Delivery {
    std::shared_ptr<Wire> to;
    Outgoing message;
  };
  void drain() {
    {
      std::lock_guard lock(mutex_);
      draining_.swap(pending_);
      woken_ = false;
    }
    ++round_;
    for (Delivery& d : draining_) d.to->put(std::move(d.message));
    draining_.clear();
  }

  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::mutex mutex_;
  std::vector<Delivery> pending_;   // guarded by mutex_
  bool woken_ = false;              // guarded by mutex_: a drain is on its way
  std::vector<Delivery> draining_;  // the thread's own
  uint64_t round_ = 0;
  std::thread thread_;
};

// What the home thread ("dispatch-io") owns: the radio state, the pairing codes, the rate
// limits, the timers and the listener. Connections live on the net threads and come here with
// a post for anything that touches it.
struct App {
  App(asio::io_context& io_context, std::vector<std::unique_ptr<NetThread>>& net_threads, Store&& s,
      const ServeOptions& options, ConnectionCaps caps)
      : io(io_context),
        nets(net_threads),
        storage(io_context, std::move(s)),
        keeper(storage),
        pairing(options.code_lifetime,
                options.pairing_memory_mib * 1024 * 1024 / kPairingBytesPerCode,
                options.codes_per_range),
        hub(
            HubConfig{options.ping_interval, std::chrono::milliseconds(1000), options.max_talk},
            [this](int64_t community) -> Result<std::vector<Channel>> {
              auto it = channel_lists.find(community);
              if (it == channel_lists.end())
                return std::unexpected(cat("channels of community ", community, " not loaded"));
              return it->second;
            },
            &keeper),
        api(storage, pairing, limits, options.web_root),
        connections(std::make_shared<SharedConnections>(caps)),
        tick_timer(io),
        watch_timer(io),
        sweep_timer(io) {
    if (options.approve_limit)
      limits.approve = RateLimit(*options.approve_limit, *options.approve_limit);
    if (options.sign_in_limit)
      limits.sign_in = RateLimit(*options.sign_in_limit, *options.sign_in_limit);
  }

  asio::io_context& io;
  std::vector<std::unique_ptr<NetThread>>& nets;
  std::size_t next_net = 0;  // new connections go to the net threads in turn
  Storage storage;
  StoreKeeper keeper;
  Pairing pairing;
  RateLimits limits;
  Hub hub;
  Api api;
  std::shared_ptr<SharedConnections> connections;
  std::optional<ssl::context> tls;
  asio::steady_timer tick_timer;
  asio::steady_timer watch_timer;
  asio::steady_timer sweep_timer;
  // Channel lists the hub reads, loaded on the storage thread before a radio or a
  // dispatcher of the community joins, and again when the admin command changes them.
  std::map<int64_t, std::vector<Channel>> channel_lists;
  std::shared_ptr<WatchState> watch_state = std::make_shared<WatchState>();
  std::size_t refused = 0;  // connections refused since the last sweep

  void start_timers() {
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

  // Picks up what the admin command changed: revoked devices and channel lists. The reads
  // run on the storage thread, once per change however many radios are connected.
  void watch() {
    auto job = [state = watch_state](Store& store) -> Result<std::optional<DataChange>> {
      auto version = store.data_version();
      if (!version) return std::unexpected(version.error());
      bool first = !state->version;
      if (state->version == *version) return std::optional<DataChange>{};
      auto communities = store.communities();
      if (!communities) return std::unexpected(communities.error());
      DataChange change;
      for (const auto& c : *communities) {
        auto known = state->revs.find(c.id);
        bool fresh = known == state->revs.end();
        if (first) {
          state->revs[c.id] = c.channels_rev;  // what the server starts with is no change
          continue;
        }
        if (!fresh && known->second == c.channels_rev) continue;
        auto channels = store.channels(c.id);
        if (!channels) return std::unexpected(channels.error());
        state->revs[c.id] = c.channels_rev;
        change.lists.push_back({c.id, c.channels_rev, fresh, std::move(*channels)});
      }
      if (!first) {
        auto active = store.active_devices();
        if (!active) return std::unexpected(active.error());
        change.active_devices = std::move(*active);
      }
      state->version = *version;
      if (first) return std::optional<DataChange>{};
      return std::optional<DataChange>{std::move(change)};
    };
    auto done = [this](Result<std::optional<DataChange>> change) {
      if (!change) {
        std::cerr << "[dispatch] " << change.error() << "\n";
      } else if (*change) {
        apply(**change);
      }
      watch_timer.expires_after(kWatchInterval);
      watch_timer.async_wait([this](beast::error_code ec) {
        if (!ec) watch();
      });
    };
    if (!storage.run(std::move(job), std::move(done))) {
      watch_timer.expires_after(kWatchInterval);
      watch_timer.async_wait([this](beast::error_code ec) {
        if (!ec) watch();
      });
    }
  }

  void apply(const DataChange& change) {
    Now now = clock_now();
    std::vector<int64_t> revoked;
    for (int64_t id : hub.devices_in_use()) {
      if (!std::binary_search(change.active_devices.begin(), change.active_devices.end(), id))
        revoked.push_back(id);
    }
    if (!revoked.empty()) hub.revoke(revoked, now);
    auto live = hub.connected_communities();
    for (const auto& list : change.lists) {
      channel_lists[list.community_id] = list.channels;
      // A community first seen now may have changed since its radios connected.
      bool changed =
          !list.fresh || std::find(live.begin(), live.end(), list.community_id) != live.end();
      if (changed) hub.channels_changed(list.community_id, list.rev, now);
    }
  }

  // The channel list read with a joining radio's or dispatcher's identity, unless the watch
  // has a list already (the same or a newer one).
  void learn_channels(int64_t community_id, std::vector<Channel> channels) {
    channel_lists.try_emplace(community_id, std::move(channels));
  }

  void sweep() {
    auto now = std::chrono::steady_clock::now();
    pairing.sweep(now);
    limits.sweep(now);
    if (refused > 0) {
      std::size_t open = 0;
      std::size_t unproven = 0;
      {
        std::lock_guard lock(connections->mutex);
        open = connections->table.total();
        unproven = connections->table.unproven();
      }
      std::cerr << "[dispatch] refused " << refused << " connections in the last minute (" << open
                << " open, " << unproven << " not signed in)\n";
      refused = 0;
    }
    sweep_timer.expires_after(kSweepInterval);
    sweep_timer.async_wait([this](beast::error_code ec) {
      if (!ec) sweep();
    });
  }
};

// One WebSocket connection: a radio (authenticated by its token before the upgrade) or a
// dispatcher (authenticated by its first message). Its socket, its reads, its writes and its
// queue run on its net thread; what it says to the radio state, and what the radio state says
// to it (the Outlet side), runs on the home thread, and crosses over by post and `deliver`.
// Outbound messages wait in a bounded queue; a listener that falls behind loses audio first
// and is closed when even its control messages pile up.
template <class Stream>
class WsSession : public Outlet,
                  public Wire,
                  public std::enable_shared_from_this<WsSession<Stream>> {
 public:
  enum class Kind { kRadio, kDispatch };

  WsSession(App& app, NetThread& net, Stream&& stream, Kind kind, Peer peer, Slot&& slot)
      : app_(app),
        net_(net),
        ws_(std::move(stream)),
        kind_(kind),
        peer_(std::move(peer)),
        slot_(std::move(slot)),
        auth_timer_(net.io),
        queue_(4) {}

  // On the net thread.
  void run(Request req, std::optional<Identity> identity) {
    // A radio with a valid token has proven itself; a dispatcher does so with its key.
    if (identity) slot_.prove();
    if (!close_when_ended(slot_, *this, net_.io)) return;  // gone during the hand-over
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

  // On the net thread.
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
  void close(uint16_t code) override { close(code, ""); }
  void close(uint16_t code, std::string_view reason) {
    if (ending_) return;
    ending_ = true;
    hand(Outgoing{nullptr, Outgoing::Kind::kClose, code, reason});
  }

  // On the net thread: what the home thread handed over, in order. A batch comes at once, so
  // how far the socket is behind is what was still queued when the batch came; a listener
  // that far behind loses audio, and audio never takes more than half the queue.
  void put(Outgoing&& message) override {
    if (net_.round() != round_) {
      round_ = net_.round();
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
  void hand(Outgoing&& message) { net_.deliver(this->shared_from_this(), std::move(message)); }

  // Net thread from here to `do_close`.
  void on_accept(beast::error_code ec, std::optional<Identity> identity) {
    if (ec) return;
    if (kind_ == Kind::kRadio) {
      if (!identity) {
        begin_close(kCloseUnauthorized, "");
      } else {
        asio::post(app_.io, [self = this->shared_from_this(), identity = std::move(*identity)] {
          self->id_ = self->app_.hub.join_radio(self.get(), identity, clock_now());
          self->joined_ = true;
        });
      }
    } else {
      auth_timer_.expires_after(kAuthTimeout);
      auth_timer_.async_wait([weak = this->weak_from_this()](beast::error_code ec) {
        auto self = weak.lock();
        if (ec || !self) return;
        asio::post(self->app_.io, [self] {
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
      asio::post(app_.io, [self = this->shared_from_this()] { self->finish(); });
      return;
    }
    if (!closing_) {
      std::string data(static_cast<const char*>(buffer_.data().data()), buffer_.size());
      bool text = ws_.got_text();
      asio::post(app_.io, [self = this->shared_from_this(), data = std::move(data), text] {
        if (self->ending_ || self->gone_) return;
        if (text) {
          self->on_text(data);
        } else if (self->joined_) {
          self->app_.hub.on_binary(self->id_, data, clock_now());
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
    if (joined_) app_.hub.leave(id_, clock_now());
    joined_ = false;
  }

  void on_text(const std::string& data) {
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
    if (signing_in_) return;  // its first message is being checked
    auto* auth = std::get_if<dmsg::Auth>(&message);
    if (!auth) {
      close(kCloseUnauthorized);
      return;
    }
    if (!app_.limits.sign_in.allow(peer_.client, now.steady)) {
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
      self->app_.learn_channels(in.unit.community_id, std::move(in.channels));
      self->id_ = self->app_.hub.join_dispatcher(self.get(), in.unit, clock_now());
      self->joined_ = true;
      self->send_text(std::make_shared<const std::string>(encode(
          "auth_ok", Json{{"callsign", in.unit.callsign}, {"community", in.community_gid}})));
    };
    signing_in_ = true;
    if (!app_.storage.run(std::move(job), std::move(done))) {
      signing_in_ = false;
      close(kCloseTryAgain, "storage_busy");
    }
  }

  struct Queued {
    Payload payload;
    bool binary;
  };

  App& app_;
  NetThread& net_;
  // The net thread's.
  websocket::stream<Stream> ws_;
  Kind kind_;
  const Peer peer_;
  Slot slot_;
  asio::steady_timer auth_timer_;
  beast::flat_buffer buffer_;
  boost::circular_buffer<Queued> queue_;  // grows up to kMaxQueued
  uint64_t round_ = 0;                    // the net thread's batch last seen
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

// One HTTP connection, on its net thread: requests one at a time, each answered before the
// next is read; an upgrade to a WebSocket hands the stream over to a WsSession. What needs the
// shared state is answered on the home thread and the answer posted back. Until the upgrade it
// has not proven who it is, and gets short deadlines.
template <class Stream>
class HttpSession : public std::enable_shared_from_this<HttpSession<Stream>> {
 public:
  HttpSession(App& app, NetThread& net, Stream&& stream, Peer peer, Slot&& slot)
      : app_(app),
        net_(net),
        stream_(std::move(stream)),
        peer_(std::move(peer)),
        slot_(std::move(slot)) {}

  void run() {
    if (!close_when_ended(slot_, *this, net_.io)) return;  // gone before it started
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

  // On the net thread.
  void close_socket() {
    beast::error_code ec;
    beast::get_lowest_layer(stream_).socket().close(ec);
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
    if (ec == http::error::header_limit || ec == http::error::body_limit) {
      refuse_oversized(ec == http::error::header_limit
                           ? http::status::request_header_fields_too_large
                           : http::status::payload_too_large);
      return;
    }
    if (ec) return;
    Request req = parser_->release();
    if (websocket::is_upgrade(req)) {
      upgrade(std::move(req));
      return;
    }
    if (auto answer = app_.api.answer_alone(req)) {
      respond(std::move(*answer));
      return;
    }
    asio::post(app_.io, [self = this->shared_from_this(), req = std::move(req)] {
      self->app_.api.handle(req, self->peer_, std::chrono::steady_clock::now(),
                            [self](Answer answer) { self->answer_later(std::move(answer)); });
    });
  }

  // From the home thread.
  void answer_later(Answer answer) {
    asio::post(net_.io, [self = this->shared_from_this(), answer = std::move(answer)]() mutable {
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

  void upgrade(Request req) {
    std::string_view target(req.target().data(), req.target().size());
    std::string_view path = target_path(target);
    if (path == "/radio/ws") {
      auto token = query_param(target, "token");
      if (!token || token->empty()) {
        hand_over(std::move(req), WsSession<Stream>::Kind::kRadio, std::nullopt);
        return;
      }
      // The token is checked on the storage thread; the answer comes back by the home thread.
      auto request = std::make_shared<Request>(std::move(req));
      asio::post(app_.io, [self = this->shared_from_this(), request, token = *token] {
        auto job = [token](Store& store) { return load_profile(store, token); };
        auto done = [self, request](Result<std::optional<Profile>> found) {
          if (!found) {
            std::cerr << "[dispatch] " << found.error() << "\n";
            self->status_later(request, http::status::service_unavailable);
            return;
          }
          std::optional<Identity> identity;
          if (*found) {
            self->app_.learn_channels((*found)->identity.community.id,
                                      std::move((*found)->channels));
            identity = std::move((*found)->identity);
          }
          asio::post(self->net_.io, [self, request, identity = std::move(identity)]() mutable {
            self->hand_over(std::move(*request), WsSession<Stream>::Kind::kRadio,
                            std::move(identity));
          });
        };
        if (!self->app_.storage.run(std::move(job), std::move(done)))
          self->status_later(request, http::status::service_unavailable);
      });
      return;
    }
    if (path == "/dispatch/ws") {
      hand_over(std::move(req), WsSession<Stream>::Kind::kDispatch, std::nullopt);
      return;
    }
    respond_status(req, http::status::not_found);
  }

  // From the home thread.
  void status_later(std::shared_ptr<Request> request, http::status status) {
    asio::post(net_.io, [self = this->shared_from_this(), request, status] {
      self->respond_status(*request, status);
    });
  }

  void hand_over(Request req, typename WsSession<Stream>::Kind kind,
                 std::optional<Identity> identity) {
    if (!beast::get_lowest_layer(stream_).socket().is_open()) return;  // ended meanwhile
    std::make_shared<WsSession<Stream>>(app_, net_, std::move(stream_), kind, std::move(peer_),
                                        std::move(slot_))
        ->run(std::move(req), std::move(identity));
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

  App& app_;
  NetThread& net_;
  Stream stream_;
  Peer peer_;  // read by the home thread too, never changed until the hand-over
  Slot slot_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::optional<Answer> answer_;
  bool keep_alive_ = false;
  bool drain_ = false;
};

class Listener : public std::enable_shared_from_this<Listener> {
 public:
  Listener(App& app, tcp::acceptor&& acceptor)
      : app_(app), acceptor_(std::move(acceptor)), retry_timer_(app.io) {}

  void run() { do_accept(); }

 private:
  // Each new socket belongs to the next net thread in turn, so a channel's listeners are
  // spread over all of them.
  void do_accept() {
    NetThread& net = *app_.nets[app_.next_net++ % app_.nets.size()];
    acceptor_.async_accept(
        net.io, [self = shared_from_this(), &net](beast::error_code ec, tcp::socket socket) {
          self->on_accept(ec, net, std::move(socket));
        });
  }

  void on_accept(beast::error_code ec, NetThread& net, tcp::socket socket) {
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
    auto endpoint = socket.remote_endpoint(peer_ec);
    if (peer_ec) {
      do_accept();
      return;  // gone already
    }
    Peer peer = peer_of(endpoint.address());
    ConnectionTable::Admission admission;
    {
      std::lock_guard lock(app_.connections->mutex);
      admission = app_.connections->table.admit(peer.client, nullptr);
    }
    if (admission.refusal != ConnectionTable::Refusal::kNone) {
      refuse(std::move(socket));
      do_accept();
      return;
    }
    Slot slot(app_.connections, admission.id);
    socket.set_option(tcp::no_delay(true), peer_ec);
    if (app_.tls) {
      auto session = std::make_shared<HttpSession<TlsStream>>(
          app_, net, TlsStream(beast::tcp_stream(std::move(socket)), *app_.tls), std::move(peer),
          std::move(slot));
      asio::post(net.io, [session] { session->run(); });
    } else {
      auto session = std::make_shared<HttpSession<PlainStream>>(
          app_, net, PlainStream(std::move(socket)), std::move(peer), std::move(slot));
      asio::post(net.io, [session] { session->run(); });
    }
    do_accept();
  }

  // A refusal costs one send that never waits, and the descriptor is given back at once.
  void refuse(tcp::socket socket) {
    ++app_.refused;
    beast::error_code ec;
    if (!app_.tls) {
      socket.non_blocking(true, ec);
      if (!ec) socket.send(asio::buffer(kRefusal), 0, ec);
      socket.shutdown(tcp::socket::shutdown_send, ec);
    }
    socket.close(ec);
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
  // One server per data folder: the lock goes with the process, however it ends.
  std::filesystem::path lock_file = options.data_dir / "dispatch.lock";
  int lock = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0 || ::flock(lock, LOCK_EX | LOCK_NB) != 0) {
    std::cerr << "[dispatch] another server is serving " << options.data_dir.string()
              << " (it holds " << lock_file.string() << ")\n";
    return 1;
  }
  auto store = Store::open(options.data_dir / "dispatch.db");
  if (!store) {
    std::cerr << "[dispatch] " << store.error() << "\n";
    return 1;
  }
  // Mutes and emergencies outlive a restart; read before the store moves to its thread.
  auto mutes = store->mutes();
  auto emergencies = store->emergencies();
  if (!mutes || !emergencies) {
    std::cerr << "[dispatch] " << (mutes ? emergencies.error() : mutes.error()) << "\n";
    return 1;
  }

  // Every connection takes a descriptor: take all the system allows, and keep the
  // connection caps below it.
  ConnectionCaps caps = options.connections;
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
    if (files.rlim_cur < files.rlim_max) {
      rlimit raised = files;
      raised.rlim_cur = files.rlim_max;
      if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) files = raised;
    }
    if (files.rlim_cur != RLIM_INFINITY) {
      std::size_t usable = files.rlim_cur > 2 * kReservedFiles
                               ? static_cast<std::size_t>(files.rlim_cur - kReservedFiles)
                               : static_cast<std::size_t>(files.rlim_cur / 2);
      caps.total = std::min(caps.total, usable);
    }
  }
  caps.unproven = std::max<std::size_t>(1, std::min(caps.unproven, caps.total / 2));
  std::cerr << "[dispatch] connections: at most " << caps.total << ", " << caps.per_client
            << " per address; " << caps.unproven << " not signed in, " << caps.unproven_per_client
            << " per address\n";

  // The net threads outlive the home thread's context and the radio state, so that whatever
  // still holds a connection when the server stops drops it while its socket's context is alive.
  std::size_t net_count = options.io_threads;
  if (net_count == 0)
    net_count = std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 1, 4);
  std::vector<std::unique_ptr<NetThread>> nets;
  for (std::size_t i = 0; i < net_count; ++i)
    nets.push_back(std::make_unique<NetThread>(static_cast<int>(i + 1)));
  asio::io_context io(1);
  App app(io, nets, std::move(*store), options, caps);
  app.hub.restore(*mutes, *emergencies);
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
  for (auto& net : nets) net->stop();
  std::cerr << "[dispatch] stopped\n";
  return 0;
}

}  // namespace qv::dispatch
