// A record per key that the hub changes at once and the keeper writes behind it: the emergencies
// by device and the mutes by unit.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>

#include "core/keeper.h"

namespace qv::dispatch {

// The live records, which the hub changes at once, and what the store holds of each key as far
// as the keeper's answers tell. `keep` hands a key's live record (or its removal) to the keeper;
// once the last change handed over for the key is answered, `settle` runs. A change that
// failed while no later one is waiting takes the key's live record back to what the store
// holds. Without a keeper every change is held at once.
template <typename Key, typename Record>
class WriteBehind {
 public:
  using Write = std::function<void(Keeper& keeper, const Key& key,
                                   const std::optional<Record>& want, Keeper::Done done)>;
  // How the last change handed over for a key ended.
  struct Settled {
    bool held = false;   // the store holds it
    bool asked = false;  // it was a record (else the record's removal)
    // What taking a failed change back did: put the stored record back where none was live,
    // or took away the live one, which the store does not hold.
    bool restored = false;
    std::optional<Record> removed;
  };
  using Settle = std::function<void(const Key& key, const Settled& settled)>;

  WriteBehind(Keeper* keeper, Write write, Settle settle)
      : keeper_(keeper), write_(std::move(write)), settle_(std::move(settle)) {}

  const std::map<Key, Record>& live() const { return live_; }
  const Record* find(const Key& key) const {
    auto it = live_.find(key);
    return it == live_.end() ? nullptr : &it->second;
  }
  bool contains(const Key& key) const { return live_.contains(key); }
  void set(const Key& key, Record record) { live_[key] = std::move(record); }
  bool erase(const Key& key) { return live_.erase(key) > 0; }

  // A record the store held when the process started.
  void restore(const Key& key, const Record& record) {
    live_[key] = record;
    held_[key].record = record;
  }

  // A change of the key is still being written.
  bool pending(const Key& key) const {
    auto it = held_.find(key);
    return it != held_.end() && it->second.answered != it->second.handed;
  }

  void keep(const Key& key) {
    std::optional<Record> want;
    if (auto it = live_.find(key); it != live_.end()) want = it->second;
    ++held_[key].handed;
    auto done = [this, key, want](bool held) {
      Held& h = held_[key];
      ++h.answered;
      if (held) h.record = want;
      if (h.answered != h.handed) return;  // a later change is on its way
      Settled settled{held, want.has_value(), false, std::nullopt};
      if (!held) {
        auto it = live_.find(key);
        if (h.record) {
          settled.restored = it == live_.end();
          live_[key] = *h.record;
        } else if (it != live_.end()) {
          settled.removed = std::move(it->second);
          live_.erase(it);
        }
      }
      if (!h.record) held_.erase(key);
      settle_(key, settled);
    };
    if (!keeper_) {
      done(true);
    } else {
      write_(*keeper_, key, want, std::move(done));
    }
  }

 private:
  struct Held {
    std::optional<Record> record;  // what the store holds
    uint64_t handed = 0;           // changes handed to the keeper
    uint64_t answered = 0;         // of those, answered
  };

  Keeper* keeper_;
  Write write_;
  Settle settle_;
  std::map<Key, Record> live_;
  std::map<Key, Held> held_;
};

}  // namespace qv::dispatch
