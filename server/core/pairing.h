// Pending pairing codes, held in memory only: a code is started by a radio, approved on the
// approval page by a unit key, and claimed once by the radio's next poll.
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

  enum class State { kPending, kApproved, kGone };
  struct Status {
    State state = State::kGone;
    int64_t unit_id = 0;  // the approving unit, when approved
  };
  // What a radio's poll sees. An approved code goes to one poll at a time: until `finish`
  // or `unclaim`, further polls see it pending.
  Status poll(std::string_view code, SteadyTime now);
  // Ends a code once its claim went out.
  void finish(std::string_view code) { erase(std::string(code)); }
  // The claim could not be completed; the next poll may try again.
  void unclaim(std::string_view code);

  // Whole seconds (rounded up) left of a code that waits for approval; none for a code that is
  // unknown, has run out or was approved already.
  std::optional<std::chrono::seconds> time_left(std::string_view code, SteadyTime now);

  enum class Approval { kApproved, kUnknown, kAlreadyApproved };
  Approval approve(std::string_view code, int64_t unit_id, SteadyTime now);

  // Forgets expired codes.
  void sweep(SteadyTime now);
  std::size_t pending() const { return codes_.size(); }
  std::size_t held_by(std::string_view range) const;

 private:
  struct Entry {
    SteadyTime expires;
    std::optional<int64_t> unit_id;
    bool claiming = false;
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
};

}  // namespace qv::dispatch
