// The channel lists the hub reads, kept on the home thread.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "core/store.h"

namespace qv::dispatch {

// Loaded on the store's threads before a radio or a dispatcher of the community joins, and
// again when the admin command changes them.
class ChannelLists {
 public:
  const std::vector<Channel>* find(int64_t community_id) const {
    auto it = lists_.find(community_id);
    return it == lists_.end() ? nullptr : &it->second;
  }
  bool contains(int64_t community_id) const { return lists_.contains(community_id); }
  // The list as the watch over the database read it last.
  void set(int64_t community_id, std::vector<Channel> channels) {
    lists_[community_id] = std::move(channels);
  }
  // The list read with a joining radio's or dispatcher's identity, unless the watch has a list
  // already (the same or a newer one).
  void learn(int64_t community_id, std::vector<Channel> channels) {
    lists_.try_emplace(community_id, std::move(channels));
  }

 private:
  std::map<int64_t, std::vector<Channel>> lists_;
};

}  // namespace qv::dispatch
