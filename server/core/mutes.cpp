/*
 * Switches mutes on and off in memory at once and hands each change to the keeper through `kept_`.
 * The keeper's answer comes back to `settled`, which messages the unit's radios. `told_on_`
 * remembers what they last heard, so a failed write that changes nothing for them stays quiet.
 */
#include "core/mutes.h"

namespace qv::dispatch {
namespace {

Json muted_json(const Mute& mute) {
  return mute.until ? Json{{"until", *mute.until}} : Json();
}

}  // namespace

// The last callback captures `this`, so the object must stay at its address.
Mutes::Mutes(Sessions& sessions, Keeper* keeper)
    : sessions_(sessions),
      kept_(
          keeper,
          [](Keeper& k, const UnitKey& unit, const std::optional<Mute>& want, Keeper::Done done) {
            if (want) {
              k.keep_mute(MuteRecord{unit.first, unit.second, want->until}, std::move(done));
            } else {
              k.drop_mute(unit.first, unit.second, std::move(done));
            }
          },
          [this](const UnitKey& unit, const auto& s) { settled(unit, s.held); }) {}

void Mutes::restore(const std::vector<MuteRecord>& mutes) {
  for (const auto& m : mutes) {
    UnitKey unit{m.community_id, m.callsign};
    kept_.restore(unit, Mute{m.until});
    // Counted as told although nothing is sent here: a radio hears a settled mute through `tell`.
    told_on_.insert(unit);
  }
}

void Mutes::mute(const UnitKey& unit, Mute mute) {
  kept_.set(unit, mute);
  kept_.keep(unit);
}

bool Mutes::unmute(const UnitKey& unit) {
  if (!kept_.erase(unit)) return false;
  kept_.keep(unit);
  return true;
}

void Mutes::expire(double wall) {
  // Collected first, because `unmute` changes the set being walked.
  std::vector<UnitKey> ended;
  for (const auto& [unit, mute] : kept_.live()) {
    if (mute.until && *mute.until <= wall) ended.push_back(unit);
  }
  for (const UnitKey& unit : ended) unmute(unit);
}

void Mutes::tell(const RadioSession& radio) const {
  UnitKey unit = radio.unit();
  if (kept_.pending(unit)) return;
  if (const Mute* mute = kept_.find(unit)) radio.send("muted", muted_json(*mute));
}

// A failed unmute leaves the mute on and sends "muted" again, since a radio that joined during the
// write got nothing from `tell`.
void Mutes::settled(const UnitKey& unit, bool held) {
  bool on = kept_.contains(unit);
  bool told_on = told_on_.contains(unit);
  if (!held && !on && !told_on) return;  // the radios' picture is right as it is
  if (on) {
    told_on_.insert(unit);
  } else {
    told_on_.erase(unit);
  }
  const Mute* mute = kept_.find(unit);
  Payload text = make_payload(mute ? encode("muted", muted_json(*mute)) : encode("unmuted"));
  sessions_.each_radio([&](RadioSession& r) {
    if (r.community_id == unit.first && r.callsign == unit.second) r.out->send_text(text);
  });
}

}  // namespace qv::dispatch
