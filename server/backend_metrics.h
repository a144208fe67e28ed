// The backend's metrics for its operators (docs/metrics.md lists them): requests by endpoint and
// status, their latency, database failures and logins refused by the rate limit. Thread-safe:
// every handler thread counts; a MetricsServer renders `registry()` on a thread of its own.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace prometheus {
class Counter;
class Histogram;
class Registry;
}  // namespace prometheus

namespace vekt::backend {

class BackendMetrics {
 public:
  // `base_path` is the API's ("/api/v1/"): the endpoints below it are the Api's own.
  explicit BackendMetrics(std::string base_path);
  ~BackendMetrics();
  BackendMetrics(const BackendMetrics&) = delete;
  BackendMetrics& operator=(const BackendMetrics&) = delete;

  std::shared_ptr<const prometheus::Registry> registry() const;

  // One request answered: its path as received (counted under the endpoint it names, "/health", or
  // "other" for anything else, so that made-up paths add no series), its status and its time.
  void Request(std::string_view path, int status, double seconds);
  // A request that failed on the database (nothing of it was stored).
  void DatabaseError();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vekt::backend
