// Where the hub keeps what must outlive the process.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/store.h"

namespace qv::dispatch {

// Where the hub keeps what must outlive the process: the store, in the server. Every call
// follows a change of the hub's own state and says, through `done`, whether the store now
// holds it: true once it does, false when the write failed or could not even be queued (the
// store busy). `done` runs on the hub's thread, never within the call itself (but see a
// keeper that holds everything at once, as in tests), and the answers come in the order the
// calls were made. The hub tells a radio or a dispatcher of a change only once it is held,
// so a crash cannot take back what they were told; a change that failed is taken back.
class Keeper {
 public:
  using Done = std::function<void(bool held)>;
  virtual ~Keeper() = default;
  virtual void keep_mute(const MuteRecord& mute, Done done) = 0;
  virtual void drop_mute(int64_t community_id, const std::string& callsign, Done done) = 0;
  virtual void keep_emergency(const EmergencyRecord& emergency, Done done) = 0;
  virtual void drop_emergency(int64_t device_id, Done done) = 0;
  // Runs `then` once every change handed over before has been answered.
  virtual void after_kept(std::function<void()> then) = 0;
};

}  // namespace qv::dispatch
