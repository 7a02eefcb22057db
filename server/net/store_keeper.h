// The store's side of the radio state: what the hub must keep across a restart is written to
// the store, on the storage thread.
#pragma once

#include <functional>
#include <iostream>

#include "core/hub.h"
#include "core/storage.h"

namespace qv::dispatch {

// Writes what the hub must keep across a restart to the store, on the storage thread.
struct StoreKeeper : Keeper {
  explicit StoreKeeper(Storage& s) : storage(s) {}
  void keep_mute(const MuteRecord& mute) override;
  void drop_mute(int64_t community_id, const std::string& callsign) override;
  void keep_emergency(const EmergencyRecord& emergency) override;
  void drop_emergency(int64_t device_id) override;
  void after_kept(std::function<void()> then) override;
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

}  // namespace qv::dispatch
