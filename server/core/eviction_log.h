// What the log says of connections evicted to make room: the first at once, then at most one
// line per period, with how many went since the last line and the range that gave up the most.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>

namespace qv::dispatch {

class EvictionLog {
 public:
  using Clock = std::chrono::steady_clock;
  explicit EvictionLog(Clock::duration period) : period_(period) {}

  // One connection of `range` was evicted; the line to log now, if one is due.
  std::optional<std::string> note(const std::string& range, Clock::time_point now);
  // The line for evictions not told yet, once the period has passed since the last line.
  std::optional<std::string> flush(Clock::time_point now);

 private:
  std::string line();

  Clock::duration period_;
  std::optional<Clock::time_point> last_line_;
  std::size_t count_ = 0;
  std::unordered_map<std::string, std::size_t> by_range_;
};

}  // namespace qv::dispatch
