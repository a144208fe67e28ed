// The relay and its clients over ENet (see enet_transport.h).
#include "net/enet_transport.h"

#include <enet/enet.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <unordered_map>

namespace vekt::net {

namespace {

// Disconnect data: the relay closed the connection on purpose / the client said goodbye.
constexpr enet_uint32 kClosedByRelay = 1;
// Travels in the data field of ENet's disconnect event, where Handle compares it to tell a goodbye
// from a lost connection.
constexpr enet_uint32 kClientGoodbye = 2;
constexpr size_t kEnetPacketLimit = 8 * 1024 * 1024;
constexpr int kReceiveBufferBytes = 4 << 20;  // the relay socket's receive buffer asked for

std::string AddressText(const ENetAddress& a) {
  char ip[64] = {0};
  if (enet_address_get_host_ip(&a, ip, sizeof ip) != 0) return "?";
  return std::string(ip) + ":" + std::to_string(a.port);
}

// Without the flag ENet still sequences the packets of a channel: one that arrives after a newer
// one is discarded, not delivered late.
enet_uint32 PacketFlags(Channel ch) {
  return ch == kReliable ? ENET_PACKET_FLAG_RELIABLE : 0;
}

// The id is stored in the data pointer itself, with nothing allocated. A null pointer reads as 0,
// which marks a peer the relay has closed or not yet been told of.
PeerId IdOf(const ENetPeer* peer) {
  return static_cast<PeerId>(reinterpret_cast<uintptr_t>(peer->data));
}

// What one queued reference to a shared message costs: ENet's command and packet records.
constexpr size_t kSharedMessageCost = sizeof(ENetOutgoingCommand) + sizeof(ENetPacket);
// How often the queues and the handshakes are looked at, in seconds.
constexpr double kWatchInterval = 0.1;

// A packet that points into bytes the relay core keeps; the reference goes with the packet.
void ReleaseShared(ENetPacket* packet) {
  delete static_cast<SharedBytes*>(packet->userData);
}

// Bytes waiting in ENet's queues for one peer: not yet sent, or sent and not yet acknowledged.
size_t QueuedFor(ENetPeer* peer) {
  size_t bytes = 0;
  for (ENetList* list : {&peer->outgoingCommands, &peer->sentReliableCommands, &peer->sentUnreliableCommands})
    for (ENetListIterator it = enet_list_begin(list); it != enet_list_end(list); it = enet_list_next(it)) {
      // ENet's outgoing command begins with its list node, which is what makes the cast from the
      // iterator valid. Commands such as pings carry no packet and are skipped.
      const ENetPacket* packet = reinterpret_cast<ENetOutgoingCommand*>(it)->packet;
      if (!packet) continue;
      // Shared bytes exist once however many peers they wait for, so each reference is charged
      // only its records. Otherwise the fragment's own length counts, so a message split into
      // fragments is not counted in full for each of them.
      bytes += (packet->flags & ENET_PACKET_FLAG_NO_ALLOCATE)
                   ? kSharedMessageCost
                   : reinterpret_cast<ENetOutgoingCommand*>(it)->fragmentLength;
    }
  return bytes;
}

bool Handshaking(const ENetPeer& peer) {
  return peer.state == ENET_PEER_STATE_CONNECTING || peer.state == ENET_PEER_STATE_ACKNOWLEDGING_CONNECT ||
         peer.state == ENET_PEER_STATE_CONNECTION_PENDING;
}

// A connection whose refused send is a message lost, not one to a peer already on its way out (timed
// out or disconnecting, its event not yet handled).
bool Live(const ENetPeer& peer) {
  return peer.state == ENET_PEER_STATE_CONNECTED;
}

}  // namespace

// Counts from the steady clock's arbitrary start, so only differences between two results mean
// anything.
double SteadySeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// ---------------------------------------------------------------------------------------------
// Server

struct EnetRelayServer::Impl : RelaySink {
  RelaySettings settings;
  EnetServerOptions options;
  std::function<double()> clock;
  RelayLogger log;
  RelayObserver* observer = nullptr;
  std::unique_ptr<RelayCore> core;
  ENetHost* host = nullptr;

  struct Peer {
    ENetPeer* peer = nullptr;
    size_t queued = 0;          // as last measured
    size_t sentSinceWatch = 0;  // bytes queued since
    double overSince = -1;      // when the queue went over the limit
    bool suspect = false;       // sent so much since that it may be far over the limit
    bool abort = false;         // closed for not reading: what is queued is thrown away
  };
  std::unordered_map<PeerId, Peer> peers;
  // Starts at 1 because IdOf returns 0 for a peer without an id.
  PeerId nextPeer = 1;
  std::vector<PeerId> overflowing;  // far over the queue limit since the last watch
  double lastWatch = -1e18;
  size_t queuedTotal = 0;
  uint64_t reliableUnsent = 0;  // reliable sends ENet refused on a live connection
  // The connect id tells two connections in the same slot apart, so a new one does not inherit the
  // waiting time of the last.
  struct Handshake {
    enet_uint32 connectID = 0;
    double since = -1;
  };
  std::vector<Handshake> handshakes;  // by peer slot
  size_t expiredHandshakes = 0;       // since the last line about them
  double lastHandshakeLine = -1e18;

  // Covers a server destroyed without Stop. ENet then frees its peers without telling the clients.
  ~Impl() override {
    if (host) enet_host_destroy(host);
  }

  double Now() const { return clock ? clock() : SteadySeconds(); }

  // Keeps a cheap running estimate between two measurements: the last measured size plus all that
  // was sent since, ignoring what has been acknowledged. It can only raise suspicion; Watch
  // measures the real queue before dropping anyone. With a limit of 1 MB, a client measured at 0.5
  // MB becomes suspect once more than 3.5 MB has been sent to it.
  void Queued(PeerId id, Peer& p, size_t bytes) {
    p.sentSinceWatch += bytes;
    // The suspect flag keeps a client from being added to overflowing again on each further send.
    if (!p.suspect && p.queued + p.sentSinceWatch > 4 * options.maxQueuedPerClient) {
      p.suspect = true;
      overflowing.push_back(id);
    }
  }

  // One packet serves all the recipients: ENet counts a reference for each queue that accepts it
  // and frees it when the last is done. Ids without a peer are passed over, since a client may
  // have gone in the meantime.
  void Send(const PeerId* ids, size_t count, Channel channel, const uint8_t* data, size_t size) override {
    ENetPacket* packet = enet_packet_create(data, size, PacketFlags(channel));
    // Without a packet nobody gets the message, so a reliable send to three clients adds 3 to the
    // count.
    if (!packet) {
      if (channel == kReliable) reliableUnsent += count;
      return;
    }
    size_t sent = 0;
    for (size_t i = 0; i < count; ++i) {
      auto it = peers.find(ids[i]);
      if (it == peers.end()) continue;
      if (enet_peer_send(it->second.peer, channel, packet) != 0) {
        if (channel == kReliable && Live(*it->second.peer)) ++reliableUnsent;
        continue;
      }
      Queued(ids[i], it->second, size);
      ++sent;
    }
    if (observer && sent) observer->Sent(data, size, sent);
    // No queue accepted the packet, so ENet holds no reference and will not free it.
    if (packet->referenceCount == 0) enet_packet_destroy(packet);
  }

  void SendShared(const PeerId* ids, size_t count, Channel channel, const SharedBytes& bytes) override {
    // A heap copy of the shared handle keeps the bytes alive while ENet points into them, which
    // can be long after this call returns. ReleaseShared deletes it together with the packet.
    auto* held = new SharedBytes(bytes);
    ENetPacket* packet =
        enet_packet_create(bytes->data(), bytes->size(), PacketFlags(channel) | ENET_PACKET_FLAG_NO_ALLOCATE);
    if (!packet) {
      // The callback is not attached yet, so the handle has to be deleted by hand here.
      delete held;
      if (channel == kReliable) reliableUnsent += count;
      return;
    }
    packet->userData = held;
    packet->freeCallback = ReleaseShared;
    size_t sent = 0;
    for (size_t i = 0; i < count; ++i) {
      auto it = peers.find(ids[i]);
      if (it == peers.end()) continue;
      if (enet_peer_send(it->second.peer, channel, packet) != 0) {
        if (channel == kReliable && Live(*it->second.peer)) ++reliableUnsent;
        continue;
      }
      // Charged at the same rate as in QueuedFor, so that the estimate and the measurement agree.
      Queued(ids[i], it->second, kSharedMessageCost);
      ++sent;
    }
    if (observer && sent) observer->Sent(bytes->data(), bytes->size(), sent);
    // Destroying the packet runs ReleaseShared, so the handle is freed on this path too.
    if (packet->referenceCount == 0) enet_packet_destroy(packet);
  }

  void Close(PeerId id) override {
    auto it = peers.find(id);
    if (it == peers.end()) return;
    ENetPeer* peer = it->second.peer;
    bool abort = it->second.abort;
    // With the pointer null, IdOf gives 0 for this peer, so Handle also ignores messages that
    // still arrive while it disconnects.
    peer->data = nullptr;  // its disconnect event is not news to the relay
    peers.erase(it);
    // A client that does not read would hold its queue until ENet times it out: throw it away now.
    if (abort)
      enet_peer_disconnect(peer, kClosedByRelay);
    else
      enet_peer_disconnect_later(peer, kClosedByRelay);
  }

  // Drops through the core, so that the rest of the relay learns of it.
  void DropSlowReader(PeerId id) {
    auto it = peers.find(id);
    if (it == peers.end()) return;
    // Set before the core is told, so that a Close made during Drop discards the queue instead of
    // waiting for it to drain.
    it->second.abort = true;
    size_t queued = std::max(it->second.queued, QueuedFor(it->second.peer));
    core->Drop(id, DropReason::Timeout,
               "not reading: " + std::to_string(queued) + " bytes waiting for it, over the limit of " +
                   std::to_string(options.maxQueuedPerClient));
  }

  // Measures every client's queue and drops those that stay over the limit; frees the slots of
  // connections that never completed their handshake.
  void Watch() {
    // Sent that much since the last look: measure now, and drop those truly that far behind.
    for (PeerId id : overflowing) {
      // The client may have left since it was listed.
      auto it = peers.find(id);
      if (it == peers.end()) continue;
      it->second.queued = QueuedFor(it->second.peer);
      it->second.sentSinceWatch = 0;
      it->second.suspect = false;
      if (it->second.queued > 4 * options.maxQueuedPerClient) DropSlowReader(id);
    }
    overflowing.clear();
    double now = Now();
    // The full measurement walks every queue and slot, so it runs at most once per kWatchInterval
    // however often Service is called.
    if (now - lastWatch < kWatchInterval) return;
    lastWatch = now;
    queuedTotal = 0;
    std::vector<PeerId> slow;
    for (auto& [id, p] : peers) {
      p.queued = QueuedFor(p.peer);
      p.sentSinceWatch = 0;
      queuedTotal += p.queued;
      // One look at or under the limit resets the grace period. With a grace of 5 seconds, a
      // client first seen over it at 100.0 is dropped at the first look from 105.0 on, or at once
      // when it is over four times the limit.
      if (p.queued <= options.maxQueuedPerClient) {
        p.overSince = -1;
        continue;
      }
      if (p.overSince < 0) p.overSince = now;
      if (now - p.overSince >= options.slowReaderGrace || p.queued > 4 * options.maxQueuedPerClient)
        slow.push_back(id);
    }
    // Dropped after the loop because Close erases from peers, which would invalidate the iterator
    // in use there.
    for (PeerId id : slow) DropSlowReader(id);

    handshakes.resize(host->peerCount);
    for (size_t i = 0; i < host->peerCount; ++i) {
      ENetPeer& peer = host->peers[i];
      Handshake& h = handshakes[i];
      // A finished or empty slot clears its clock. A slot that starts a handshake, or holds a
      // different connection than at the last look, starts counting from now.
      if (!Handshaking(peer)) {
        h.since = -1;
      } else if (h.since < 0 || h.connectID != peer.connectID) {
        h = Handshake{peer.connectID, now};
      } else if (now - h.since >= options.handshakeTimeout) {
        // These connections have had no connect event, so they have no id and the core does not
        // know them. The reset sends nothing and raises no event.
        enet_peer_reset(&peer);
        h.since = -1;
        ++expiredHandshakes;
        if (observer) observer->HandshakeExpired();
      }
    }
    // At most one line every 10 seconds; expiries in between add to the count it reports.
    if (expiredHandshakes && now - lastHandshakeLine >= 10 && log) {
      log(RelayLogLevel::Warning, std::to_string(expiredHandshakes) +
                                      " connection(s) did not complete their handshake in time; their "
                                      "slots are free again");
      expiredHandshakes = 0;
      lastHandshakeLine = now;
    }
  }

  void Handle(ENetEvent& ev) {
    switch (ev.type) {
      case ENET_EVENT_TYPE_CONNECT: {
        PeerId id = nextPeer++;
        // Ids stay from 1 up to, but not including, kFirstHeldPeer.
        if (nextPeer >= kFirstHeldPeer) nextPeer = 1;
        ev.peer->data = reinterpret_cast<void*>(static_cast<uintptr_t>(id));
        // The first value, 0, keeps ENet's default limit. A peerTimeout of 10 gives a maximum of
        // 10000 ms and a minimum of 5000 ms for leaving reliable data unacknowledged.
        const auto lostAfterMs = static_cast<enet_uint32>(options.peerTimeout * 1000);
        enet_peer_timeout(ev.peer, 0, lostAfterMs / 2, lostAfterMs);
        // Registered before the core hears of the client, so that a Send or Close made from within
        // OnConnect finds it.
        peers[id] = Peer{ev.peer};
        core->OnConnect(id, AddressText(ev.peer->address));
        break;
      }
      case ENET_EVENT_TYPE_RECEIVE: {
        PeerId id = IdOf(ev.peer);
        // Id 0 is a peer already closed by the relay. The channel number comes from the network,
        // so it is checked before the cast.
        if (id && ev.channelID < kChannelCount) {
          if (observer) observer->Received(ev.packet->data, ev.packet->dataLength);
          core->OnMessage(id, static_cast<Channel>(ev.channelID), ev.packet->data, ev.packet->dataLength);
        }
        // Freed as soon as the core returns, so the data pointer given to OnMessage is good only
        // during that call.
        enet_packet_destroy(ev.packet);
        break;
      }
      case ENET_EVENT_TYPE_DISCONNECT: {
        PeerId id = IdOf(ev.peer);
        ev.peer->data = nullptr;
        if (id) {
          // Removed before the core is told, so that sends made while it handles the departure
          // pass over this client.
          peers.erase(id);
          const bool goodbye = ev.data == kClientGoodbye;
          if (observer) observer->Disconnected(!goodbye);
          core->OnDisconnect(id, goodbye ? "closed by the client" : "connection lost", !goodbye);
        }
        break;
      }
      case ENET_EVENT_TYPE_NONE:
        break;
    }
  }
};

EnetRelayServer::EnetRelayServer(RelaySettings settings, EnetServerOptions options,
                                 std::function<double()> clock, RelayLogger log)
    : impl_(std::make_unique<Impl>()) {
  impl_->settings = settings;
  impl_->options = options;
  impl_->clock = std::move(clock);
  impl_->log = log;
  // Lowers the core's limit when the transport is set to fewer clients: 100 and 64 give 64. The
  // core keeps this Impl as its sink and shares its clock.
  settings.maxClients = std::min(settings.maxClients, options.maxClients);
  impl_->core = std::make_unique<RelayCore>(settings, *impl_, impl_->clock, std::move(log));
}

EnetRelayServer::~EnetRelayServer() = default;

bool EnetRelayServer::Start(std::string& error) {
  Impl& m = *impl_;
  // A second call while listening changes nothing and reports success.
  if (m.host) return true;
  if (enet_initialize() != 0) {
    error = "ENet could not start";
    return false;
  }
  ENetAddress address;
  address.port = m.options.port;
  if (m.options.host.empty() || m.options.host == "0.0.0.0" || m.options.host == "*") {
    address.host = ENET_HOST_ANY;
  } else if (enet_address_set_host_ip(&address, m.options.host.c_str()) != 0 &&
             enet_address_set_host(&address, m.options.host.c_str()) != 0) {
    error = "cannot resolve " + m.options.host;
    return false;
  }
  // ENet refuses to create a host with more peers than its protocol can number, so the count is
  // brought into range first.
  size_t peers = std::clamp<size_t>(m.options.maxClients, 1, ENET_PROTOCOL_MAXIMUM_PEER_ID);
  // Cleared so that a failure which sets no errno is not blamed on an older, unrelated error.
  errno = 0;
  m.host = enet_host_create(&address, peers, kChannelCount, 0, 0);
  if (!m.host) {
    int err = errno;
    error = "cannot listen on " + m.options.host + ":" + std::to_string(m.options.port) + ": " +
            (err == EADDRINUSE ? "the port is in use by another program"
             : err != 0        ? std::string(std::strerror(err))
                               : std::string("ENet could not open its socket"));
    return false;
  }
  // Limits for a host facing the network (ENet's defaults are far too generous).
  m.host->maximumPacketSize = std::max<size_t>(m.settings.maxMessageSize * 4, 1024 * 1024);
  // Never less than two messages of the largest size, whatever the option says: with a
  // maxMessageSize of 1 MiB the floor is 2 MiB.
  m.host->maximumWaitingData = std::max(m.options.maxWaitingData, m.settings.maxMessageSize * 2);
  m.host->duplicatePeers = std::max<size_t>(1, m.options.peersPerAddress);
  // Many clients send in bursts larger than ENet's 256 KB socket buffer, and a datagram dropped
  // there costs its sender a resend timeout; the kernel caps the ask at net.core.rmem_max.
  enet_socket_set_option(m.host->socket, ENET_SOCKOPT_RCVBUF, kReceiveBufferBytes);
  return true;
}

// Asks the socket, because with a configured port of 0 the system picks one. Returns 0 when the
// server is not listening.
uint16_t EnetRelayServer::port() const {
  if (!impl_->host) return 0;
  ENetAddress a;
  if (enet_socket_get_address(impl_->host->socket, &a) != 0) return impl_->host->address.port;
  return a.port;
}

std::string EnetRelayServer::address() const {
  return impl_->options.host + ":" + std::to_string(port());
}

// One turn of the server: wait for network traffic, handle the events, check the queues, let the
// core run its timed work, then send. The flush comes last so that whatever these steps queued
// leaves now and not at the next call.
void EnetRelayServer::Service(int timeoutMs) {
  Impl& m = *impl_;
  if (!m.host) return;
  ENetEvent ev;
  // A negative timeout is raised to 0, since the cast would turn -1 into a wait of about 49 days.
  int r = enet_host_service(m.host, &ev, static_cast<enet_uint32>(std::max(0, timeoutMs)));
  while (r > 0) {
    m.Handle(ev);
    // Takes only events already received, without reading the socket again, so a steady stream of
    // traffic cannot keep this loop from reaching Watch and Tick.
    r = enet_host_check_events(m.host, &ev);
  }
  m.Watch();
  m.core->Tick();
  enet_host_flush(m.host);
}

void EnetRelayServer::Stop() {
  Impl& m = *impl_;
  if (!m.host) return;
  m.core->Shutdown();
  enet_host_flush(m.host);
  // Give the goodbyes a moment to leave; the peers are being disconnected.
  ENetEvent ev;
  // Runs at most 20 rounds of up to 5 ms, about 0.1 seconds, and ends early once every slot is
  // free. Messages arriving now are freed unread, and disconnect events are not passed to the
  // core.
  for (int i = 0; i < 20 && enet_host_service(m.host, &ev, 5) >= 0; ++i) {
    if (ev.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(ev.packet);
    bool anyConnected = false;
    for (size_t p = 0; p < m.host->peerCount; ++p)
      if (m.host->peers[p].state != ENET_PEER_STATE_DISCONNECTED) anyConnected = true;
    if (!anyConnected) break;
  }
  enet_host_destroy(m.host);
  m.host = nullptr;
  // The entries point at peers that went with the host.
  m.peers.clear();
}

RelayCore& EnetRelayServer::core() {
  return *impl_->core;
}

uint64_t EnetRelayServer::reliableUnsent() const {
  return impl_->reliableUnsent;
}

// The sum from the last full Watch, so it can lag by a tenth of a second or more and does not
// include sends made since.
size_t EnetRelayServer::queuedBytes() const {
  return impl_->queuedTotal;
}

void EnetRelayServer::SetObserver(RelayObserver* observer) {
  impl_->observer = observer;
  impl_->core->SetObserver(observer);
}

std::vector<double> EnetRelayServer::RoundTrips() const {
  std::vector<double> out;
  // ENet keeps the round trip in milliseconds, so 45 becomes 0.045 seconds.
  for (const auto& [id, p] : impl_->peers)
    if (p.peer->state == ENET_PEER_STATE_CONNECTED) out.push_back(p.peer->roundTripTime / 1000.0);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Client

namespace {

// An ENet host with a single peer, the relay. Connect only starts the attempt; Poll does the
// receiving and turns ENet's events into transport events. connected_ is true from the connect
// event until the connection ends, and peer_ is null when there is nothing to send to or poll.
class EnetClientTransport : public ClientTransport {
 public:
  EnetClientTransport(std::string host, uint16_t port, uint32_t timeoutMs)
      : hostName_(std::move(host)), port_(port), timeoutMs_(timeoutMs) {}
  ~EnetClientTransport() override {
    Disconnect();
    if (host_) enet_host_destroy(host_);
  }

  bool Connect() override {
    // Once a host exists a further call is refused without an event, even after Disconnect, which
    // keeps the host.
    if (host_) return false;
    // Queues the failure for the next Poll, so a caller can learn of it in the same place as one
    // that comes later from the network.
    auto fail = [this] {
      TransportEvent e;
      e.type = TransportEvent::Type::Disconnected;
      e.close = TransportEvent::Close::ConnectFailed;
      pending_.push_back(std::move(e));
      return false;
    };
    if (enet_initialize() != 0) return fail();
    ENetAddress address;
    address.port = port_;
    if (enet_address_set_host_ip(&address, hostName_.c_str()) != 0 &&
        enet_address_set_host(&address, hostName_.c_str()) != 0)
      return fail();
    // A null address makes a host that accepts no connections, with one slot for the relay.
    host_ = enet_host_create(nullptr, 1, kChannelCount, 0, 0);
    if (!host_) return fail();
    host_->maximumPacketSize = kEnetPacketLimit;
    peer_ = enet_host_connect(host_, &address, kChannelCount, 0);
    if (!peer_) return fail();
    enet_peer_timeout(peer_, 0, timeoutMs_ / 2, timeoutMs_);
    enet_host_flush(host_);
    return true;
  }

  void Send(Channel channel, const uint8_t* data, size_t size) override {
    // Sends before the connect event are discarded, and are not counted as unsent.
    if (!peer_ || !connected_) return;
    ENetPacket* packet = enet_packet_create(data, size, PacketFlags(channel));
    const bool queued = packet && enet_peer_send(peer_, channel, packet) == 0;
    // ENet owns the packet only once it has accepted it; a refused one is still ours to free.
    if (packet && !queued) enet_packet_destroy(packet);
    if (!queued && channel == kReliable && Live(*peer_)) ++reliableUnsent_;
  }

  uint64_t reliableUnsent() const override { return reliableUnsent_; }

  void Flush() override {
    if (host_) enet_host_flush(host_);
  }

  void Poll(std::vector<TransportEvent>& out) override {
    // Delivered before the check below, because a failed Connect can leave no host or peer at all.
    for (auto& e : pending_) out.push_back(std::move(e));
    pending_.clear();
    if (!host_ || !peer_) return;
    ENetEvent ev;
    while (host_ && enet_host_service(host_, &ev, 0) > 0) {
      TransportEvent e;
      switch (ev.type) {
        case ENET_EVENT_TYPE_CONNECT:
          connected_ = true;
          e.type = TransportEvent::Type::Connected;
          out.push_back(std::move(e));
          break;
        case ENET_EVENT_TYPE_RECEIVE:
          e.type = TransportEvent::Type::Message;
          // Anything that is not the unreliable channel is reported as reliable.
          e.channel = ev.channelID == kUnreliable ? kUnreliable : kReliable;
          e.data.assign(ev.packet->data, ev.packet->data + ev.packet->dataLength);
          enet_packet_destroy(ev.packet);
          out.push_back(std::move(e));
          break;
        case ENET_EVENT_TYPE_DISCONNECT:
          e.type = TransportEvent::Type::Disconnected;
          // Before the connect event, any disconnect means the attempt failed, whatever its data
          // says. After it, only the relay's own code counts as closed on purpose, and the rest as
          // a timeout.
          e.close = !connected_                 ? TransportEvent::Close::ConnectFailed
                    : ev.data == kClosedByRelay ? TransportEvent::Close::ClosedByRelay
                                                : TransportEvent::Close::Timeout;
          out.push_back(std::move(e));
          // ENet has already reset the peer when it reports this, so the pointer is dropped and
          // later calls do nothing.
          peer_ = nullptr;
          connected_ = false;
          return;
        case ENET_EVENT_TYPE_NONE:
          break;
      }
    }
  }

  // Ends the connection without raising a Disconnected event in Poll, since the caller asked for
  // it.
  void Disconnect() override {
    if (!host_ || !peer_) return;
    if (connected_) {
      enet_peer_disconnect_later(peer_, kClientGoodbye);
      enet_host_flush(host_);
      // A short, bounded wait for the goodbye to go out; the relay also notices a silent peer later.
      ENetEvent ev;
      // At most 10 rounds of up to 2 ms, so about 20 ms. Messages arriving meanwhile are freed
      // unread.
      for (int i = 0; i < 10 && enet_host_service(host_, &ev, 2) >= 0; ++i) {
        if (ev.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(ev.packet);
        if (ev.type == ENET_EVENT_TYPE_DISCONNECT) break;
      }
    }
    enet_peer_reset(peer_);
    peer_ = nullptr;
    connected_ = false;
  }

  // Leaves without a goodbye, so the relay notices only when the peer times out and then treats
  // the connection as lost, not as closed by the client.
  void Abandon() override {
    if (!host_ || !peer_) return;
    enet_peer_reset(peer_);
    peer_ = nullptr;
    connected_ = false;
  }

  std::string Describe() const override { return "udp " + hostName_ + ":" + std::to_string(port_); }

 private:
  std::string hostName_;
  uint16_t port_;
  uint32_t timeoutMs_;
  ENetHost* host_ = nullptr;
  ENetPeer* peer_ = nullptr;
  bool connected_ = false;
  uint64_t reliableUnsent_ = 0;
  std::vector<TransportEvent> pending_;
};

}  // namespace

std::unique_ptr<ClientTransport> MakeEnetClientTransport(std::string host, uint16_t port, uint32_t timeoutMs,
                                                         const LinkConditions& link) {
  // The link conditions are applied by a wrapper around the ENet transport, which itself knows
  // nothing of them.
  return MakeImpairedTransport(std::make_unique<EnetClientTransport>(std::move(host), port, timeoutMs), link,
                               SteadySeconds);
}

}  // namespace vekt::net
