// The relay and its clients over UDP, with ENet: channel 0 reliable and ordered, channel 1 unreliable
// and sequenced.
//
// The server sets the limits a host facing the network needs (ENet's defaults allow 32 MiB packets,
// 32 MiB of waiting data and every peer slot to one address): the largest packet is the relay's
// largest message, the waiting data per peer is bounded, and one address holds a bounded number of
// peers. What waits to be sent to one client is bounded too (a client that stops reading is dropped),
// and a connection that never completes its handshake gives its slot back after a few seconds.
// The server is driven by Service(), on whatever thread owns it; it is not thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/link_conditions.h"
#include "net/relay.h"
#include "net/transport.h"

namespace vekt::net {

inline constexpr size_t kEnetMaxPeers = 4095;  // ENet's limit of peers on one host

struct EnetServerOptions {
  std::string host = "0.0.0.0";
  uint16_t port = 0;                    // 0: the system picks one (see EnetRelayServer::port)
  size_t maxClients = 4000;             // at most kEnetMaxPeers
  size_t maxWaitingData = 1024 * 1024;  // bytes one peer may have waiting to be received
  size_t peersPerAddress = 64;
  // Bytes the relay may queue for one client (a message shared with others counts as its bookkeeping
  // only). A client over it for `slowReaderGrace` seconds, or over four times it at all, is dropped.
  size_t maxQueuedPerClient = 4 * 1024 * 1024;
  double slowReaderGrace = 2;
  // Seconds a connection that never completed its handshake keeps its slot (established connections
  // keep ENet's own timeout).
  double handshakeTimeout = 3;
  // Seconds without an answer after which an established connection counts as lost (between half of
  // it and all of it, as ENet measures). ENet's own default waits up to 30 s, during which a client
  // that vanished (killed, unplugged) keeps its place in its room, and its master role.
  double peerTimeout = 10;
};

class EnetRelayServer {
 public:
  EnetRelayServer(RelaySettings settings, EnetServerOptions options, std::function<double()> clock,
                  RelayLogger log = {});
  ~EnetRelayServer();
  EnetRelayServer(const EnetRelayServer&) = delete;
  EnetRelayServer& operator=(const EnetRelayServer&) = delete;

  // Binds the socket; false and `error` set when it cannot (with the reason, e.g. the port is in use).
  bool Start(std::string& error);
  uint16_t port() const;
  std::string address() const;
  // Waits up to `timeoutMs` for traffic, handles everything that arrived, ticks the relay and sends.
  void Service(int timeoutMs);
  // Tells every client the relay is going, sends what is queued and closes the socket.
  void Stop();
  RelayCore& core();
  // Bytes queued for every client together, as last measured (see EnetServerOptions).
  size_t queuedBytes() const;
  // Reliable messages to connected clients that ENet refused to queue (each one a message lost); 0 on
  // a sound relay.
  uint64_t reliableUnsent() const;
  // Tells `observer` (nullptr: nobody) what the relay receives, sends, refuses and drops; it
  // outlives the server.
  void SetObserver(RelayObserver* observer);
  // ENet's smoothed round trip of every established connection, in seconds.
  std::vector<double> RoundTrips() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Resolves `host` and connects on Connect(); the connection times out after `timeoutMs` without
// an answer. With `link` impairing anything, the connection misbehaves on purpose as told, on the
// steady clock (link_conditions.h; for testing a client on a bad network).
std::unique_ptr<ClientTransport> MakeEnetClientTransport(std::string host, uint16_t port,
                                                         uint32_t timeoutMs = 10000,
                                                         const LinkConditions& link = {});

// Seconds on the steady clock: the clock for a relay server and its clients in separate processes.
double SteadySeconds();

}  // namespace vekt::net
