// The cycle in which the hub pings its radios.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/outlet.h"

namespace qv::dispatch {

// Each radio has its own slot in the ping cycle, so a tick pings a share of them, not all.
class PingCycle {
 public:
  // A radio's place in the cycle, kept by the radio and moved by the cycle.
  struct Place {
    std::size_t slot = 0;
    std::size_t pos = 0;
  };

  explicit PingCycle(std::chrono::milliseconds interval) : interval_(interval) {}

  // The radio joins the slot with the fewest radios, so the cycle stays even as radios come
  // and go. `place` must stay where it is until `remove`.
  void add(Outlet* out, Place& place);
  void remove(const Place& place);
  // Pings the radios of every slot whose time has come since the last call; after a late call
  // each radio is still pinged once, never twice.
  void ping_due(const Now& now);

 private:
  struct Member {
    Outlet* out;
    Place* place;
  };
  std::chrono::milliseconds interval_;
  std::vector<std::vector<Member>> slots_;  // radios by their slot
  std::size_t next_slot_ = 0;               // where the search for the emptiest starts
  std::optional<std::chrono::steady_clock::time_point> epoch_;  // the cycle's first call
  uint64_t slots_pinged_ = 0;  // slots whose time has come, since the epoch
};

}  // namespace qv::dispatch
