// The relay's metrics for its operators (docs/metrics.md lists them): what the relay receives,
// sends, refuses and drops, counted as it happens on the relay's thread (an atomic add each, on
// series made up front), and its state (clients, rooms, players, round trips, queues) sampled by
// the relay loop about once a second (the two histograms take their own lock once a sample, held
// while a scrape copies a dozen numbers). A MetricsServer renders `registry()` on a thread of its
// own; nothing of a scrape waits on the relay's thread or holds it up.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "net/relay.h"

namespace prometheus {
class Counter;
class Gauge;
class Histogram;
class Registry;
}  // namespace prometheus

namespace vekt::net {

class RelayMetrics final : public RelayObserver {
 public:
  RelayMetrics();
  ~RelayMetrics() override;
  RelayMetrics(const RelayMetrics&) = delete;
  RelayMetrics& operator=(const RelayMetrics&) = delete;

  std::shared_ptr<const prometheus::Registry> registry() const { return registry_; }

  // The relay's state now: call on the relay's thread (the core is not thread-safe), about once a
  // second; each call adds one observation per room and per connection to the histograms.
  void Sample(const RelayCore& core, const std::vector<double>& roundTrips, size_t queuedBytes);

  void Received(const uint8_t* data, size_t size) override;
  void Sent(const uint8_t* data, size_t size, size_t receivers) override;
  void Refused(MsgKind kind, NetError code) override;
  void Dropped(DropReason reason) override;
  void Disconnected(bool lost) override;
  void HandshakeExpired() override;

 private:
  struct Traffic {
    prometheus::Counter* messages = nullptr;
    prometheus::Counter* bytes = nullptr;
  };

  std::shared_ptr<prometheus::Registry> registry_;
  // By kind byte; kinds that go the other way (or none) count under kind="other".
  std::array<Traffic, 256> received_{}, sent_{};
  std::array<prometheus::Counter*, 16> refused_{};  // by NetError code; past the known codes: the last
  std::array<prometheus::Counter*, 8> dropped_{};   // by DropReason; unknown reasons: the last
  prometheus::Counter* lost_ = nullptr;
  prometheus::Counter* goodbye_ = nullptr;
  prometheus::Counter* handshakes_ = nullptr;
  prometheus::Gauge* clients_ = nullptr;
  prometheus::Gauge* rooms_ = nullptr;
  prometheus::Gauge* players_ = nullptr;
  prometheus::Gauge* queued_ = nullptr;
  prometheus::Gauge* kept_ = nullptr;
  prometheus::Histogram* roomSizes_ = nullptr;
  prometheus::Histogram* roundTrips_ = nullptr;
  std::vector<double> roomSizeBounds_, roundTripBounds_;
};

}  // namespace vekt::net
