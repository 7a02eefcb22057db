/*
 * Computes a bucket's level on demand from the time passed since it was last used, so no timer is
 * needed to refill it.
 */
#include "core/rate_limit.h"

#include <algorithm>

namespace qv::dispatch {

double TokenBucket::level(const Rate& rate, Time now) const {
  // At 30 per minute, an empty bucket holds 4 * 0.5 = 2 tokens after four seconds.
  double seconds = std::chrono::duration<double>(now - at_).count();
  return std::min(rate.burst, tokens_ + std::max(0.0, seconds) * rate.per_second);
}

bool TokenBucket::take(const Rate& rate, Time now) {
  tokens_ = level(rate, now);
  at_ = now;
  if (tokens_ < 1.0) return false;
  tokens_ -= 1.0;
  return true;
}

bool RateLimit::allow(std::string_view address, Time now) {
  auto [it, inserted] = buckets_.try_emplace(std::string(address), rate_, now);
  return it->second.take(rate_, now);
}

void RateLimit::sweep(Time now) {
  // A full bucket behaves like a new one, so forgetting it changes no answer.
  std::erase_if(buckets_, [&](const auto& item) { return item.second.full(rate_, now); });
}

}  // namespace qv::dispatch
