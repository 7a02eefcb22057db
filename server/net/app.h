// What the home thread ("dispatch-io") owns: the radio state, the pairing codes, the rate
// limits, the timers and the listener's shared table.
#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "core/api.h"
#include "core/eviction_log.h"
#include "core/hub.h"
#include "core/pairing.h"
#include "core/storage.h"
#include "core/token_index.h"
#include "net/data_watch.h"
#include "net/downloads.h"
#include "net/net_thread.h"
#include "net/server.h"
#include "net/slot.h"
#include "net/store_keeper.h"

namespace qv::dispatch {

// What the home thread ("dispatch-io") owns: the radio state, the pairing codes, the rate
// limits, the timers and the listener. Connections live on the net threads and come here with
// a post for anything that touches it.
struct App {
  // `reader` is a second connection to the same database, for the reads that must not wait
  // behind the writes (token checks, sign-ins, profiles).
  App(boost::asio::io_context& io_context, std::vector<std::unique_ptr<NetThread>>& net_threads,
      Store&& s, Store&& reader, const ServeOptions& options, ConnectionCaps caps);

  boost::asio::io_context& io;
  std::vector<std::unique_ptr<NetThread>>& nets;
  std::size_t next_net = 0;  // new connections go to the net threads in turn
  Storage storage;
  Storage reads;
  StoreKeeper keeper;
  Pairing pairing;
  RateLimits limits;
  Hub hub;
  Api api;
  std::shared_ptr<SharedConnections> connections;
  // File downloads still being written, per address and in all (read on the net threads).
  std::shared_ptr<Downloads> downloads;
  // Refused connections being answered 503 (the listener counts up, the session down).
  std::shared_ptr<std::atomic<std::size_t>> refusing =
      std::make_shared<std::atomic<std::size_t>>(0);
  std::optional<boost::asio::ssl::context> tls;
  boost::asio::steady_timer tick_timer;
  boost::asio::steady_timer watch_timer;
  boost::asio::steady_timer sweep_timer;
  // Channel lists the hub reads, loaded on the storage thread before a radio or a
  // dispatcher of the community joins, and again when the admin command changes them.
  std::map<int64_t, std::vector<Channel>> channel_lists;
  // The tokens a connecting radio is checked against without a read (see token_index.h).
  TokenIndex tokens;
  std::shared_ptr<WatchState> watch_state = std::make_shared<WatchState>();
  std::size_t refused = 0;  // connections refused since the last sweep
  EvictionLog evictions{std::chrono::seconds(10)};

  void start_timers();
  void tick();
  // Picks up what the admin command changed: revoked devices and channel lists. The reads
  // run on the storage thread, once per change however many radios are connected.
  void watch();
  void apply(DataChange& change);
  // The channel list read with a joining radio's or dispatcher's identity, unless the watch
  // has a list already (the same or a newer one).
  void learn_channels(int64_t community_id, std::vector<Channel> channels);
  void sweep();
};

}  // namespace qv::dispatch
