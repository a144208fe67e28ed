// Login attempts per client address: a token bucket per address (a burst, refilled at a steady
// rate). Thread-safe. Buckets that have refilled completely are forgotten when the table grows.
#pragma once

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace vekt::backend {

struct RateLimit {
  double per_minute = 30;  // steady rate; 0 turns the limit off
  double burst = 30;       // attempts allowed at once (at least one: a smaller burst counts as one)
};

class RateLimiter {
 public:
  explicit RateLimiter(RateLimit limit, std::size_t max_addresses = 100000)
      : limit_(limit), max_addresses_(max_addresses) {
    // A bucket that can never hold a whole attempt would refuse every login at any slow rate.
    limit_.burst = std::max(limit_.burst, 1.0);
  }

  // Takes one attempt for `address` at `now_seconds` (any monotonic clock); false when none is left.
  bool Allow(const std::string& address, double now_seconds);

 private:
  struct Bucket {
    double tokens;
    double last;
  };

  void Prune(double now_seconds);

  RateLimit limit_;
  std::size_t max_addresses_;
  std::mutex mu_;
  std::unordered_map<std::string, Bucket> buckets_;
};

}  // namespace vekt::backend
