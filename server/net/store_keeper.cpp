#include "net/store_keeper.h"

namespace qv::dispatch {

void StoreKeeper::keep_mute(const MuteRecord& mute) {
  keep([mute](Store& store) { return store.save_mute(mute); });
}

void StoreKeeper::drop_mute(int64_t community_id, const std::string& callsign) {
  keep([community_id, callsign](Store& store) { return store.drop_mute(community_id, callsign); });
}

void StoreKeeper::keep_emergency(const EmergencyRecord& emergency) {
  keep([emergency](Store& store) { return store.save_emergency(emergency); });
}

void StoreKeeper::drop_emergency(int64_t device_id) {
  keep([device_id](Store& store) { return store.drop_emergency(device_id); });
}

void StoreKeeper::after_kept(std::function<void()> then) {
  // The store runs its jobs in order: this one ends after every change handed over before.
  auto job = [](Store&) -> Result<void> { return {}; };
  auto done = [then = std::move(then)](const Result<void>&) { then(); };
  if (!storage.run(job, done)) then();
}

}  // namespace qv::dispatch
