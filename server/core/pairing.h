// Pending pairing codes, held in memory only: a code is started by a radio, approved on the
// approval page by a unit key (the approval stores the new device before it says so), and
// claimed once by the radio's next poll, which takes the stored device's token.
//
// Codes are counted per address range (see address.h). A range holds at most its share of
// codes, and the pool holds as many as its memory budget allows; when either is full, the
// oldest unapproved code of the range that holds the most gives way. So one range can fill
// neither the pool nor keep a radio elsewhere from getting a code; a radio whose code gave
// way sees it expire and asks for another, as it does at the end of a code's lifetime.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/store.h"

namespace qv::dispatch {

using SteadyTime = std::chrono::steady_clock::time_point;

inline constexpr std::size_t kPairingCodeLength = 8;
// What one pending code costs, its bookkeeping included, to size the pool by memory.
inline constexpr std::size_t kPairingBytesPerCode = 256;

class Pairing {
 public:
  Pairing(std::chrono::seconds lifetime, std::size_t max_pending, std::size_t max_per_range)
      : lifetime_(lifetime), max_pending_(max_pending), max_per_range_(max_per_range) {}

  std::chrono::seconds lifetime() const { return lifetime_; }

  // A fresh code for a radio in `range`; none only when every code that could give way is
  // approved already.
  std::optional<std::string> start(std::string_view range, SteadyTime now);

  // What an approved code hands its radio: the device the approval stored, and its token.
  struct Claim {
    std::string token;
    int64_t device_id = 0;
    Community community;
  };
  enum class State { kPending, kClaimed, kGone };
  struct Status {
    State state = State::kGone;
    std::optional<Claim> claim;  // when claimed
  };
  // What a radio's poll sees. A stored claim goes out once: the code ends with it.
  Status poll(std::string_view code, SteadyTime now);

  enum class Approval { kApproved, kUnknown, kAlreadyApproved };
  // Takes the code for an approval whose device is being stored; until `hand_over` or
  // `release`, its polls see it pending and further approvals are refused.
  Approval approve(std::string_view code, SteadyTime now);
  // The approval's device is stored: its claim goes to the code's next poll. False when the
  // code is gone meanwhile.
  bool hand_over(std::string_view code, Claim claim);
  // The device could not be stored: the code may be approved again.
  void release(std::string_view code);
  // Devices stored for codes that ended unclaimed since the last call: nobody holds their
  // tokens.
  std::vector<int64_t> take_lapsed() { return std::exchange(lapsed_, {}); }

  // Forgets expired codes.
  void sweep(SteadyTime now);
  std::size_t pending() const { return codes_.size(); }
  std::size_t held_by(std::string_view range) const;

 private:
  struct Entry {
    SteadyTime expires;
    bool approved = false;
    std::optional<Claim> claim;
    std::string range;
  };
  struct Range {
    std::size_t count = 0;
    std::deque<std::string> order;  // its codes, oldest first; some may be gone already
  };
  Entry* live(std::string_view code, SteadyTime now);
  void erase(const std::string& code);
  void set_count(const std::string& range, Range& r, std::size_t count);
  bool evict_from(const std::string& range);

  std::chrono::seconds lifetime_;
  std::size_t max_pending_;
  std::size_t max_per_range_;
  std::unordered_map<std::string, Entry> codes_;
  std::unordered_map<std::string, Range> ranges_;
  std::set<std::pair<std::size_t, std::string>> by_count_;  // ranges holding codes
  std::vector<int64_t> lapsed_;
};

}  // namespace qv::dispatch
