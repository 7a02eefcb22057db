#include "core/rate_limit.h"

#include <algorithm>

namespace qv::dispatch {

double RateLimit::level(const Bucket& bucket, Time now) const {
  double seconds = std::chrono::duration<double>(now - bucket.at).count();
  return std::min(burst_, bucket.tokens + std::max(0.0, seconds) * per_second_);
}

bool RateLimit::allow(std::string_view address, Time now) {
  auto [it, inserted] = buckets_.try_emplace(std::string(address), Bucket{burst_, now});
  Bucket& bucket = it->second;
  bucket.tokens = level(bucket, now);
  bucket.at = now;
  if (bucket.tokens < 1.0) return false;
  bucket.tokens -= 1.0;
  return true;
}

void RateLimit::sweep(Time now) {
  std::erase_if(buckets_, [&](const auto& item) { return level(item.second, now) >= burst_; });
}

}  // namespace qv::dispatch
