// The bounds of one update transfer (the update server's answer, or a package) and the watch that
// holds a download to them while it runs: no more bytes than a cap, whether the server announced
// its length or not; progress in every stretch of time; an end before a deadline. The platforms'
// fetchers report to it what they read and stop with its reason.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/result.h"

namespace qv::shell {

struct TransferLimits {
  // What is fetched, as the reasons name it ("the package").
  std::string what;
  std::uint64_t max_bytes = 0;
  // At least `min_progress` bytes must come in each stall window; a read waits no longer than
  // one window for anything at all.
  std::chrono::milliseconds stall_window{0};
  std::uint64_t min_progress = 0;
  // The whole transfer, from the request to its last byte.
  std::chrono::milliseconds deadline{0};
};

class TransferWatch {
 public:
  using Clock = std::chrono::steady_clock;

  TransferWatch(const TransferLimits& limits, Clock::time_point start);

  // The length the answer announced: refused at once above the cap.
  Status announced(std::uint64_t length);
  // `bytes` came in at `now` (none for a read that ended with nothing) and are added to `body`,
  // whose room grows with it but never past the cap. Refused, adding nothing, when the whole
  // would pass the cap; refused when a stall window passed with too little, or past the deadline.
  Status take(std::string& body, std::string_view bytes, Clock::time_point now);
  // The answer ended: refused when it is shorter than it announced.
  Status finished() const;
  // The reason for a read that waited a whole stall window for nothing.
  std::string stalled() const;

  std::uint64_t total() const { return total_; }

 private:
  const TransferLimits& limits_;
  Clock::time_point start_;
  Clock::time_point window_start_;
  std::uint64_t window_bytes_ = 0;
  std::uint64_t total_ = 0;
  std::optional<std::uint64_t> announced_;
};

// "64 MiB", "64 KiB", "1500 bytes", "1 byte": a size as the reasons give it.
std::string size_text(std::uint64_t bytes);
// "10 min", "30 s", "250 ms": a duration as the reasons give it.
std::string duration_text(std::chrono::milliseconds duration);

}  // namespace qv::shell
