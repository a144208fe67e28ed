// The client's side of a transport to the relay: connect, send on a channel, poll what arrived.
//
// Two implementations: in-process (inprocess.h; deterministic, for tests, offline mode and programs
// that host their relay themselves) and ENet over UDP (enet_transport.h). A transport never calls back
// into the client: the client polls it once per frame and gets the events in arrival order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "net/protocol.h"

namespace vekt::net {

struct TransportEvent {
  enum class Type : uint8_t { Connected, Message, Disconnected } type = Type::Message;
  enum class Close : uint8_t { ConnectFailed, ClosedByRelay, Timeout } close = Close::ClosedByRelay;
  Channel channel = kReliable;
  Bytes data;
};

class ClientTransport {
 public:
  virtual ~ClientTransport() = default;
  // Starts connecting; a Connected or Disconnected(ConnectFailed) event follows.
  virtual bool Connect() = 0;
  // Queues one message; Flush sends what is queued.
  virtual void Send(Channel channel, const uint8_t* data, size_t size) = 0;
  virtual void Flush() = 0;
  // Appends the events that arrived since the last poll, in arrival order.
  virtual void Poll(std::vector<TransportEvent>& out) = 0;
  // Closes the connection after sending what is queued; no event follows.
  virtual void Disconnect() = 0;
  // Forgets the connection without a goodbye, as a link that died does: the relay notices it lost.
  virtual void Abandon() { Disconnect(); }
  virtual std::string Describe() const = 0;
  // Reliable messages given to Send on a live connection that the transport could not queue: each
  // one never reaches the relay. 0 on a sound connection.
  virtual uint64_t reliableUnsent() const { return 0; }
};

}  // namespace vekt::net
