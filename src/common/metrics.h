// Operators' metrics: the text exposition of a metrics registry (counters, gauges, histograms, as
// monitoring systems scrape them), and a small HTTP server of its own that serves it.
//
// The registry and its metric types are the Debian package's (prometheus-cpp core): counters and
// gauges are atomics, so a busy thread counts without waiting for a scrape. A scrape copies the
// values (a histogram under its own short lock) and renders them on the metrics server's thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace prometheus {
class Registry;
}

namespace vekt::metrics {

// The Content-Type of the text exposition, version 0.0.4.
inline constexpr std::string_view kTextContentType = "text/plain; version=0.0.4; charset=utf-8";

// Everything `registry` holds, in the text exposition: per metric its # HELP and # TYPE lines, then
// its samples (label values and help texts escaped; histograms as cumulative _bucket{le=...} lines
// ending at le="+Inf", then _sum and _count).
std::string RenderText(const prometheus::Registry& registry);

// Bucket bounds `start`, `start * factor`, ... (`count` of them); +Inf is always added after them.
std::vector<double> ExponentialBuckets(double start, double factor, int count);

// GET /metrics on an address of its own (anything else: 404), on two threads of its own. The
// socket is not shared: a port another program holds fails to bind.
class MetricsServer {
 public:
  // Binds and serves; nothing (and `error` saying why) when the address cannot be bound. Port 0:
  // any free port (see port()).
  static std::unique_ptr<MetricsServer> Start(const std::string& host, int port,
                                              std::shared_ptr<const prometheus::Registry> registry,
                                              std::string& error);
  ~MetricsServer();
  MetricsServer(const MetricsServer&) = delete;
  MetricsServer& operator=(const MetricsServer&) = delete;

  int port() const;
  // "http://HOST:PORT/metrics".
  std::string url() const;
  // Stops accepting and returns once the server's threads are done.
  void Stop();

 private:
  struct Impl;
  explicit MetricsServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vekt::metrics
