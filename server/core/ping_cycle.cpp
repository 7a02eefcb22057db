/*
 * Spreads the pings over a ring of slots, and `ping_due` walks those that came due since its last
 * call. `add` and `remove` keep each radio's `Place` in step with its entry.
 */
#include "core/ping_cycle.h"

#include <algorithm>

#include "core/protocol.h"

namespace qv::dispatch {
namespace {

// Slots of the ping cycle: a tick pings the radios of the slots whose time has come.
constexpr std::size_t kPingSlots = 100;

}  // namespace

void PingCycle::add(Outlet* out, Place& place) {
  if (slots_.empty()) slots_.resize(kPingSlots);
  std::size_t best = next_slot_;
  for (std::size_t i = 0; i < kPingSlots; ++i) {
    std::size_t slot = (next_slot_ + i) % kPingSlots;
    if (slots_[slot].size() < slots_[best].size()) best = slot;
  }
  next_slot_ = (best + 1) % kPingSlots;
  place.slot = best;
  place.pos = slots_[best].size();
  slots_[best].push_back({out, &place});
}

void PingCycle::remove(const Place& place) {
  std::vector<Member>& slot = slots_[place.slot];
  Member last = slot.back();
  // The last member fills the gap and learns its new position; removing the last one itself works
  // too.
  slot[place.pos] = last;
  last.place->pos = place.pos;
  slot.pop_back();
}

void PingCycle::ping_due(const Now& now) {
  if (!epoch_) epoch_ = now.steady;
  // At an interval of 5000 ms a slot lasts 50 ms, so 120 ms after the epoch `due` is 2 + 1 = 3.
  // The 1 ms minimum prevents division by zero for intervals under 100 ms.
  auto slot_time = std::max<std::chrono::steady_clock::duration>(std::chrono::milliseconds(1),
                                                                 interval_ / kPingSlots);
  uint64_t due = static_cast<uint64_t>((now.steady - *epoch_) / slot_time) + 1;
  if (due - slots_pinged_ > kPingSlots) slots_pinged_ = due - kPingSlots;
  if (slots_.empty()) {
    slots_pinged_ = due;
    return;
  }
  Payload ping;
  for (; slots_pinged_ < due; ++slots_pinged_) {
    for (const Member& m : slots_[slots_pinged_ % kPingSlots]) {
      if (!ping) ping = make_payload(encode("ping", Json{{"t", now.wall}}));
      m.out->send_text(ping);
    }
  }
}

}  // namespace qv::dispatch
