// The home thread's state. The words the server's code uses for its threads and its store are
// said in server/README.md.
#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <optional>
#include <vector>

#include "core/api.h"
#include "core/eviction_log.h"
#include "core/hub.h"
#include "core/pairing.h"
#include "core/store_thread.h"
#include "core/token_index.h"
#include "net/channel_lists.h"
#include "net/data_watch.h"
#include "net/downloads.h"
#include "net/http_session.h"
#include "net/io_thread.h"
#include "net/server.h"
#include "net/slot.h"
#include "net/store_keeper.h"
#include "net/ws_session.h"

namespace qv::dispatch {

// What the home thread owns: the radio state, the pairing codes, the rate limits, the timers
// and the listener's shared table. Connections live on the I/O threads and come here with a
// post for anything that touches it; each session is handed only the handles it uses.
struct Home {
  // `reader` is a second connection to the same database, for the reads that must not wait
  // behind the writes (token checks, sign-ins, profiles).
  Home(boost::asio::io_context& io_context, std::vector<std::unique_ptr<IoThread>>& threads,
       Store&& writer, Store&& reader, const ServeOptions& options, ConnectionCaps caps);

  boost::asio::io_context& io;
  std::vector<std::unique_ptr<IoThread>>& io_threads;
  std::size_t next_io_thread = 0;  // new connections go to the I/O threads in turn
  StoreThread writes;
  StoreThread reads;
  StoreKeeper keeper;
  Pairing pairing;
  RateLimits limits;
  ChannelLists channel_lists;
  // The tokens a connecting radio is checked against without a read (see token_index.h).
  TokenIndex tokens;
  Hub hub;
  Api api;
  std::shared_ptr<SharedConnections> connections;
  // File downloads still being written, per address and in all (read on the I/O threads).
  std::shared_ptr<Downloads> downloads;
  // Refused connections being answered 503 (the listener counts up, the session down).
  std::shared_ptr<std::atomic<std::size_t>> refusing =
      std::make_shared<std::atomic<std::size_t>>(0);
  std::optional<boost::asio::ssl::context> tls;
  const WsHandles ws_handles;
  const HttpHandles http_handles;
  boost::asio::steady_timer tick_timer;
  boost::asio::steady_timer watch_timer;
  boost::asio::steady_timer sweep_timer;
  std::shared_ptr<WatchState> watch_state = std::make_shared<WatchState>();
  std::size_t refused = 0;  // connections refused since the last sweep
  EvictionLog evictions{std::chrono::seconds(10)};

  void start_timers();
  void tick();
  // Picks up what the admin command changed: revoked devices and channel lists. The reads
  // run on the writer's thread, once per change however many radios are connected.
  void watch();
  void apply(DataChange& change);
  void sweep();
};

}  // namespace qv::dispatch
