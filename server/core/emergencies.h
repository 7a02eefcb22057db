// Radios' emergencies, kept across a restart and while a radio's link is down.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "core/keeper.h"
#include "core/sessions.h"
#include "core/write_behind.h"

namespace qv::dispatch {

// An emergency is raised and ended at once for the dispatchers; the device's radios hear how
// it stands ("emergency_ack", "emergency_end") once the store holds it. A change the store
// could not keep is taken back, and the dispatchers hear of that too.
class Emergencies {
 public:
  Emergencies(Sessions& sessions, Keeper* keeper);

  void restore(const std::vector<EmergencyRecord>& emergencies);
  const std::map<int64_t, EmergencyRecord>& all() const { return kept_.live(); }
  bool on(int64_t device_id) const { return kept_.contains(device_id); }
  // A change of the device's emergency is still being written.
  bool pending(int64_t device_id) const { return kept_.pending(device_id); }

  // The radio raises or ends its emergency.
  void set(RadioSession& radio, bool active);
  // Ends a device's emergency everywhere: its radio, if connected, and the dispatchers. False
  // when it had none.
  bool end(int64_t device_id);
  void ack(const RadioSession& radio) const;

 private:
  void notify(const EmergencyRecord& emergency, bool active);
  void settled(int64_t device_id, bool raise_failed);

  Sessions& sessions_;
  WriteBehind<int64_t, EmergencyRecord> kept_;  // by device
};

}  // namespace qv::dispatch
