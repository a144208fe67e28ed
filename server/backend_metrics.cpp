// The backend's metrics (see backend_metrics.h).
#include "backend_metrics.h"

#include <prometheus/counter.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>

#include <array>
#include <mutex>

#include "api.h"
#include "common/metrics.h"

namespace vekt::backend {

namespace {

// Status codes a reply may carry; each (endpoint, status) series is made on its first use.
constexpr int kFirstStatus = 100, kLastStatus = 599;
// 599 - 100 + 1 = 500 slots, indexed by status minus 100, so 404 uses slot 304.
constexpr std::size_t kStatuses = kLastStatus - kFirstStatus + 1;

}  // namespace

// The raw pointers here refer to metrics that the registry owns, so they stay good as long as
// `registry` is held.
struct BackendMetrics::Impl {
  struct Endpoint {
    std::string label;
    prometheus::Histogram* latency = nullptr;
    prometheus::Counter* rate_limited = nullptr;  // for the endpoints the login rate limit holds
    // Atomics can be neither copied nor moved; keeping the array on the heap lets an Endpoint move
    // into the vector. All slots start as null.
    std::unique_ptr<std::array<std::atomic<prometheus::Counter*>, kStatuses>> requests =
        std::make_unique<std::array<std::atomic<prometheus::Counter*>, kStatuses>>();
  };

  std::string base_path;
  std::shared_ptr<prometheus::Registry> registry = std::make_shared<prometheus::Registry>();
  prometheus::Family<prometheus::Counter>* requests = nullptr;
  prometheus::Counter* database_errors = nullptr;
  // Filled by the constructor and not resized afterwards, so handler threads search it without a
  // lock.
  std::vector<Endpoint> endpoints;  // the Api's, then "/health", then "other"
  std::mutex adding;                // making a (endpoint, status) series

  Endpoint& EndpointOf(std::string_view path) {
    if (path.starts_with(base_path)) {
      const std::string_view below = path.substr(base_path.size());
      // Stops short of the last two entries, which are not Api paths. A path below the base that
      // matches no label, say /api/v1/nope, falls through to "other".
      for (std::size_t i = 0; i + 2 < endpoints.size(); ++i)
        if (endpoints[i].label == below) return endpoints[i];
    }
    return path == "/health" ? endpoints[endpoints.size() - 2] : endpoints.back();
  }

  // The status must lie within 100 to 599, which Request checks. Once a series exists, its counter
  // is found without the lock.
  prometheus::Counter& RequestsOf(Endpoint& e, int status) {
    std::atomic<prometheus::Counter*>& slot = (*e.requests)[static_cast<std::size_t>(status - kFirstStatus)];
    if (prometheus::Counter* c = slot.load(std::memory_order_acquire)) return *c;
    std::lock_guard lock(adding);
    // Looked up again under the lock, because another thread may have made the series since the
    // first load. The release store below pairs with the acquire load above, so a thread that sees
    // the pointer also sees a finished counter.
    prometheus::Counter* c = slot.load(std::memory_order_relaxed);
    if (c == nullptr) {
      c = &requests->Add({{"endpoint", e.label}, {"status", std::to_string(status)}});
      slot.store(c, std::memory_order_release);
    }
    return *c;
  }
};

BackendMetrics::BackendMetrics(std::string base_path) : impl_(std::make_unique<Impl>()) {
  Impl& m = *impl_;
  m.base_path = std::move(base_path);
  prometheus::Registry& r = *m.registry;
  m.requests = &prometheus::BuildCounter()
                    .Name("vekt_backend_requests_total")
                    .Help(
                        "Requests answered, by endpoint (below the API's base path; /health; other for "
                        "any other path) and HTTP status.")
                    .Register(r);
  auto& latency = prometheus::BuildHistogram()
                      .Name("vekt_backend_request_duration_seconds")
                      .Help("Time from a request's complete header to its reply written, by endpoint.")
                      .Register(r);
  auto& limited =
      prometheus::BuildCounter()
          .Name("vekt_backend_rate_limited_logins_total")
          .Help("Login and registration attempts refused by the per-address rate limit, by endpoint.")
          .Register(r);
  // Adding the one unlabelled series right away makes it show as 0 before the first failure.
  m.database_errors =
      &prometheus::BuildCounter()
           .Name("vekt_backend_database_errors_total")
           .Help("Requests that failed on the database (answered 500; nothing of them stored).")
           .Register(r)
           .Add({});
  const std::vector<double> bounds = metrics::ExponentialBuckets(0.00025, 2, 16);  // 0.25 ms .. ~8 s
  auto add = [&](std::string label, bool rate_limited) {
    Impl::Endpoint e;
    e.label = std::move(label);
    e.latency = &latency.Add({{"endpoint", e.label}}, bounds);
    if (rate_limited) e.rate_limited = &limited.Add({{"endpoint", e.label}});
    m.endpoints.push_back(std::move(e));
  };
  for (const EndpointInfo& e : Api::Endpoints()) add(std::string(e.path), e.rate_limited);
  // EndpointOf finds these two by position, so they must be added last and in this order.
  add("/health", false);
  add("other", false);
}

BackendMetrics::~BackendMetrics() = default;

std::shared_ptr<const prometheus::Registry> BackendMetrics::registry() const {
  return impl_->registry;
}

void BackendMetrics::Request(std::string_view path, int status, double seconds) {
  Impl::Endpoint& e = impl_->EndpointOf(path);
  // A status outside the table is left out of this counter, but its time is still observed below.
  if (status >= kFirstStatus && status <= kLastStatus) impl_->RequestsOf(e, status).Increment();
  e.latency->Observe(seconds);
  // `rate_limited` is null for endpoints without the login limit, so a 429 from one of those
  // counts only as a request.
  if (status == 429 && e.rate_limited) e.rate_limited->Increment();
}

void BackendMetrics::DatabaseError() {
  impl_->database_errors->Increment();
}

}  // namespace vekt::backend
