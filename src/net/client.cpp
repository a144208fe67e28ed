// The networking service behind platform/network.h: one client of the relay per World.
#include <algorithm>
#include <deque>
#include <limits>
#include <map>

#include "net/inprocess.h"
#include "net/protocol.h"
#include "net/transport.h"
#include "platform/content.h"
#include "platform/json.h"
#include "platform/network.h"

namespace vekt {

namespace detail {

struct RoomRecord;

struct PlayerRecord {
  int32_t actor = 0;
  std::string nick;
  NetTable props;
  bool isLocal = false;
  bool inRoom = false;
  std::weak_ptr<RoomRecord> room;
};

struct RoomRecord {
  NetworkService::Impl* impl = nullptr;
  std::string name;
  bool open = true, visible = true;
  int32_t maxPlayers = 0;
  bool cleanup = true, broadcast = true;
  NetTable props;
  int32_t master = 0;
  int32_t nextRoomViewId = net::kSceneViewLimit;
  std::map<int32_t, std::shared_ptr<PlayerRecord>> players;
};

}  // namespace detail

namespace {
const std::string kEmptyText;
const NetTable kEmptyTable;
constexpr uint32_t kDefaultMaxMessage = 64 * 1024;
constexpr size_t kStreamPacketTarget = 1100;  // below a UDP datagram with headers
}  // namespace

std::string_view ClientStateName(ClientState state) {
  switch (state) {
    case ClientState::Disconnected:
      return "Disconnected";
    case ClientState::Connecting:
      return "Connecting";
    case ClientState::Connected:
      return "Connected";
    case ClientState::InLobby:
      return "InLobby";
    case ClientState::Joining:
      return "Joining";
    case ClientState::InRoom:
      return "InRoom";
    case ClientState::Leaving:
      return "Leaving";
  }
  return "Unknown";
}

std::string_view DisconnectCauseName(DisconnectCause cause) {
  switch (cause) {
    case DisconnectCause::None:
      return "None";
    case DisconnectCause::ClientRequest:
      return "ClientRequest";
    case DisconnectCause::ConnectFailed:
      return "ConnectFailed";
    case DisconnectCause::Timeout:
      return "Timeout";
    case DisconnectCause::DroppedByRelay:
      return "DroppedByRelay";
    case DisconnectCause::RelayShutdown:
      return "RelayShutdown";
    case DisconnectCause::RelayFull:
      return "RelayFull";
  }
  return "Unknown";
}

// ---------------------------------------------------------------------------------------------

struct NetworkService::Impl {
  NetworkService& self;
  World& world;
  NetworkSettings settings;
  net::Limits limits;

  std::unique_ptr<net::InProcessRelay> offlineRelay;
  std::unique_ptr<net::ClientTransport> transport;
  bool offline = false;
  ClientState state = ClientState::Disconnected;
  ClientState stateBeforeJoin = ClientState::Connected;
  DisconnectCause lastCause = DisconnectCause::None;
  bool dropped = false;
  net::DropReason dropReason = net::DropReason::Protocol;
  std::string gameVersion = "1";
  uint32_t maxMessage = kDefaultMaxMessage;

  std::shared_ptr<detail::PlayerRecord> local = std::make_shared<detail::PlayerRecord>();
  std::shared_ptr<detail::RoomRecord> room;

  std::deque<net::ServerMessage> queue;
  bool queueRunning = true;
  std::vector<std::function<void()>> deferred;  // local notices, delivered at the next frame start
  std::vector<net::TransportEvent> events;
  bool closePending = false;
  net::TransportEvent::Close close = net::TransportEvent::Close::ClosedByRelay;

  // Network time: the offset of the relay's clock from ours, from the ping with the shortest trip.
  struct Sample {
    double rtt, offset;
  };
  std::deque<Sample> samples;
  double offset = 0;
  bool synced = false;
  double rttAverage = 0;
  double nextPing = 0;
  int pingsAnswered = 0;

  std::map<int32_t, NetworkView*> views;
  int32_t nextViewSeq = 1;
  double nextStream = 0;
  int sendRate = 20;

  struct Target {
    NetCallbacks* target;
    std::weak_ptr<char> token;
  };
  std::vector<Target> callbacks;

  net::Bytes out;

  Impl(NetworkService& s, World& w, NetworkSettings st) : self(s), world(w), settings(std::move(st)) {
    // The relay holds its clients to its own limits, which may be set higher than the defaults; what it
    // sends is read with generous bounds that still keep a broken message from taking the memory.
    limits.maxString = 1 << 20;
    limits.maxArray = 1 << 16;
    limits.maxTable = 1 << 12;
    limits.maxDepth = 8;
    local->isLocal = true;
    sendRate = std::max(1, settings.sendRate);
  }

  Log& log() { return world.log(); }
  double Clock() const { return settings.clock ? settings.clock() : world.time().realtimeSinceStartup; }
  double Time() const { return Clock() + offset; }

  // ---------------------------------------------------------------------------------------------
  // Callbacks

  template <class F>
  void Notify(F&& f) {
    std::vector<Target> copy = callbacks;
    for (const Target& t : copy) {
      if (t.token.expired()) continue;
      bool still = std::any_of(callbacks.begin(), callbacks.end(),
                               [&](const Target& c) { return c.target == t.target; });
      if (still) f(*t.target);
    }
    callbacks.erase(
        std::remove_if(callbacks.begin(), callbacks.end(), [](const Target& t) { return t.token.expired(); }),
        callbacks.end());
  }

  // ---------------------------------------------------------------------------------------------
  // Sending

  bool Send(net::Channel ch = net::kReliable) {
    if (!transport) return false;
    if (out.size() > maxMessage) {
      log().Error("A " + std::string(net::MsgKindName(static_cast<net::MsgKind>(out[0]))) + " message of " +
                  std::to_string(out.size()) + " bytes is over the relay's limit of " +
                  std::to_string(maxMessage) + " bytes; not sent");
      return false;
    }
    transport->Send(ch, out.data(), out.size());
    return true;
  }

  bool Ready(const char* what) {
    if (transport && state != ClientState::Disconnected && state != ClientState::Connecting) return true;
    log().Warning(std::string(what) + ": not connected to the networking service");
    return false;
  }

  bool InRoom() const { return state == ClientState::InRoom && room != nullptr; }

  // ---------------------------------------------------------------------------------------------
  // Players and the room

  NetPlayer PlayerOf(int32_t actor) const {
    if (room) {
      auto it = room->players.find(actor);
      if (it != room->players.end()) return NetPlayer(it->second);
    }
    if (actor != 0 && local->actor == actor) return NetPlayer(local);
    return {};
  }

  std::shared_ptr<detail::PlayerRecord> MakePlayer(const net::PlayerMsg& p) {
    auto r = std::make_shared<detail::PlayerRecord>();
    r->actor = p.actor;
    r->nick = p.nick;
    r->props = p.props;
    r->inRoom = true;
    r->room = room;
    return r;
  }

  void LeaveRoomLocally() {
    // Objects made over the network belong to the room: they go with it.
    std::vector<NetworkView*> gone;
    for (auto& [id, v] : views)
      if (v->networked()) gone.push_back(v);
    for (NetworkView* v : gone) {
      v->Detach();
      views.erase(v->viewId());
      GameObject& root = v->transform().root().gameObject();
      if (!root.destroyPending()) world.Destroy(&root);
    }
    if (room)
      for (auto& [actor, p] : room->players) p->inRoom = false;
    room.reset();
    local->actor = 0;
    local->inRoom = false;
    local->room.reset();
  }

  void SetState(ClientState s) { state = s; }

  // ---------------------------------------------------------------------------------------------
  // Views

  NetworkView* View(int32_t id) const {
    auto it = views.find(id);
    return it == views.end() ? nullptr : it->second;
  }

  // Creates `name` and numbers its views from the id that `allocate` gives for their count (false:
  // no ids, nothing created). `expected` is the sender's count (0 for a local creation).
  GameObject* Create(const std::string& name, const Vector3& pos, const Quaternion& rot, int32_t expected,
                     int32_t owner, const NetValues& data,
                     const std::function<bool(int32_t, int32_t&)>& allocate, int32_t& first, int32_t& count) {
    GameObject* go = nullptr;
    {
      World::Batch batch(world);
      go = world.Instantiate(name, pos, rot);
      if (!go) return nullptr;
      std::vector<NetworkView*> vs = go->GetComponentsInChildren<NetworkView>(true);
      if (vs.empty()) vs.push_back(&go->AddComponent<NetworkView>());
      count = static_cast<int32_t>(vs.size());
      if (expected > 0 && expected != count) {
        log().Warning("The template " + name + " has " + std::to_string(count) + " network views here, " +
                      std::to_string(expected) + " on the sender's side");
        count = std::min(count, expected);
      }
      if (!allocate(count, first)) {
        log().Error("No free view ids for " + name);
        world.DestroyImmediate(go);
        return nullptr;
      }
      for (int32_t i = 0; i < count; ++i) {
        int32_t id = first + i;
        if (NetworkView* old = View(id)) {
          log().Warning("View id " + std::to_string(id) + " was still in use by " + old->gameObject().name());
          old->Detach();
        }
        vs[i]->AssignNetworked(id, owner, name, data);
        views[id] = vs[i];
      }
    }
    return go;
  }

  bool AllocatePlayerViews(int32_t count, int32_t& first) {
    const int32_t base = local->actor * net::kViewsPerActor;
    for (int attempt = 0; attempt < net::kViewsPerActor; ++attempt) {
      if (nextViewSeq + count >= net::kViewsPerActor) nextViewSeq = 1;
      int32_t candidate = base + nextViewSeq;
      bool free = true;
      for (int32_t i = 0; i < count && free; ++i) free = !View(candidate + i);
      nextViewSeq += free ? count : 1;
      if (free) {
        first = candidate;
        return true;
      }
    }
    return false;
  }

  void DestroyViewObject(NetworkView& v) {
    GameObject& root = v.transform().root().gameObject();
    for (NetworkView* child : root.GetComponentsInChildren<NetworkView>(true)) {
      auto it = views.find(child->viewId());
      if (it != views.end() && it->second == child) views.erase(it);
      child->Detach();
    }
    if (!root.destroyPending()) world.Destroy(&root);
  }

  // ---------------------------------------------------------------------------------------------
  // Time

  void OnPong(double clientSent, double relayTime) {
    double now = Clock();
    double rtt = std::max(0.0, now - clientSent);
    samples.push_back(Sample{rtt, relayTime + rtt / 2 - now});
    if (samples.size() > 16) samples.pop_front();
    const Sample* best = &samples.front();
    for (const Sample& s : samples)
      if (s.rtt < best->rtt) best = &s;
    offset = best->offset;
    synced = true;
    rttAverage = pingsAnswered == 0 ? rtt : rttAverage + (rtt - rttAverage) * 0.25;
    pingsAnswered++;
  }

  void SendPingIfDue() {
    if (!transport || state == ClientState::Disconnected) return;
    double now = Clock();
    if (now < nextPing) return;
    nextPing = now + (pingsAnswered < 8 ? 0.25 : 2.0);
    out.clear();
    net::EncodePing(out, now);
    Send();
  }

  // ---------------------------------------------------------------------------------------------
  // Receiving

  void Poll() {
    if (offlineRelay) offlineRelay->Pump();
    if (!transport) return;
    events.clear();
    transport->Poll(events);
    for (net::TransportEvent& e : events) {
      switch (e.type) {
        case net::TransportEvent::Type::Connected:
          out.clear();
          net::EncodeHello(out, local->nick, gameVersion);
          Send();
          nextPing = 0;
          SendPingIfDue();
          transport->Flush();
          break;
        case net::TransportEvent::Type::Message: {
          net::ServerMessage m;
          std::string error;
          if (!net::DecodeServerMessage(e.data.data(), e.data.size(), limits, m, error)) {
            log().Error("A message from the relay could not be read (" + error + "); ignored");
            break;
          }
          if (m.kind == net::MsgKind::Pong) {
            OnPong(m.clientTime, m.time);
          } else if (m.kind == net::MsgKind::Welcome) {
            maxMessage = m.maxMessageSize;
            if (!synced) {
              offset = m.time - Clock();
              synced = true;
            }
            queue.push_back(std::move(m));
          } else if (m.kind == net::MsgKind::Dropped) {
            dropped = true;
            dropReason = m.dropReason;
            log().Error("The relay dropped this client: " + m.text);
          } else {
            queue.push_back(std::move(m));
          }
          break;
        }
        case net::TransportEvent::Type::Disconnected:
          closePending = true;
          close = e.close;
          break;
      }
      if (closePending) break;
    }
  }

  void DispatchQueue() {
    while (queueRunning && !queue.empty()) {
      net::ServerMessage m = std::move(queue.front());
      queue.pop_front();
      Dispatch(m);
    }
  }

  void HandleClose() {
    DisconnectCause cause;
    if (dropped) {
      switch (dropReason) {
        case net::DropReason::Shutdown:
          cause = DisconnectCause::RelayShutdown;
          break;
        case net::DropReason::Full:
          cause = DisconnectCause::RelayFull;
          break;
        case net::DropReason::Timeout:
          cause = DisconnectCause::Timeout;
          break;
        default:
          cause = DisconnectCause::DroppedByRelay;
          break;
      }
    } else {
      switch (close) {
        case net::TransportEvent::Close::ConnectFailed:
          cause = DisconnectCause::ConnectFailed;
          break;
        case net::TransportEvent::Close::Timeout:
          cause = DisconnectCause::Timeout;
          break;
        default:
          cause = DisconnectCause::DroppedByRelay;
          break;
      }
    }
    if (!queue.empty())
      log().Info("Connection lost with " + std::to_string(queue.size()) + " messages not yet dispatched");
    queue.clear();
    transport.reset();
    Lost(cause);
  }

  // What one connection learnt goes with it: the next may reach another relay, on another clock.
  void ForgetConnection(DisconnectCause cause) {
    LeaveRoomLocally();
    SetState(ClientState::Disconnected);
    lastCause = cause;
    dropped = false;
    closePending = false;
    samples.clear();
    synced = false;
    pingsAnswered = 0;
  }

  void Lost(DisconnectCause cause) {
    ForgetConnection(cause);
    if (cause != DisconnectCause::ClientRequest)
      log().Warning("Disconnected from the networking service: " + std::string(DisconnectCauseName(cause)));
    Notify([cause](NetCallbacks& c) { c.OnDisconnected(cause); });
  }

  void Failed(ClientState back, const net::ServerMessage& m) {
    SetState(back);
    log().Warning("The relay answered " + std::string(net::MsgKindName(m.kind)) + ": " + m.text);
  }

  void Dispatch(net::ServerMessage& m) {
    using net::MsgKind;
    switch (m.kind) {
      case MsgKind::Welcome:
        SetState(ClientState::Connected);
        Notify([](NetCallbacks& c) { c.OnConnected(); });
        break;
      case MsgKind::Refused: {
        NetError code = static_cast<NetError>(m.code);
        log().Warning("The relay refused " + std::string(net::MsgKindName(m.refusedKind)) + ": " + m.text);
        Notify([&](NetCallbacks& c) { c.OnOperationRefused(code, m.text); });
        break;
      }
      case MsgKind::JoinedLobby:
        SetState(ClientState::InLobby);
        Notify([](NetCallbacks& c) { c.OnJoinedLobby(); });
        break;
      case MsgKind::LeftLobby:
        if (state == ClientState::InLobby) SetState(ClientState::Connected);
        Notify([](NetCallbacks& c) { c.OnLeftLobby(); });
        break;
      case MsgKind::RoomList: {
        std::vector<RoomInfo> rooms;
        for (net::RoomListEntry& e : m.rooms)
          rooms.push_back(
              RoomInfo{e.name, e.players, e.maxPlayers, e.open, e.hasPassword, e.removed, e.props});
        Notify([&](NetCallbacks& c) { c.OnRoomListUpdate(rooms); });
        break;
      }
      case MsgKind::CreateFailed: {
        Failed(stateBeforeJoin, m);
        NetError code = static_cast<NetError>(m.code);
        Notify([&](NetCallbacks& c) { c.OnCreateRoomFailed(code, m.text); });
        break;
      }
      case MsgKind::JoinFailed: {
        Failed(stateBeforeJoin, m);
        NetError code = static_cast<NetError>(m.code);
        Notify([&](NetCallbacks& c) { c.OnJoinRoomFailed(code, m.text); });
        break;
      }
      case MsgKind::JoinRandomFailed: {
        Failed(stateBeforeJoin, m);
        NetError code = static_cast<NetError>(m.code);
        Notify([&](NetCallbacks& c) { c.OnJoinRandomFailed(code, m.text); });
        break;
      }
      case MsgKind::JoinedRoom:
        OnJoinedRoom(m.joined);
        break;
      case MsgKind::LeftRoom:
        LeaveRoomLocally();
        SetState(ClientState::Connected);
        Notify([](NetCallbacks& c) { c.OnLeftRoom(); });
        break;
      case MsgKind::PlayerEntered: {
        if (!room) break;
        auto p = MakePlayer(m.player);
        room->players[p->actor] = p;
        NetPlayer player(p);
        Notify([&](NetCallbacks& c) { c.OnPlayerEnteredRoom(player); });
        break;
      }
      case MsgKind::PlayerLeft:
        OnPlayerLeft(m.actor);
        break;
      case MsgKind::MasterSwitched: {
        if (!room) break;
        room->master = m.actor;
        room->nextRoomViewId = std::max(room->nextRoomViewId, m.nextRoomViewId);
        NetPlayer master = PlayerOf(m.actor);
        Notify([&](NetCallbacks& c) { c.OnMasterClientSwitched(master); });
        break;
      }
      case MsgKind::RoomPropsChanged:
        if (!room) break;
        room->props.Merge(m.props);
        Notify([&](NetCallbacks& c) { c.OnRoomPropertiesUpdate(m.props); });
        break;
      case MsgKind::RoomFlagsChanged:
        if (!room) break;
        room->open = m.open;
        room->visible = m.visible;
        break;
      case MsgKind::PlayerPropsChanged: {
        if (!room) break;
        auto it = room->players.find(m.actor);
        if (it == room->players.end()) break;
        it->second->props.Merge(m.props);
        NetPlayer player(it->second);
        Notify([&](NetCallbacks& c) { c.OnPlayerPropertiesUpdate(player, m.props); });
        break;
      }
      case MsgKind::NickChanged:
        if (room)
          if (auto it = room->players.find(m.actor); it != room->players.end()) it->second->nick = m.text;
        break;
      case MsgKind::RpcFrom: {
        NetworkView* v = View(m.viewId);
        if (!v) {
          log().Warning("The call \"" + m.name + "\" came for view " + std::to_string(m.viewId) +
                        ", which does not exist here");
          break;
        }
        NetMessageInfo info{PlayerOf(m.sender), m.timeMs / 1000.0, Ref<NetworkView>(v)};
        v->Deliver(m.name, m.values, info);
        break;
      }
      case MsgKind::EventFrom: {
        NetPlayer sender = PlayerOf(m.sender);
        Notify([&](NetCallbacks& c) { c.OnEvent(m.eventCode, m.props, sender); });
        break;
      }
      case MsgKind::InstantiateFrom: {
        if (!room) break;
        int32_t owner = m.roomObject ? 0 : m.sender;
        if (m.roomObject) room->nextRoomViewId = std::max(room->nextRoomViewId, m.viewId + m.viewCount);
        int32_t first = 0, count = 0;
        auto given = [&m](int32_t, int32_t& f) {
          f = m.viewId;
          return true;
        };
        if (!Create(m.name, m.position, m.rotation, m.viewCount, owner, m.values, given, first, count))
          log().Error("Could not create " + m.name + " for view " + std::to_string(m.viewId));
        break;
      }
      case MsgKind::DestroyFrom:
        if (NetworkView* v = View(m.viewId)) DestroyViewObject(*v);
        break;
      case MsgKind::StreamFrom:
        for (net::StreamUpdate& u : m.updates) {
          NetworkView* v = View(u.viewId);
          if (!v || v->IsMine() || v->Controller().ActorNumber() != m.sender) continue;
          NetStream stream(std::move(u.values), &self);
          NetMessageInfo info{PlayerOf(m.sender), m.timeMs / 1000.0, Ref<NetworkView>(v)};
          v->Serialize(stream, info);
        }
        break;
      default:
        break;
    }
  }

  void OnJoinedRoom(const net::JoinedRoomMsg& j) {
    room = std::make_shared<detail::RoomRecord>();
    room->impl = this;
    room->name = j.name;
    room->open = j.open;
    room->visible = j.visible;
    room->maxPlayers = j.maxPlayers;
    room->cleanup = j.cleanup;
    room->broadcast = j.broadcastProps;
    room->props = j.props;
    room->master = j.master;
    room->nextRoomViewId = j.nextRoomViewId;
    for (const net::PlayerMsg& p : j.players) {
      if (p.actor == j.localActor) {
        local->actor = p.actor;
        local->props = p.props;
        local->inRoom = true;
        local->room = room;
        room->players[p.actor] = local;
      } else {
        room->players[p.actor] = MakePlayer(p);
      }
    }
    nextViewSeq = 1;
    nextStream = Clock();
    SetState(ClientState::InRoom);
    if (j.created) Notify([](NetCallbacks& c) { c.OnCreatedRoom(); });
    Notify([](NetCallbacks& c) { c.OnJoinedRoom(); });
  }

  void OnPlayerLeft(int32_t actor) {
    if (!room) return;
    auto it = room->players.find(actor);
    if (it == room->players.end()) return;
    std::shared_ptr<detail::PlayerRecord> p = it->second;
    room->players.erase(it);
    p->inRoom = false;
    if (room->cleanup) {
      std::vector<NetworkView*> owned;
      for (auto& [id, v] : views)
        if (v->networked() && v->ownerActorNr() == actor) owned.push_back(v);
      for (NetworkView* v : owned)
        if (View(v->viewId()) == v) DestroyViewObject(*v);
    }
    NetPlayer player(p);
    Notify([&](NetCallbacks& c) { c.OnPlayerLeftRoom(player); });
  }

  // ---------------------------------------------------------------------------------------------
  // Streams

  void WriteStreams() {
    if (!InRoom()) return;
    double now = Clock();
    if (now < nextStream) return;
    double period = 1.0 / sendRate;
    nextStream += period;
    if (nextStream < now) nextStream = now + period;

    net::Bytes unreliable, reliable;
    auto flushBatch = [&](net::Bytes& batch, net::Channel ch) {
      if (batch.size() <= 1) return;
      out.swap(batch);
      Send(ch);
      out.swap(batch);
      batch.clear();
    };
    for (auto& [id, v] : views) {
      if (v->syncMode == NetSyncMode::Off || v->observedCount() == 0 || !v->IsMine()) continue;
      if (!v->gameObject().activeInHierarchy() || v->gameObject().destroyPending()) continue;
      NetStream stream(true, &self);
      NetMessageInfo info{NetPlayer(local), Time(), Ref<NetworkView>(v)};
      v->Serialize(stream, info);
      if (stream.Count() == 0) continue;
      net::Bytes& batch = v->syncMode == NetSyncMode::Reliable ? reliable : unreliable;
      net::Channel ch = v->syncMode == NetSyncMode::Reliable ? net::kReliable : net::kUnreliable;
      if (batch.size() > kStreamPacketTarget) flushBatch(batch, ch);
      if (batch.empty()) net::EncodeStreamStart(batch);
      net::EncodeStreamUpdate(batch, id, stream.values());
    }
    flushBatch(unreliable, net::kUnreliable);
    flushBatch(reliable, net::kReliable);
  }
};

// ---------------------------------------------------------------------------------------------
// NetPlayer

int32_t NetPlayer::ActorNumber() const {
  return record_ ? record_->actor : 0;
}
const std::string& NetPlayer::NickName() const {
  return record_ ? record_->nick : kEmptyText;
}
const NetTable& NetPlayer::CustomProperties() const {
  return record_ ? record_->props : kEmptyTable;
}
bool NetPlayer::IsLocal() const {
  return record_ && record_->isLocal;
}
bool NetPlayer::IsInRoom() const {
  return record_ && record_->inRoom;
}
bool NetPlayer::IsMasterClient() const {
  if (!record_ || !record_->inRoom) return false;
  auto room = record_->room.lock();
  return room && room->master == record_->actor;
}

bool NetPlayer::SetCustomProperties(const NetTable& changes) const {
  if (!record_) return false;
  if (!record_->isLocal) {
    if (auto room = record_->room.lock())
      room->impl->log().Warning("Only the local player's properties can be set; actor " +
                                std::to_string(record_->actor) + " is another player");
    return false;
  }
  auto& rec = const_cast<detail::PlayerRecord&>(*record_);
  rec.props.Merge(changes);
  auto room = rec.room.lock();
  if (!room || !rec.inRoom) return true;  // kept, and sent when the player joins a room
  NetworkService::Impl& impl = *room->impl;
  impl.out.clear();
  net::EncodeSetPlayerProps(impl.out, rec.actor, changes);
  impl.Send();
  if (!room->broadcast) {
    NetPlayer self(record_);
    impl.Notify([&](NetCallbacks& c) { c.OnPlayerPropertiesUpdate(self, changes); });
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// NetRoom

namespace {
const detail::RoomRecord* RoomOf(NetworkService& s) {
  return s.impl().room.get();
}
}  // namespace

const std::string& NetRoom::Name() const {
  auto* r = RoomOf(service_);
  return r ? r->name : kEmptyText;
}
bool NetRoom::IsOpen() const {
  auto* r = RoomOf(service_);
  return r && r->open;
}
bool NetRoom::IsVisible() const {
  auto* r = RoomOf(service_);
  return r && r->visible;
}
int32_t NetRoom::MaxPlayers() const {
  auto* r = RoomOf(service_);
  return r ? r->maxPlayers : 0;
}
int32_t NetRoom::PlayerCount() const {
  auto* r = RoomOf(service_);
  return r ? static_cast<int32_t>(r->players.size()) : 0;
}
int32_t NetRoom::MasterClientId() const {
  auto* r = RoomOf(service_);
  return r ? r->master : 0;
}
const NetTable& NetRoom::CustomProperties() const {
  auto* r = RoomOf(service_);
  return r ? r->props : kEmptyTable;
}

bool NetRoom::SetCustomProperties(const NetTable& changes) {
  NetworkService::Impl& impl = service_.impl();
  if (!impl.InRoom()) {
    impl.log().Warning("Room properties can only be set in a room");
    return false;
  }
  impl.room->props.Merge(changes);
  impl.out.clear();
  net::EncodeSetRoomProps(impl.out, changes);
  impl.Send();
  if (!impl.room->broadcast) impl.Notify([&](NetCallbacks& c) { c.OnRoomPropertiesUpdate(changes); });
  return true;
}

void NetRoom::SetIsOpen(bool open) {
  NetworkService::Impl& impl = service_.impl();
  if (!impl.InRoom()) return;
  impl.room->open = open;
  impl.out.clear();
  net::EncodeSetRoomFlags(impl.out, open ? 1 : 0, -1);
  impl.Send();
}

void NetRoom::SetIsVisible(bool visible) {
  NetworkService::Impl& impl = service_.impl();
  if (!impl.InRoom()) return;
  impl.room->visible = visible;
  impl.out.clear();
  net::EncodeSetRoomFlags(impl.out, -1, visible ? 1 : 0);
  impl.Send();
}

std::vector<NetPlayer> NetRoom::Players() const {
  std::vector<NetPlayer> out;
  if (auto* r = RoomOf(service_))
    for (auto& [actor, p] : r->players) out.emplace_back(p);
  return out;
}

NetPlayer NetRoom::GetPlayer(int32_t actorNumber) const {
  return service_.impl().PlayerOf(actorNumber);
}

// ---------------------------------------------------------------------------------------------
// NetworkService

NetworkService::NetworkService(World& world, NetworkSettings settings)
    : world_(world), impl_(std::make_unique<Impl>(*this, world, std::move(settings))), room_(*this) {
  world_.AddSystem(this);
  world_.content()
      .Register<NetworkView>("NetworkView")
      .Custom("viewId",
              [](NetworkView& v, const Json& j, ContentContext&) -> std::string {
                if (!j.is_number_integer()) return "expected a whole number";
                int id = j.get<int>();
                if (id < 1 || id > NetworkView::kMaxSceneViewId) return "scene view ids run from 1 to 999";
                v.SetSceneViewId(id);
                return {};
              })
      .Field("autoObserve", &NetworkView::autoObserve)
      .Custom("sync", [](NetworkView& v, const Json& j, ContentContext&) {
        return ContentRegistry::ReadEnum(v.syncMode, j,
                                         {{"Off", NetSyncMode::Off},
                                          {"Unreliable", NetSyncMode::Unreliable},
                                          {"Reliable", NetSyncMode::Reliable}});
      });
}

NetworkService::~NetworkService() {
  world_.RemoveSystem(this);
  if (impl_->transport) impl_->transport->Disconnect();
  for (auto& [id, v] : impl_->views) v->Detach();
}

NetworkService& NetworkService::Install(World& world, NetworkSettings settings) {
  if (NetworkService* existing = Of(world)) return *existing;
  return world.EmplaceService<NetworkService>(world, std::move(settings));
}

NetworkService* NetworkService::Current() {
  World* w = World::Current();
  return w ? Of(*w) : nullptr;
}

void NetworkService::SetNickName(std::string nick) {
  Impl& m = *impl_;
  if (nick == m.local->nick) return;
  m.local->nick = std::move(nick);
  if (m.transport && m.state != ClientState::Disconnected && m.state != ClientState::Connecting) {
    m.out.clear();
    net::EncodeSetNick(m.out, m.local->nick);
    m.Send();
  }
}
const std::string& NetworkService::NickName() const {
  return impl_->local->nick;
}
void NetworkService::SetGameVersion(std::string version) {
  impl_->gameVersion = std::move(version);
}
const std::string& NetworkService::GameVersion() const {
  return impl_->gameVersion;
}

bool NetworkService::Connect() {
  Impl& m = *impl_;
  if (m.state != ClientState::Disconnected) return false;
  if (m.offline) {
    m.transport = m.offlineRelay->CreateTransport();
  } else if (m.settings.transport) {
    m.transport = m.settings.transport();
  }
  if (!m.transport) {
    m.log().Error("No transport to the networking service");
    m.deferred.push_back([&m] { m.Lost(DisconnectCause::ConnectFailed); });
    return false;
  }
  m.SetState(ClientState::Connecting);
  m.lastCause = DisconnectCause::None;
  m.transport->Connect();
  return true;
}

void NetworkService::Disconnect() {
  Impl& m = *impl_;
  if (m.state == ClientState::Disconnected) return;
  if (m.transport) {
    m.transport->Flush();
    m.transport->Disconnect();
    m.transport.reset();
  }
  m.queue.clear();
  m.ForgetConnection(DisconnectCause::ClientRequest);
  m.deferred.push_back(
      [&m] { m.Notify([](NetCallbacks& c) { c.OnDisconnected(DisconnectCause::ClientRequest); }); });
}

ClientState NetworkService::State() const {
  return impl_->state;
}
bool NetworkService::IsConnected() const {
  return impl_->state != ClientState::Disconnected && impl_->state != ClientState::Connecting;
}
bool NetworkService::InLobby() const {
  return impl_->state == ClientState::InLobby;
}
bool NetworkService::InRoom() const {
  return impl_->InRoom();
}
DisconnectCause NetworkService::LastDisconnectCause() const {
  return impl_->lastCause;
}

bool NetworkService::SetOfflineMode(bool offline) {
  Impl& m = *impl_;
  if (offline == m.offline) return true;
  if (m.state != ClientState::Disconnected) {
    m.log().Warning("Offline mode can only be switched while disconnected");
    return false;
  }
  m.offline = offline;
  if (offline) {
    net::RelaySettings rs;
    rs.roomListInterval = 0;
    m.offlineRelay = std::make_unique<net::InProcessRelay>(rs, [&m] { return m.Clock(); });
    return Connect();
  }
  m.offlineRelay.reset();
  return true;
}
bool NetworkService::OfflineMode() const {
  return impl_->offline;
}

bool NetworkService::JoinLobby() {
  Impl& m = *impl_;
  if (!m.Ready("Join the lobby")) return false;
  if (m.state != ClientState::Connected) return false;
  m.out.clear();
  net::EncodeSimple(m.out, net::MsgKind::JoinLobby);
  return m.Send();
}

bool NetworkService::LeaveLobby() {
  Impl& m = *impl_;
  if (m.state != ClientState::InLobby) return false;
  m.out.clear();
  net::EncodeSimple(m.out, net::MsgKind::LeaveLobby);
  return m.Send();
}

namespace {
bool CanJoin(NetworkService::Impl& m, const char* what) {
  if (!m.Ready(what)) return false;
  if (m.state != ClientState::Connected && m.state != ClientState::InLobby) {
    m.log().Warning(std::string(what) + ": not possible while " + std::string(ClientStateName(m.state)));
    return false;
  }
  m.stateBeforeJoin = m.state;
  return true;
}
}  // namespace

bool NetworkService::JoinRandomRoom() {
  Impl& m = *impl_;
  if (!CanJoin(m, "Join a random room")) return false;
  m.out.clear();
  net::EncodeJoinRandom(m.out, m.local->props);
  if (!m.Send()) return false;
  m.SetState(ClientState::Joining);
  return true;
}

bool NetworkService::CreateRoom(std::string name, const RoomOptions& options) {
  Impl& m = *impl_;
  if (!CanJoin(m, "Create a room")) return false;
  net::RoomOptionsMsg o;
  o.visible = options.isVisible;
  o.open = options.isOpen;
  o.maxPlayers = options.maxPlayers;
  o.cleanup = options.cleanupCacheOnLeave;
  o.broadcastProps = options.broadcastPropsChangeToAll;
  o.props = options.customRoomProperties;
  o.lobbyKeys = options.customRoomPropertiesForLobby;
  o.password = options.password;
  o.passwordFlagKey = options.passwordFlagKey;
  m.out.clear();
  net::EncodeCreateRoom(m.out, name, o, m.local->props);
  if (!m.Send()) return false;
  m.SetState(ClientState::Joining);
  return true;
}

bool NetworkService::JoinRoom(std::string name, std::string password) {
  Impl& m = *impl_;
  if (!CanJoin(m, "Join a room")) return false;
  m.out.clear();
  net::EncodeJoinRoom(m.out, name, password, m.local->props);
  if (!m.Send()) return false;
  m.SetState(ClientState::Joining);
  return true;
}

bool NetworkService::LeaveRoom() {
  Impl& m = *impl_;
  if (!m.InRoom()) return false;
  m.out.clear();
  net::EncodeSimple(m.out, net::MsgKind::LeaveRoom);
  if (!m.Send()) return false;
  m.SetState(ClientState::Leaving);
  return true;
}

NetRoom* NetworkService::CurrentRoom() {
  return impl_->InRoom() ? &room_ : nullptr;
}
NetPlayer NetworkService::LocalPlayer() const {
  return NetPlayer(impl_->local);
}
NetPlayer NetworkService::MasterClient() const {
  return impl_->room ? impl_->PlayerOf(impl_->room->master) : NetPlayer{};
}
bool NetworkService::IsMasterClient() const {
  return impl_->InRoom() && impl_->room->master == impl_->local->actor;
}
std::vector<NetPlayer> NetworkService::PlayerList() const {
  std::vector<NetPlayer> out;
  if (impl_->room)
    for (auto& [actor, p] : impl_->room->players) out.emplace_back(p);
  return out;
}
std::vector<NetPlayer> NetworkService::PlayerListOthers() const {
  std::vector<NetPlayer> out;
  if (impl_->room)
    for (auto& [actor, p] : impl_->room->players)
      if (!p->isLocal) out.emplace_back(p);
  return out;
}
NetPlayer NetworkService::PlayerByActor(int32_t actor) const {
  return impl_->PlayerOf(actor);
}

double NetworkService::Time() const {
  return impl_->Time();
}
int NetworkService::Ping() const {
  return static_cast<int>(impl_->rttAverage * 1000.0 + 0.5);
}

void NetworkService::SetMessageQueueRunning(bool running) {
  impl_->queueRunning = running;
}
bool NetworkService::IsMessageQueueRunning() const {
  return impl_->queueRunning;
}

GameObject* NetworkService::Instantiate(std::string_view templateName, const Vector3& position,
                                        const Quaternion& rotation, NetValues data) {
  Impl& m = *impl_;
  std::string name(templateName);
  if (!m.InRoom()) {
    m.log().Error("Cannot create " + name + " over the network outside a room");
    return nullptr;
  }
  int32_t first = 0, count = 0;
  auto allocate = [&m](int32_t n, int32_t& f) { return m.AllocatePlayerViews(n, f); };
  GameObject* go = m.Create(name, position, rotation, 0, m.local->actor, data, allocate, first, count);
  if (!go) return nullptr;
  m.out.clear();
  net::EncodeInstantiate(m.out, first, count, false, name, position, rotation, data);
  m.Send();
  return go;
}

GameObject* NetworkService::InstantiateRoomObject(std::string_view templateName, const Vector3& position,
                                                  const Quaternion& rotation, NetValues data) {
  Impl& m = *impl_;
  std::string name(templateName);
  if (!m.InRoom() || !IsMasterClient()) {
    m.log().Error("Only the master client creates room objects (" + name + ")");
    return nullptr;
  }
  int32_t first = 0, count = 0;
  auto allocate = [&m](int32_t n, int32_t& f) {
    f = m.room->nextRoomViewId;
    if (f + n > net::kViewsPerActor) return false;
    m.room->nextRoomViewId = f + n;
    return true;
  };
  GameObject* go = m.Create(name, position, rotation, 0, 0, data, allocate, first, count);
  if (!go) return nullptr;
  m.out.clear();
  net::EncodeInstantiate(m.out, first, count, true, name, position, rotation, data);
  m.Send();
  return go;
}

bool NetworkService::Destroy(GameObject& object) {
  Impl& m = *impl_;
  NetworkView* v = object.transform().root().gameObject().GetComponent<NetworkView>();
  if (!v || !m.View(v->viewId())) {
    m.log().Error("Cannot destroy " + object.name() + " over the network: it is not a networked object");
    return false;
  }
  if (!m.InRoom()) {
    m.log().Error("Cannot destroy " + object.name() + " over the network outside a room");
    return false;
  }
  if (!v->IsMine() && !IsMasterClient()) {
    m.log().Error("Cannot destroy " + object.name() + " over the network: it belongs to actor " +
                  std::to_string(v->ownerActorNr()));
    return false;
  }
  int32_t id = v->viewId();
  m.DestroyViewObject(*v);
  m.out.clear();
  net::EncodeDestroy(m.out, id);
  m.Send();
  return true;
}

NetworkView* NetworkService::GetView(int32_t viewId) const {
  return impl_->View(viewId);
}

bool NetworkService::RaiseEvent(uint8_t code, const NetTable& payload, RpcTarget target, int32_t actor) {
  Impl& m = *impl_;
  if (!m.InRoom()) {
    m.log().Warning("Event " + std::to_string(code) + " not raised: not in a room");
    return false;
  }
  net::Route route = target == RpcTarget::All      ? net::Route::All
                     : target == RpcTarget::Others ? net::Route::Others
                     : target == RpcTarget::Player ? net::Route::Player
                                                   : net::Route::Master;
  m.out.clear();
  net::EncodeEvent(m.out, route, actor, code, payload);
  return m.Send();
}

void NetworkService::SendRpc(NetworkView& view, std::string_view method, const RpcSend& to, NetValues args) {
  Impl& m = *impl_;
  std::string name(method);
  if (view.viewId() == 0 || m.View(view.viewId()) != &view) {
    m.log().Error("The call \"" + name + "\" through " + view.gameObject().name() +
                  " cannot be sent: the view is not networked");
    return;
  }
  if (!m.InRoom()) {
    m.log().Warning("The call \"" + name + "\" was not sent: not in a room");
    return;
  }
  bool runLocally = false, send = true;
  net::Route route = net::Route::All;
  switch (to.target) {
    case RpcTarget::All:
      route = net::Route::All;
      runLocally = !to.viaServer;
      break;
    case RpcTarget::Others:
      route = net::Route::Others;
      break;
    case RpcTarget::MasterClient:
      route = net::Route::Master;
      if (IsMasterClient() && !to.viaServer) {
        runLocally = true;
        send = false;
      }
      break;
    case RpcTarget::Player:
      route = net::Route::Player;
      if (to.actor == m.local->actor && !to.viaServer) {
        runLocally = true;
        send = false;
      }
      break;
  }
  if (send) {
    uint8_t flags = (to.buffered ? net::kRpcBuffered : 0) | (to.viaServer ? net::kRpcViaServer : 0);
    if (to.buffered && (to.target == RpcTarget::MasterClient || to.target == RpcTarget::Player))
      m.log().Warning("The call \"" + name + "\" to one client cannot be buffered; sent once");
    m.out.clear();
    net::EncodeRpc(m.out, route, to.actor, flags, view.viewId(), name, args);
    if (!m.Send()) return;
  }
  if (runLocally) {
    NetMessageInfo info{NetPlayer(m.local), Time(), Ref<NetworkView>(&view)};
    view.Deliver(name, args, info);
  }
}

void NetworkService::SetSendRate(int perSecond) {
  impl_->sendRate = std::max(1, perSecond);
}
int NetworkService::SendRate() const {
  return impl_->sendRate;
}

void NetworkService::AddCallbackTarget(NetCallbacks* target) {
  if (!target) return;
  auto& cbs = impl_->callbacks;
  if (std::any_of(cbs.begin(), cbs.end(), [&](const Impl::Target& t) { return t.target == target; })) return;
  cbs.push_back(Impl::Target{target, target->callbackToken()});
}

void NetworkService::RemoveCallbackTarget(NetCallbacks* target) {
  auto& cbs = impl_->callbacks;
  cbs.erase(std::remove_if(cbs.begin(), cbs.end(), [&](const Impl::Target& t) { return t.target == target; }),
            cbs.end());
}

void NetworkService::BeginFrame() {
  Impl& m = *impl_;
  std::vector<std::function<void()>> notes;
  notes.swap(m.deferred);
  for (auto& n : notes) n();
  m.Poll();
  m.DispatchQueue();
  // Unless a callback has disconnected (and perhaps connected again) meanwhile.
  if (m.closePending) m.HandleClose();
}

void NetworkService::EndFrame() {
  Impl& m = *impl_;
  if (!m.transport) return;
  m.WriteStreams();
  m.SendPingIfDue();
  if (m.transport) m.transport->Flush();
  if (m.offlineRelay) m.offlineRelay->Pump();
}

void NetworkService::RegisterSceneView(NetworkView& view) {
  Impl& m = *impl_;
  if (NetworkView* other = m.View(view.viewId()); other && other != &view) {
    m.log().Error("View id " + std::to_string(view.viewId()) + " of " + view.gameObject().name() +
                  " is already used by " + other->gameObject().name());
    return;
  }
  m.views[view.viewId()] = &view;
  view.registered_ = true;
}

void NetworkService::ForgetView(NetworkView& view) {
  auto it = impl_->views.find(view.viewId());
  if (it != impl_->views.end() && it->second == &view) impl_->views.erase(it);
}

}  // namespace vekt
