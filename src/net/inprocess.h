// A relay and its connections inside one process, deterministic: nothing moves until Pump.
//
//   InProcessRelay relay(settings, clock);
//   auto transport = relay.CreateTransport();   // give it to a NetworkService
//   ... each frame: step the clients, then relay.Pump();
//
// Pump hands the relay everything the clients sent since the last pump, in the order they sent it;
// the relay's answers wait in each client's inbox until that client polls. Both channels deliver
// everything in order unless a transport is made with link conditions. Single-threaded: the relay and its
// clients run on one thread.
#pragma once

#include <functional>
#include <memory>

#include "net/link_conditions.h"
#include "net/relay.h"
#include "net/transport.h"

namespace vekt::net {

class InProcessRelay {
 public:
  explicit InProcessRelay(RelaySettings settings = {}, std::function<double()> clock = {},
                          RelayLogger log = {});
  ~InProcessRelay();
  InProcessRelay(const InProcessRelay&) = delete;
  InProcessRelay& operator=(const InProcessRelay&) = delete;

  // A transport whose Connect reaches this relay. It may outlive the relay (it then reads as closed).
  std::unique_ptr<ClientTransport> CreateTransport();
  // The same over a link that misbehaves as `conditions` say, on the relay's clock (see
  // link_conditions.h): deterministic for a seed, a clock and the traffic.
  std::unique_ptr<ClientTransport> CreateTransport(const LinkConditions& conditions);
  // Delivers queued client messages to the relay, then lets the relay tick. Answers how many
  // messages were delivered.
  size_t Pump();
  RelayCore& core();
  // Messages and bytes that reached the relay so far.
  uint64_t messagesIn() const;
  uint64_t bytesIn() const;

  struct Hub;

 private:
  std::shared_ptr<Hub> hub_;
};

}  // namespace vekt::net
