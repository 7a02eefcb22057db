/*
 * Answers which unit and community a token stands for by three lookups in memory, token hash to
 * device, device to unit, unit to community. learn fills the same maps, and no method removes an
 * entry.
 */
#include "core/token_index.h"

#include <algorithm>

#include "core/secrets.h"

namespace qv::dispatch {

std::optional<Identity> TokenIndex::find(std::string_view token) const {
  auto device = devices_.find(secret_hash(token));
  if (device == devices_.end()) return std::nullopt;
  // The three maps are filled separately, so a device may lack its unit or community; that counts
  // as not found, like an unknown token.
  auto unit = units_.find(device->second.unit_id);
  if (unit == units_.end()) return std::nullopt;
  auto community = communities_.find(unit->second.community_id);
  if (community == communities_.end()) return std::nullopt;
  return Identity{device->second.device_id, unit->second, community->second};
}

void TokenIndex::learn(std::string_view token, const Identity& identity) {
  add(secret_hash(token), identity.device_id, identity.unit.id);
  add_unit(identity.unit);
  add_community(identity.community);
}

bool TokenIndex::has_unit(int64_t community_id, std::string_view callsign) const {
  return std::any_of(units_.begin(), units_.end(), [&](const auto& entry) {
    return entry.second.community_id == community_id && entry.second.callsign == callsign;
  });
}

void TokenIndex::add(std::string token_hash, int64_t device_id, int64_t unit_id) {
  devices_[std::move(token_hash)] = Device{device_id, unit_id};
}

}  // namespace qv::dispatch
