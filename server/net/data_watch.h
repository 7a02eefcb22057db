// The watch over the database: what the admin command changed (revoked devices, channel
// lists), read on the writer's thread once per change however many radios are connected.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "core/store.h"
#include "core/token_index.h"

namespace qv::dispatch {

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
  // The tokens as they are now.
  std::optional<TokenIndex> tokens;
};

// The watch's own memory; touched only by jobs on the writer's thread.
struct WatchState {
  std::optional<int64_t> version;
  std::map<int64_t, int64_t> revs;  // community id to its channel revision
};

// On the writer's thread: what changed since the last read, or nothing (the first read only
// learns what the server starts with).
Result<std::optional<DataChange>> read_data_change(WatchState& state, Store& store);

}  // namespace qv::dispatch
