// Operators' metrics (see metrics.h).
#include "common/metrics.h"

#include <httplib.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include "common/httplib_serving.h"

namespace vekt::metrics {

// Collect() returns copies, so the escaping below changes this scrape's text and leaves the
// registry as it was.
std::string RenderText(const prometheus::Registry& registry) {
  std::vector<prometheus::MetricFamily> families = registry.Collect();
  // The library's serializer escapes label values but writes help texts as they are, so that a
  // backslash or a line break in one would break the exposition: escape them here.
  for (prometheus::MetricFamily& family : families) {
    std::string help;
    for (const char c : family.help) {
      if (c == '\\')
        help += "\\\\";
      else if (c == '\n')
        help += "\\n";
      else
        help += c;
    }
    family.help = std::move(help);
  }
  return prometheus::TextSerializer().Serialize(families);
}

// Start 1, factor 2, count 4 gives 1, 2, 4, 8. A histogram needs rising bounds, so `start` must be
// positive and `factor` above 1; a count of 0 or less gives an empty list.
std::vector<double> ExponentialBuckets(double start, double factor, int count) {
  std::vector<double> bounds;
  double bound = start;
  for (int i = 0; i < count; ++i, bound *= factor) bounds.push_back(bound);
  return bounds;
}

// Members go in reverse order, so the registry, which the route handler reads, is still held while
// the serving thread is being stopped.
struct MetricsServer::Impl {
  std::shared_ptr<const prometheus::Registry> registry;
  httplib::Server server;
  HttplibServing serving;  // after the server: stops it before it goes
  std::string host;
};

std::unique_ptr<MetricsServer> MetricsServer::Start(const std::string& host, int port,
                                                    std::shared_ptr<const prometheus::Registry> registry,
                                                    std::string& error) {
  auto impl = std::make_unique<Impl>();
  impl->registry = std::move(registry);
  impl->host = host;
  httplib::Server& server = impl->server;
  // Scrapers are few: a small pool, short timeouts, no request bodies.
  server.new_task_queue = [] { return new httplib::ThreadPool(2); };
  server.set_payload_max_length(1024);
  server.set_read_timeout(5, 0);
  server.set_write_timeout(5, 0);
  server.set_keep_alive_timeout(5);
  // A plain pointer is enough: `impl` later moves into the MetricsServer, but the Impl itself
  // stays at the same heap address and owns the server that holds this handler.
  const Impl* raw = impl.get();
  server.Get("/metrics", [raw](const httplib::Request&, httplib::Response& res) {
    res.set_content(RenderText(*raw->registry), std::string(kTextContentType));
  });
  // Must come after the route and the limits, since requests can arrive as soon as the server is
  // bound.
  switch (impl->serving.Start(server, host, port)) {
    case HttplibServing::Outcome::kServing:
      break;
    case HttplibServing::Outcome::kCannotBind:
      error = "cannot serve metrics on " + host + ":" + std::to_string(port) +
              " (the address is in use or not this machine's)";
      return nullptr;
    case HttplibServing::Outcome::kDidNotStart:
      error = "the metrics server did not start";
      return nullptr;
  }
  // The constructor is private, out of reach of std::make_unique.
  return std::unique_ptr<MetricsServer>(new MetricsServer(std::move(impl)));
}

MetricsServer::MetricsServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

MetricsServer::~MetricsServer() {
  // Harmless after an explicit Stop(): the thread is already joined, and HttplibServing then
  // returns at once.
  Stop();
}

// The port really bound, which differs from the requested one when that was 0.
int MetricsServer::port() const {
  return impl_->serving.port();
}

std::string MetricsServer::url() const {
  const bool v6 = impl_->host.find(':') != std::string::npos;
  return "http://" + (v6 ? "[" + impl_->host + "]" : impl_->host) + ":" + std::to_string(port()) + "/metrics";
}

void MetricsServer::Stop() {
  impl_->serving.Stop();
}

}  // namespace vekt::metrics
