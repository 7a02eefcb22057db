// Per-address token buckets: `burst` requests at once, refilled at `per_minute`.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <unordered_map>

namespace qv::dispatch {

class RateLimit {
 public:
  using Time = std::chrono::steady_clock::time_point;
  RateLimit(double burst, double per_minute) : burst_(burst), per_second_(per_minute / 60.0) {}

  // Takes one request from the address's bucket; false when it is empty.
  bool allow(std::string_view address, Time now);
  // Forgets buckets that have filled up again, so idle addresses cost nothing.
  void sweep(Time now);
  std::size_t tracked() const { return buckets_.size(); }

 private:
  struct Bucket {
    double tokens;
    Time at;
  };
  double level(const Bucket& bucket, Time now) const;

  double burst_;
  double per_second_;
  std::unordered_map<std::string, Bucket> buckets_;
};

}  // namespace qv::dispatch
