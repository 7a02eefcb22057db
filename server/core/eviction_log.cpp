/*
 * Counts evicted connections by range and turns them into one log line per period, which note asks
 * for after counting and flush can ask for later.
 */
#include "core/eviction_log.h"

#include <algorithm>

namespace qv::dispatch {

std::optional<std::string> EvictionLog::note(const std::string& range, Clock::time_point now) {
  ++count_;
  ++by_range_[range];
  return flush(now);
}

std::optional<std::string> EvictionLog::flush(Clock::time_point now) {
  if (count_ == 0 || (last_line_ && now - *last_line_ < period_)) return std::nullopt;
  last_line_ = now;
  return line();
}

std::string EvictionLog::line() {
  // by_range_ is not empty here: flush returns early when count_ is 0, and note raises both
  // together, so `top` can be read.
  auto top = std::max_element(by_range_.begin(), by_range_.end(),
                              [](const auto& a, const auto& b) { return a.second < b.second; });
  std::string text = "evicted " + std::to_string(count_) + " connection" +
                     (count_ == 1 ? "" : "s") + " not signed in to make room, " +
                     std::to_string(top->second) + " from " + top->first;
  count_ = 0;
  by_range_.clear();
  return text;
}

}  // namespace qv::dispatch
