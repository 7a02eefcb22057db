// Every active device's token, as its hash (the only form the store keeps), with the unit
// and the community it stands for: a connecting radio's token is checked here, on the home
// thread, without a read of the store and without waiting behind anything. The server loads
// it at start and again whenever another process (the admin command) changed the data; a
// device paired since is found by a read and learnt.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/store.h"

namespace qv::dispatch {

class TokenIndex {
 public:
  // The identity behind `token`, or none when the index does not know it (unknown, revoked,
  // or paired since the index was read: ask the store then).
  std::optional<Identity> find(std::string_view token) const;
  // Adds what a read of the store found for `token`.
  void learn(std::string_view token, const Identity& identity);
  void add(std::string token_hash, int64_t device_id, int64_t unit_id);
  void add_unit(Unit unit) { units_[unit.id] = std::move(unit); }
  void add_community(Community community) { communities_[community.id] = std::move(community); }
  std::size_t size() const { return devices_.size(); }
  bool has_unit(int64_t community_id, std::string_view callsign) const;

 private:
  struct Device {
    int64_t device_id = 0;
    int64_t unit_id = 0;
  };
  std::unordered_map<std::string, Device> devices_;  // by token hash
  std::unordered_map<int64_t, Unit> units_;
  std::unordered_map<int64_t, Community> communities_;
};

}  // namespace qv::dispatch
