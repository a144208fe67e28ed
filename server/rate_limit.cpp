/*
 * Refills an address's bucket from the time since its last call, then spends one token per
 * admitted attempt, all under one mutex.
 */
#include "rate_limit.h"

#include <algorithm>

namespace vekt::backend {

bool RateLimiter::Allow(const std::string& address, double now_seconds) {
  if (limit_.per_minute <= 0) return true;
  const double rate = limit_.per_minute / 60.0;
  std::lock_guard lock(mu_);
  auto it = buckets_.find(address);
  if (it == buckets_.end()) {
    if (buckets_.size() >= max_addresses_) Prune(now_seconds);
    if (buckets_.size() >= max_addresses_) return false;  // every bucket is in use: refuse, stay bounded
    it = buckets_.emplace(address, Bucket{limit_.burst, now_seconds}).first;
  }
  Bucket& bucket = it->second;
  // At 30 per minute the rate is 0.5, so 4 idle seconds add 2 tokens.
  bucket.tokens = std::min(limit_.burst, bucket.tokens + (now_seconds - bucket.last) * rate);
  bucket.last = now_seconds;
  if (bucket.tokens < 1.0) return false;
  bucket.tokens -= 1.0;
  return true;
}

// Runs under Allow's lock; forgetting a full bucket loses nothing, since a new one starts full.
void RateLimiter::Prune(double now_seconds) {
  const double rate = limit_.per_minute / 60.0;
  std::erase_if(buckets_, [&](const auto& entry) {
    return entry.second.tokens + (now_seconds - entry.second.last) * rate >= limit_.burst;
  });
}

}  // namespace vekt::backend
