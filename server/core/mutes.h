// Units a dispatcher muted, kept across a restart: a muted unit's radios may not talk.
#pragma once

#include <optional>
#include <set>
#include <vector>

#include "core/keeper.h"
#include "core/sessions.h"
#include "core/write_behind.h"

namespace qv::dispatch {

struct Mute {
  std::optional<double> until;  // the wall-clock second it ends; none until unmuted
  bool operator==(const Mute&) const = default;
};

// A mute holds at once; the unit's radios hear "muted" and "unmuted" once the store holds the
// change. A change the store could not keep is taken back, and told only when it leaves the
// radios with a wrong picture.
class Mutes {
 public:
  Mutes(Sessions& sessions, Keeper* keeper);

  void restore(const std::vector<MuteRecord>& mutes);
  const Mute* find(const UnitKey& unit) const { return kept_.find(unit); }
  bool muted(const UnitKey& unit) const { return kept_.contains(unit); }

  void mute(const UnitKey& unit, Mute mute);
  // False when the unit was not muted.
  bool unmute(const UnitKey& unit);
  // Timed mutes that have run out end.
  void expire(double wall);
  // Tells a radio its unit's mute, unless a change of it is still being written (the radio
  // hears of it once the store holds it).
  void tell(const RadioSession& radio) const;

 private:
  void settled(const UnitKey& unit, bool held);

  Sessions& sessions_;
  WriteBehind<UnitKey, Mute> kept_;
  std::set<UnitKey> told_on_;  // units whose radios were told last that they are muted
};

}  // namespace qv::dispatch
