// The in-process relay and transport (see inprocess.h).
#include "net/inprocess.h"

#include <deque>
#include <unordered_map>

namespace vekt::net {

namespace {
// Moves traffic between clients and a relay in one process through one shared queue toward the
// relay and one inbox per client for the way back. A client's connect, sends and close append to
// the hub's queue, which Pump drains into the relay core; the core answers through the hub, which
// appends events to the inbox that the client empties by polling. The hub keeps raw pointers to
// endpoints that live inside the transports, so an entry must leave the map before its transport
// dies. Transports hold the hub weakly, so they can outlive the relay.
struct Endpoint {
  std::deque<TransportEvent> inbox;
  bool closed = false;
};

struct Pending {
  enum class Type : uint8_t { Connect, Message, Disconnect } type;
  PeerId peer;
  Channel channel;
  Bytes data;
  bool lost = false;  // Disconnect: without a goodbye
};
}  // namespace

struct InProcessRelay::Hub : RelaySink {
  std::unordered_map<PeerId, Endpoint*> endpoints;
  std::deque<Pending> toRelay;
  // Declared after the queues, so it is destroyed before them.
  std::unique_ptr<RelayCore> core;
  std::function<double()> clock;
  // Starts at 1 because a transport uses 0 for "not connected".
  PeerId nextPeer = 1;
  uint64_t messagesIn = 0, bytesIn = 0;

  // Each receiver gets its own copy of the bytes. Peers that are unknown or already closed are
  // skipped.
  void Send(const PeerId* peers, size_t count, Channel channel, const uint8_t* data, size_t size) override {
    for (size_t i = 0; i < count; ++i) {
      auto it = endpoints.find(peers[i]);
      if (it == endpoints.end() || it->second->closed) continue;
      TransportEvent e;
      e.type = TransportEvent::Type::Message;
      e.channel = channel;
      e.data.assign(data, data + size);
      it->second->inbox.push_back(std::move(e));
    }
  }
  void Close(PeerId peer) override {
    auto it = endpoints.find(peer);
    if (it == endpoints.end()) return;
    TransportEvent e;
    e.type = TransportEvent::Type::Disconnected;
    e.close = TransportEvent::Close::ClosedByRelay;
    // Goes behind whatever the client has not read yet, so those messages still arrive before the
    // close.
    it->second->inbox.push_back(std::move(e));
    it->second->closed = true;
    endpoints.erase(it);
  }
};

namespace {

class InProcessTransport : public ClientTransport {
 public:
  explicit InProcessTransport(std::weak_ptr<InProcessRelay::Hub> hub) : hub_(std::move(hub)) {}
  ~InProcessTransport() override { Disconnect(); }

  bool Connect() override {
    auto hub = hub_.lock();
    if (!hub || peer_) {
      TransportEvent e;
      e.type = TransportEvent::Type::Disconnected;
      e.close = TransportEvent::Close::ConnectFailed;
      // The failure is also queued as an event; Poll hands it over even without a peer number.
      endpoint_.inbox.push_back(std::move(e));
      return false;
    }
    peer_ = hub->nextPeer++;
    // Clears the closed flag and unread events of an earlier connection.
    endpoint_ = Endpoint{};
    hub->endpoints[peer_] = &endpoint_;
    hub->toRelay.push_back(Pending{Pending::Type::Connect, peer_, kReliable, {}});
    TransportEvent e;
    e.type = TransportEvent::Type::Connected;
    // Queued before the relay has seen the connect. The client may send at once, since its
    // messages line up behind the Connect entry.
    endpoint_.inbox.push_back(std::move(e));
    return true;
  }

  void Send(Channel channel, const uint8_t* data, size_t size) override {
    auto hub = hub_.lock();
    if (!hub || !peer_ || endpoint_.closed) return;
    hub->toRelay.push_back(Pending{Pending::Type::Message, peer_, channel, Bytes(data, data + size)});
  }

  void Flush() override {}

  void Poll(std::vector<TransportEvent>& out) override {
    if (!peer_ && endpoint_.inbox.empty()) return;
    // Setting `closed` below keeps this event from being reported twice; the relay's destructor
    // sets it too.
    if (peer_ && hub_.expired() && !endpoint_.closed) {
      TransportEvent e;
      e.type = TransportEvent::Type::Disconnected;
      e.close = TransportEvent::Close::Timeout;
      endpoint_.inbox.push_back(std::move(e));
      endpoint_.closed = true;
    }
    while (!endpoint_.inbox.empty()) {
      out.push_back(std::move(endpoint_.inbox.front()));
      endpoint_.inbox.pop_front();
    }
  }

  void Disconnect() override { Close(false); }
  void Abandon() override { Close(true); }

  void Close(bool lost) {
    if (!peer_) return;
    if (auto hub = hub_.lock()) {
      // When the relay closed the connection itself, it is not told again.
      if (!endpoint_.closed)
        hub->toRelay.push_back(Pending{Pending::Type::Disconnect, peer_, kReliable, {}, lost});
      auto it = hub->endpoints.find(peer_);
      if (it != hub->endpoints.end() && it->second == &endpoint_) hub->endpoints.erase(it);
    }
    peer_ = 0;
    endpoint_.closed = true;
    // Unread events are dropped, so a client gets no Disconnected event for its own close.
    endpoint_.inbox.clear();
  }

  std::string Describe() const override { return "in-process relay"; }

 private:
  std::weak_ptr<InProcessRelay::Hub> hub_;
  PeerId peer_ = 0;
  Endpoint endpoint_;
};

}  // namespace

InProcessRelay::InProcessRelay(RelaySettings settings, std::function<double()> clock, RelayLogger log)
    : hub_(std::make_shared<Hub>()) {
  // Copied here because the next line moves `clock` away.
  hub_->clock = clock;
  hub_->core = std::make_unique<RelayCore>(settings, *hub_, std::move(clock), std::move(log));
}

InProcessRelay::~InProcessRelay() {
  // The endpoints belong to transports that may live on, so each is told of the end before the map
  // lets go of it.
  for (auto& [peer, endpoint] : hub_->endpoints) {
    TransportEvent e;
    e.type = TransportEvent::Type::Disconnected;
    e.close = TransportEvent::Close::Timeout;
    endpoint->inbox.push_back(std::move(e));
    endpoint->closed = true;
  }
  hub_->endpoints.clear();
}

std::unique_ptr<ClientTransport> InProcessRelay::CreateTransport() {
  return std::make_unique<InProcessTransport>(hub_);
}

std::unique_ptr<ClientTransport> InProcessRelay::CreateTransport(const LinkConditions& conditions) {
  return MakeImpairedTransport(CreateTransport(), conditions, hub_->clock);
}

size_t InProcessRelay::Pump() {
  Hub& h = *hub_;
  size_t n = 0;
  while (!h.toRelay.empty()) {
    Pending p = std::move(h.toRelay.front());
    h.toRelay.pop_front();
    switch (p.type) {
      case Pending::Type::Connect:
        h.core->OnConnect(p.peer, "in-process");
        break;
      case Pending::Type::Message:
        // Connects and disconnects do not count: a connect, two messages and a disconnect answer
        // 2.
        ++n;
        h.messagesIn++;
        h.bytesIn += p.data.size();
        h.core->OnMessage(p.peer, p.channel, p.data.data(), p.data.size());
        break;
      case Pending::Type::Disconnect:
        h.core->OnDisconnect(p.peer, p.lost ? "connection lost" : "closed by the client", p.lost);
        break;
    }
  }
  h.core->Tick();
  return n;
}

RelayCore& InProcessRelay::core() {
  return *hub_->core;
}
uint64_t InProcessRelay::messagesIn() const {
  return hub_->messagesIn;
}
uint64_t InProcessRelay::bytesIn() const {
  return hub_->bytesIn;
}

}  // namespace vekt::net
