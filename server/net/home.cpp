/*
 * Builds the home thread's state and keeps it current through three timers: the hub's tick, the
 * watch over the database and the sweep of what has expired. Each runs once at the start and then
 * arms its own timer again. The watch reads on the writer's thread, and its result comes back to
 * be applied to the tokens, the channel lists and the hub.
 */
#include "net/home.h"

#include <algorithm>
#include <iostream>

#include "core/text.h"
#include "net/common.h"

namespace qv::dispatch {
namespace {

constexpr auto kTickInterval = std::chrono::milliseconds(100);
constexpr auto kWatchInterval = std::chrono::milliseconds(500);
constexpr auto kSweepInterval = std::chrono::seconds(60);

}  // namespace

// The members are built in the order home.h declares them, not in the order written here. The
// hub's callbacks read channel_lists and tokens, and the handles refer to the hub and the api, so
// those must stay declared first. The pairing memory becomes a number of codes, rounded down.
Home::Home(asio::io_context& io_context, std::vector<std::unique_ptr<IoThread>>& threads,
           Store&& writer, Store&& reader, const ServeOptions& options, ConnectionCaps caps)
    : io(io_context),
      io_threads(threads),
      writes(io_context, std::move(writer)),
      reads(io_context, std::move(reader), 4096),
      keeper(io_context, writes),
      pairing(options.code_lifetime,
              options.pairing_memory_mib * 1024 * 1024 / kPairingBytesPerCode,
              options.codes_per_range),
      hub(
          HubConfig{options.ping_interval, std::chrono::milliseconds(1000), options.max_talk},
          [this](int64_t community) -> Result<std::vector<Channel>> {
            const std::vector<Channel>* list = channel_lists.find(community);
            // An error rather than an empty list, so that a community whose list is not loaded is
            // not taken for one without channels.
            if (!list)
              return std::unexpected(cat("channels of community ", community, " not loaded"));
            return *list;
          },
          [this](int64_t community, std::string_view callsign) {
            return tokens.has_unit(community, callsign);
          },
          &keeper),
      api(writes, reads, pairing, limits, options.web_root),
      connections(std::make_shared<SharedConnections>(caps)),
      downloads(std::make_shared<Downloads>(options.downloads)),
      ws_handles{io, hub, limits.sign_in, reads, channel_lists},
      http_handles{io, api, tokens, channel_lists, reads, downloads, ws_handles},
      tick_timer(io),
      watch_timer(io),
      sweep_timer(io) {
  if (options.approve_limit)
    limits.approve = RateLimit(*options.approve_limit, *options.approve_limit);
  if (options.sign_in_limit)
    limits.sign_in = RateLimit(*options.sign_in_limit, *options.sign_in_limit);
}

void Home::start_timers() {
  tick();
  watch();
  sweep();
}

void Home::tick() {
  hub.tick(clock_now());
  tick_timer.expires_after(kTickInterval);
  tick_timer.async_wait([this](beast::error_code ec) {
    // A cancelled wait arrives with an error and ends the chain without touching this object.
    if (!ec) tick();
  });
}

// The next watch is armed only once this one's result is dealt with, failed or not, so two reads
// never overlap and a slow read delays the next.
void Home::watch() {
  // The job holds its own reference to the state, so the state lives as long as the job does.
  auto job = [state = watch_state](Store& store) { return read_data_change(*state, store); };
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
  // A job that was not accepted still needs the timer armed, or the watch would end here.
  if (!writes.run(std::move(job), std::move(done))) {
    watch_timer.expires_after(kWatchInterval);
    watch_timer.async_wait([this](beast::error_code ec) {
      if (!ec) watch();
    });
  }
}

void Home::apply(DataChange& change) {
  Now now = clock_now();
  // Replaced whole, so that a token no longer in the database also leaves the index, which lets
  // radios in without a read.
  if (change.tokens) tokens = std::move(*change.tokens);
  std::vector<int64_t> revoked;
  for (int64_t id : hub.devices_in_use()) {
    // Relies on active_devices being ascending. With devices 3, 5 and 8 in use and 3 and 8 active,
    // 5 is revoked.
    if (!std::binary_search(change.active_devices.begin(), change.active_devices.end(), id))
      revoked.push_back(id);
  }
  if (!revoked.empty()) hub.revoke(revoked, now);
  auto live = hub.connected_communities();
  for (const auto& list : change.lists) {
    // Stored before the hub is told, because the hub gets its channels from here through its
    // callback.
    channel_lists.set(list.community_id, list.channels);
    // A community first seen now may have changed since its radios connected.
    bool changed =
        !list.fresh || std::find(live.begin(), live.end(), list.community_id) != live.end();
    // A new community with nobody connected only has its list stored.
    if (changed) hub.channels_changed(list.community_id, list.rev, now);
  }
}

void Home::sweep() {
  auto now = std::chrono::steady_clock::now();
  pairing.sweep(now);
  api.revoke_lapsed(pairing.take_lapsed());
  limits.sweep(now);
  if (auto line = evictions.flush(now)) std::cerr << "[dispatch] " << *line << "\n";
  if (refused > 0) {
    std::size_t open = 0;
    std::size_t unproven = 0;
    {
      // Held just for the two counts, so that writing the line below does not keep other threads
      // waiting for the table.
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

}  // namespace qv::dispatch
