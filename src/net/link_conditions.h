// A link that misbehaves on purpose, for testing: latency with jitter per direction, and loss,
// duplication and reordering of unreliable messages. It wraps any ClientTransport and draws every
// decision from its own generator, so the same seed and the same traffic on the same clock give the
// same deliveries.
//
//   LinkConditions c;
//   c.up.latency = c.down.latency = 0.1; c.up.jitter = c.down.jitter = 0.03;  // 100 ± 30 ms one way
//   c.up.loss = c.down.loss = 0.05;                                            // 5 % of the streams
//   auto t = MakeImpairedTransport(relay.CreateTransport(), c, clock);
//
// The reliable channel keeps its promise: every message arrives once and in order, each one late by
// the latency and jitter of its direction but never before the one sent ahead of it. The unreliable
// channel loses, duplicates and reorders on the way, and its receiving end is sequenced as the UDP
// transport's is: a message older than (or the same as) the newest one delivered is dropped there.
// Connection events travel in order with the reliable messages.
//
// An outage carries nothing either way from `at` for `duration` seconds. A short one only holds the
// reliable messages back until it ends (a UDP link sends them again meanwhile); one that lasts
// `peerTimeout` ends the connection as a dead link does: the client is told it timed out, the relay
// sees it lost without a goodbye, and what was on its way is gone. A connection started during an
// outage fails.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/transport.h"

namespace vekt::net {

// One direction of a link. Times in seconds, chances from 0 to 1.
struct LinkDirection {
  double latency = 0;    // one way
  double jitter = 0;     // each message: latency plus a uniform draw in [-jitter, +jitter], at least 0
  double loss = 0;       // unreliable only
  double duplicate = 0;  // unreliable only: a second copy with a delay of its own
  double reorder = 0;    // unreliable only: held back by one to two more latencies (at least a frame)
  bool Impaired() const { return latency > 0 || jitter > 0 || loss > 0 || duplicate > 0 || reorder > 0; }
};

struct LinkOutage {
  double at = 0;  // on the link's clock
  double duration = 0;
};

struct LinkConditions {
  LinkDirection up;    // client to relay
  LinkDirection down;  // relay to client
  uint64_t seed = 1;
  std::vector<LinkOutage> outages;
  double peerTimeout = 10;
  bool Impaired() const { return up.Impaired() || down.Impaired() || !outages.empty(); }
  // The same conditions both ways.
  static LinkConditions Both(LinkDirection d, uint64_t seed = 1) {
    return LinkConditions{d, d, seed, {}, 10};
  }
};

// What happened on one direction so far.
struct LinkStats {
  uint64_t reliable = 0;    // reliable messages (and connection events) passed on
  uint64_t unreliable = 0;  // unreliable messages handed to the link
  uint64_t lost = 0, duplicated = 0, reordered = 0;
  uint64_t stale = 0;      // unreliable copies the sequenced end dropped (late or repeated)
  uint64_t delivered = 0;  // unreliable messages passed on
  uint64_t cut = 0;        // messages an outage took (unreliable ones, and all of a dead link's)
};

class ImpairedTransport : public ClientTransport {
 public:
  ImpairedTransport(std::unique_ptr<ClientTransport> inner, LinkConditions conditions,
                    std::function<double()> clock);
  ~ImpairedTransport() override;

  bool Connect() override;
  void Send(Channel channel, const uint8_t* data, size_t size) override;
  // Passes on what is due toward the relay, then flushes the transport underneath.
  void Flush() override;
  void Poll(std::vector<TransportEvent>& out) override;
  // Passes on everything still held toward the relay (a goodbye does not wait), then closes.
  void Disconnect() override;
  std::string Describe() const override;
  uint64_t reliableUnsent() const override { return inner_->reliableUnsent(); }

  const LinkStats& upStats() const { return up_.stats; }
  const LinkStats& downStats() const { return down_.stats; }

 private:
  struct Held {
    double due;
    uint64_t order;
    uint64_t sequence;  // unreliable only
    TransportEvent event;
  };
  struct Direction {
    LinkDirection conditions;
    std::vector<Held> held;
    double lastReliableDue = 0;
    uint64_t nextSequence = 1, lastDelivered = 0;
    LinkStats stats;
  };

  double Now() const;
  // The outage under way at `t`, if any.
  const LinkOutage* OutageAt(double t) const;
  // Whether the outage under way now, if any, holds `e` back (its new due time in `due`) or takes it.
  bool ThroughOutage(Direction& d, const TransportEvent& e, double& due);
  void CheckDeadLink();
  double Uniform();  // [0, 1)
  double Delay(const LinkDirection& d);
  void Enter(Direction& d, TransportEvent e);
  // Takes what is due (everything with `all`) in the order it arrives, dropping stale unreliable copies.
  std::vector<TransportEvent> Due(Direction& d, bool all);
  void PassUp(bool all);

  std::unique_ptr<ClientTransport> inner_;
  std::function<double()> clock_;
  std::vector<LinkOutage> outages_;
  double peerTimeout_;
  bool dead_ = false, connecting_ = false;
  double connectedAt_ = 0;
  std::vector<TransportEvent> failed_;  // the end of a dead link, for the next poll
  uint64_t state_;
  uint64_t order_ = 0;
  Direction up_, down_;
  std::vector<TransportEvent> polled_;
};

// `transport` itself when `conditions` impair nothing, otherwise wrapped in an ImpairedTransport.
std::unique_ptr<ClientTransport> MakeImpairedTransport(std::unique_ptr<ClientTransport> transport,
                                                       const LinkConditions& conditions,
                                                       std::function<double()> clock);

// Reads a latency in milliseconds with an optional jitter: "100", "100±30", "100+-30", "100~30"
// (0 to 10000 ms each). False with `error` set otherwise.
bool ParseFakeLag(std::string_view text, double& latencyMs, double& jitterMs, std::string& error);
// Reads a loss in percent, "5" or "5%" or "2.5" (0 to 100). False with `error` set otherwise.
bool ParseFakeLoss(std::string_view text, double& percent, std::string& error);

}  // namespace vekt::net
