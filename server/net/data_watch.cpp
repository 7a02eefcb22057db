/*
 * Compares the database with what the watch remembers and collects the differences. The version
 * decides whether anything is read at all, then each community's revision decides whether its
 * channels are.
 */
#include "net/data_watch.h"

namespace qv::dispatch {

Result<std::optional<DataChange>> read_data_change(WatchState& state, Store& store) {
  auto version = store.data_version();
  if (!version) return std::unexpected(version.error());
  bool first = !state.version;
  // The usual way out, after a single read. An unset version equals no number, so the first run
  // always goes on.
  if (state.version == *version) return std::optional<DataChange>{};
  auto communities = store.communities();
  if (!communities) return std::unexpected(communities.error());
  DataChange change;
  for (const auto& c : *communities) {
    auto known = state.revs.find(c.id);
    bool fresh = known == state.revs.end();
    if (first) {
      state.revs[c.id] = c.channels_rev;  // what the server starts with is no change
      continue;
    }
    // With revision 4 remembered, a community still at 4 is skipped and one at 5 has its channels
    // read; a new one is always read.
    if (!fresh && known->second == c.channels_rev) continue;
    auto channels = store.channels(c.id);
    if (!channels) return std::unexpected(channels.error());
    state.revs[c.id] = c.channels_rev;
    change.lists.push_back({c.id, c.channels_rev, fresh, std::move(*channels)});
  }
  if (!first) {
    auto active = store.active_devices();
    if (!active) return std::unexpected(active.error());
    change.active_devices = std::move(*active);
    auto tokens = store.token_index();
    if (!tokens) return std::unexpected(tokens.error());
    change.tokens = std::move(*tokens);
  }
  state.version = *version;
  if (first) return std::optional<DataChange>{};
  return std::optional<DataChange>{std::move(change)};
}

}  // namespace qv::dispatch
