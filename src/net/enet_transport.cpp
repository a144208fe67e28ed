// The relay and its clients over ENet (see enet_transport.h).
#include "net/enet_transport.h"

#include "common/host_port.h"

#include <enet/enet.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <unordered_map>

namespace vekt::net {

namespace {

// Disconnect data: the relay closed the connection on purpose / the client said goodbye.
constexpr enet_uint32 kClosedByRelay = 1;
constexpr enet_uint32 kClientGoodbye = 2;
constexpr size_t kEnetPacketLimit = 8 * 1024 * 1024;

std::string AddressText(const ENetAddress& a) {
  char ip[64] = {0};
  if (enet_address_get_host_ip(&a, ip, sizeof ip) != 0) return "?";
  return std::string(ip) + ":" + std::to_string(a.port);
}

enet_uint32 PacketFlags(Channel ch) {
  return ch == kReliable ? ENET_PACKET_FLAG_RELIABLE : 0;
}

PeerId IdOf(const ENetPeer* peer) {
  return static_cast<PeerId>(reinterpret_cast<uintptr_t>(peer->data));
}

}  // namespace

double SteadySeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

bool ParseHostPort(const std::string& text, std::string& host, uint16_t& port) {
  const auto parsed = vekt::ParseHostPort(text);
  if (!parsed) return false;
  host = parsed->host;
  port = parsed->port;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Server

struct EnetRelayServer::Impl : RelaySink {
  RelaySettings settings;
  EnetServerOptions options;
  std::function<double()> clock;
  RelayLogger log;
  std::unique_ptr<RelayCore> core;
  ENetHost* host = nullptr;
  std::unordered_map<PeerId, ENetPeer*> peers;
  PeerId nextPeer = 1;

  ~Impl() override {
    if (host) enet_host_destroy(host);
  }

  void Send(const PeerId* ids, size_t count, Channel channel, const uint8_t* data, size_t size) override {
    ENetPacket* packet = enet_packet_create(data, size, PacketFlags(channel));
    if (!packet) return;
    for (size_t i = 0; i < count; ++i) {
      auto it = peers.find(ids[i]);
      if (it != peers.end()) enet_peer_send(it->second, channel, packet);
    }
    if (packet->referenceCount == 0) enet_packet_destroy(packet);
  }

  void Close(PeerId id) override {
    auto it = peers.find(id);
    if (it == peers.end()) return;
    ENetPeer* peer = it->second;
    peer->data = nullptr;  // its disconnect event is not news to the relay
    peers.erase(it);
    enet_peer_disconnect_later(peer, kClosedByRelay);
  }

  void Handle(ENetEvent& ev) {
    switch (ev.type) {
      case ENET_EVENT_TYPE_CONNECT: {
        PeerId id = nextPeer++;
        if (nextPeer == 0) nextPeer = 1;
        ev.peer->data = reinterpret_cast<void*>(static_cast<uintptr_t>(id));
        peers[id] = ev.peer;
        core->OnConnect(id, AddressText(ev.peer->address));
        break;
      }
      case ENET_EVENT_TYPE_RECEIVE: {
        PeerId id = IdOf(ev.peer);
        if (id && ev.channelID < kChannelCount)
          core->OnMessage(id, static_cast<Channel>(ev.channelID), ev.packet->data, ev.packet->dataLength);
        enet_packet_destroy(ev.packet);
        break;
      }
      case ENET_EVENT_TYPE_DISCONNECT: {
        PeerId id = IdOf(ev.peer);
        ev.peer->data = nullptr;
        if (id) {
          peers.erase(id);
          core->OnDisconnect(id, ev.data == kClientGoodbye ? "closed by the client" : "connection lost");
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
  settings.maxClients = std::min(settings.maxClients, options.maxClients);
  impl_->core = std::make_unique<RelayCore>(settings, *impl_, impl_->clock, std::move(log));
}

EnetRelayServer::~EnetRelayServer() = default;

bool EnetRelayServer::Start(std::string& error) {
  Impl& m = *impl_;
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
  size_t peers = std::clamp<size_t>(m.options.maxClients, 1, ENET_PROTOCOL_MAXIMUM_PEER_ID);
  m.host = enet_host_create(&address, peers, kChannelCount, 0, 0);
  if (!m.host) {
    error = "cannot listen on " + m.options.host + ":" + std::to_string(m.options.port);
    return false;
  }
  // Limits for a host facing the network (ENet's defaults are far too generous).
  m.host->maximumPacketSize = std::max<size_t>(m.settings.maxMessageSize * 4, 1024 * 1024);
  m.host->maximumWaitingData = std::max(m.options.maxWaitingData, m.settings.maxMessageSize * 2);
  m.host->duplicatePeers = std::max<size_t>(1, m.options.peersPerAddress);
  return true;
}

uint16_t EnetRelayServer::port() const {
  if (!impl_->host) return 0;
  ENetAddress a;
  if (enet_socket_get_address(impl_->host->socket, &a) != 0) return impl_->host->address.port;
  return a.port;
}

std::string EnetRelayServer::address() const {
  return impl_->options.host + ":" + std::to_string(port());
}

void EnetRelayServer::Service(int timeoutMs) {
  Impl& m = *impl_;
  if (!m.host) return;
  ENetEvent ev;
  int r = enet_host_service(m.host, &ev, static_cast<enet_uint32>(std::max(0, timeoutMs)));
  while (r > 0) {
    m.Handle(ev);
    r = enet_host_check_events(m.host, &ev);
  }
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
  for (int i = 0; i < 20 && enet_host_service(m.host, &ev, 5) >= 0; ++i) {
    if (ev.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(ev.packet);
    bool anyConnected = false;
    for (size_t p = 0; p < m.host->peerCount; ++p)
      if (m.host->peers[p].state != ENET_PEER_STATE_DISCONNECTED) anyConnected = true;
    if (!anyConnected) break;
  }
  enet_host_destroy(m.host);
  m.host = nullptr;
  m.peers.clear();
}

RelayCore& EnetRelayServer::core() {
  return *impl_->core;
}

// ---------------------------------------------------------------------------------------------
// Client

namespace {

class EnetClientTransport : public ClientTransport {
 public:
  EnetClientTransport(std::string host, uint16_t port, uint32_t timeoutMs)
      : hostName_(std::move(host)), port_(port), timeoutMs_(timeoutMs) {}
  ~EnetClientTransport() override {
    Disconnect();
    if (host_) enet_host_destroy(host_);
  }

  bool Connect() override {
    if (host_) return false;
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
    if (!peer_ || !connected_) return;
    ENetPacket* packet = enet_packet_create(data, size, PacketFlags(channel));
    if (packet && enet_peer_send(peer_, channel, packet) != 0) enet_packet_destroy(packet);
  }

  void Flush() override {
    if (host_) enet_host_flush(host_);
  }

  void Poll(std::vector<TransportEvent>& out) override {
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
          e.channel = ev.channelID == kUnreliable ? kUnreliable : kReliable;
          e.data.assign(ev.packet->data, ev.packet->data + ev.packet->dataLength);
          enet_packet_destroy(ev.packet);
          out.push_back(std::move(e));
          break;
        case ENET_EVENT_TYPE_DISCONNECT:
          e.type = TransportEvent::Type::Disconnected;
          e.close = !connected_                 ? TransportEvent::Close::ConnectFailed
                    : ev.data == kClosedByRelay ? TransportEvent::Close::ClosedByRelay
                                                : TransportEvent::Close::Timeout;
          out.push_back(std::move(e));
          peer_ = nullptr;
          connected_ = false;
          return;
        case ENET_EVENT_TYPE_NONE:
          break;
      }
    }
  }

  void Disconnect() override {
    if (!host_ || !peer_) return;
    if (connected_) {
      enet_peer_disconnect_later(peer_, kClientGoodbye);
      enet_host_flush(host_);
      // A short, bounded wait for the goodbye to go out; the relay also notices a silent peer later.
      ENetEvent ev;
      for (int i = 0; i < 10 && enet_host_service(host_, &ev, 2) >= 0; ++i) {
        if (ev.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(ev.packet);
        if (ev.type == ENET_EVENT_TYPE_DISCONNECT) break;
      }
    }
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
  std::vector<TransportEvent> pending_;
};

}  // namespace

std::unique_ptr<ClientTransport> MakeEnetClientTransport(std::string host, uint16_t port,
                                                         uint32_t timeoutMs) {
  return std::make_unique<EnetClientTransport>(std::move(host), port, timeoutMs);
}

}  // namespace vekt::net
