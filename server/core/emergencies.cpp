#include "core/emergencies.h"

namespace qv::dispatch {

Emergencies::Emergencies(Sessions& sessions, Keeper* keeper)
    : sessions_(sessions),
      kept_(
          keeper,
          [](Keeper& k, int64_t device, const std::optional<EmergencyRecord>& want,
             Keeper::Done done) {
            if (want) {
              k.keep_emergency(*want, std::move(done));
            } else {
              k.drop_emergency(device, std::move(done));
            }
          },
          [this](int64_t device, const auto& s) {
            // A change taken back reaches the dispatchers.
            if (s.restored) notify(*kept_.find(device), true);
            if (s.removed) notify(*s.removed, false);
            settled(device, !s.held && s.asked && !kept_.contains(device));
          }) {}

void Emergencies::restore(const std::vector<EmergencyRecord>& emergencies) {
  for (const auto& e : emergencies) kept_.restore(e.device_id, e);
}

void Emergencies::notify(const EmergencyRecord& emergency, bool active) {
  Json data{{"callsign", emergency.callsign}, {"device", emergency.device_id}, {"active", active}};
  if (active) data["freq_khz"] = emergency.freq_khz;
  sessions_.notify_dispatchers(emergency.community_id, "emergency", data);
}

// The radio hears how its emergency stands once the store holds it: while a change is being
// written, the answer waits for it.
void Emergencies::set(RadioSession& radio, bool active) {
  if (!active) {
    if (!end(radio.device_id) && !pending(radio.device_id)) radio.send("emergency_end");
    return;
  }
  if (!radio.tuned) {
    radio.send("emergency_denied", Json{{"reason", "no_channel"}});
    return;
  }
  if (on(radio.device_id)) {
    if (!pending(radio.device_id)) ack(radio);
    return;
  }
  EmergencyRecord record{radio.device_id, radio.community_id, radio.callsign, radio.tuned->second};
  kept_.set(radio.device_id, record);
  notify(record, true);
  kept_.keep(radio.device_id);
}

bool Emergencies::end(int64_t device_id) {
  const EmergencyRecord* live = kept_.find(device_id);
  if (!live) return false;
  EmergencyRecord record = *live;
  kept_.erase(device_id);
  notify(record, false);
  kept_.keep(device_id);  // its radios hear "emergency_end" once the store holds it
  return true;
}

void Emergencies::ack(const RadioSession& radio) const {
  radio.send("emergency_ack", Json{{"cad", sessions_.dispatcher_on_duty(radio.community_id)},
                                   {"scope", "community"},
                                   {"air", radio.room != nullptr}});
}

// Once the store answered the last change handed over for the device, its radios are told how
// it stands (a raise that could not be kept is denied with "storage_busy").
void Emergencies::settled(int64_t device_id, bool raise_failed) {
  bool is_on = on(device_id);
  sessions_.each_radio([&](RadioSession& r) {
    if (r.device_id != device_id) return;
    if (is_on) {
      ack(r);
    } else if (raise_failed) {
      r.send("emergency_denied", Json{{"reason", "storage_busy"}});
    } else {
      r.send("emergency_end");
    }
  });
}

}  // namespace qv::dispatch
