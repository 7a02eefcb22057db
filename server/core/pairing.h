// Pending pairing codes, held in memory only: a code is started by a radio, approved on the
// approval page by a unit key, and claimed once by the radio's next poll.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace qv::dispatch {

using SteadyTime = std::chrono::steady_clock::time_point;

inline constexpr std::size_t kPairingCodeLength = 8;

class Pairing {
 public:
  Pairing(std::chrono::seconds lifetime, std::size_t max_pending)
      : lifetime_(lifetime), max_pending_(max_pending) {}

  std::chrono::seconds lifetime() const { return lifetime_; }

  // A fresh code, or none when too many codes are pending.
  std::optional<std::string> start(SteadyTime now);

  enum class State { kPending, kApproved, kGone };
  struct Status {
    State state = State::kGone;
    int64_t unit_id = 0;  // the approving unit, when approved
  };
  // What a radio's poll sees. A code stays approved until `finish` hands it out.
  Status poll(std::string_view code, SteadyTime now);
  // Ends a code once its claim went out.
  void finish(std::string_view code) { codes_.erase(std::string(code)); }

  enum class Approval { kApproved, kUnknown, kAlreadyApproved };
  Approval approve(std::string_view code, int64_t unit_id, SteadyTime now);

  // Forgets expired codes.
  void sweep(SteadyTime now);
  std::size_t pending() const { return codes_.size(); }

 private:
  struct Entry {
    SteadyTime expires;
    std::optional<int64_t> unit_id;
  };
  Entry* live(std::string_view code, SteadyTime now);

  std::chrono::seconds lifetime_;
  std::size_t max_pending_;
  std::unordered_map<std::string, Entry> codes_;
};

}  // namespace qv::dispatch
