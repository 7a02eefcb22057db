// Token buckets: one for a single client, and one per address.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <unordered_map>

namespace qv::dispatch {

// `burst` requests at once, refilled at `per_second` up to `burst`.
struct Rate {
  double burst;
  double per_second;
};

// A bucket holds its level; the rate it fills at is its owner's, given with each call.
class TokenBucket {
 public:
  using Time = std::chrono::steady_clock::time_point;
  TokenBucket(const Rate& rate, Time now) : tokens_(rate.burst), at_(now) {}

  // Takes one token; false when there is none.
  bool take(const Rate& rate, Time now);
  bool full(const Rate& rate, Time now) const { return level(rate, now) >= rate.burst; }

 private:
  double level(const Rate& rate, Time now) const;

  double tokens_;
  Time at_;
};

// A token bucket per address: `burst` requests at once, refilled at `per_minute`.
class RateLimit {
 public:
  using Time = TokenBucket::Time;
  RateLimit(double burst, double per_minute) : rate_{burst, per_minute / 60.0} {}

  // Takes one request from the address's bucket; false when it is empty.
  bool allow(std::string_view address, Time now);
  // Forgets buckets that have filled up again, so idle addresses cost nothing.
  void sweep(Time now);
  std::size_t tracked() const { return buckets_.size(); }

 private:
  Rate rate_;
  std::unordered_map<std::string, TokenBucket> buckets_;
};

}  // namespace qv::dispatch
