// Test helpers for relays over ENet: a client speaking raw protocol messages, and the port a
// `vekt relay` process took.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/enet_transport.h"
#include "net/protocol.h"
#include "support/child_process.h"

namespace vekt::nettest {

// A client speaking raw protocol messages over ENet; it reads only when told to.
class RawClient {
 public:
  explicit RawClient(uint16_t port, uint32_t timeoutMs = 5000)
      : transport_(net::MakeEnetClientTransport("127.0.0.1", port, timeoutMs)) {}
  net::ClientTransport& transport() { return *transport_; }
  void Send(const net::Bytes& b) {
    transport_->Send(net::kReliable, b.data(), b.size());
    transport_->Flush();
  }
  // Reads until `done` holds for a message (or the connection event) or `seconds` pass.
  bool ReadUntil(const std::function<bool(const net::TransportEvent&, const net::ServerMessage*)>& done,
                 double seconds = 10) {
    const double deadline = net::SteadySeconds() + seconds;
    do {
      events_.clear();
      transport_->Poll(events_);
      for (const net::TransportEvent& e : events_) {
        net::ServerMessage m;
        std::string error;
        bool decoded = e.type == net::TransportEvent::Type::Message &&
                       net::DecodeServerMessage(e.data.data(), e.data.size(), net::Limits{}, m, error);
        if (done(e, decoded ? &m : nullptr)) return true;
      }
      std::this_thread::yield();
    } while (net::SteadySeconds() < deadline);
    return false;
  }
  bool ReadUntilKind(net::MsgKind kind) {
    return ReadUntil(
        [kind](const net::TransportEvent&, const net::ServerMessage* m) { return m && m->kind == kind; });
  }
  // Connects and greets; whether the connection came up.
  bool Greet(const std::string& nick, const std::string& version = "1") {
    if (!transport_->Connect()) return false;
    if (!ReadUntil([](const net::TransportEvent& e, const net::ServerMessage*) {
          return e.type == net::TransportEvent::Type::Connected;
        }))
      return false;
    net::Bytes b;
    net::EncodeHello(b, nick, version);
    Send(b);
    return true;
  }
  // Connects, greets and enters room "r" (creating it when `create`).
  bool Enter(const std::string& nick, bool create) {
    if (!Greet(nick)) return false;
    net::Bytes b;
    if (create)
      net::EncodeCreateRoom(b, "r", {}, {});
    else
      net::EncodeJoinRoom(b, "r", "", {});
    Send(b);
    return ReadUntilKind(net::MsgKind::JoinedRoom);
  }

 private:
  std::unique_ptr<net::ClientTransport> transport_;
  std::vector<net::TransportEvent> events_;
};

// The port a `vekt relay --listen 127.0.0.1:0` took, from its start line; empty if it did not start.
inline std::string StartedPort(test::ChildProcess& relay) {
  const std::string marker = "Relay listening on 127.0.0.1:";
  if (!relay.WaitFor(
          [&](const std::string& out) {
            size_t at = out.find(marker);
            return at != std::string::npos && out.find(' ', at + marker.size()) != std::string::npos;
          },
          20))
    return {};
  size_t at = relay.output().find(marker) + marker.size();
  return relay.output().substr(at, relay.output().find(' ', at) - at);
}

}  // namespace vekt::nettest
