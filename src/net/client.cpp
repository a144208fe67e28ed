// The networking service behind platform/network.h: one client of the relay per World. The client's
// own state, its players and room, and its frame hooks; connection, clock sync, dispatch and
// instantiation live in client_connection.cpp, client_clock.cpp, client_dispatch.cpp and
// client_instantiate.cpp (client_impl.h holds the state they share).
#include <algorithm>
#include <deque>
#include <limits>
#include <map>

#include "net/client_impl.h"
#include "platform/content.h"
#include "platform/json.h"

namespace vekt {

namespace {
// Accessors that return a const reference hand these out when there is no record or room, so a
// caller never gets a reference to a temporary.
const std::string kEmptyText;
const NetTable kEmptyTable;
}  // namespace

// The switch has no default case, so a compiler can warn when a new state has no name here; a
// value outside the enum falls through to "Unknown".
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

std::shared_ptr<detail::PlayerRecord> NetworkService::Impl::MakePlayer(const net::PlayerMsg& p) {
  auto r = std::make_shared<detail::PlayerRecord>();
  r->actor = p.actor;
  r->nick = p.nick;
  r->props = p.props;
  r->inRoom = true;
  // The room is held weakly (readers lock() it), so a room and its players do not keep each other
  // alive. It is whatever room is current at the time of the call, so the room must be set before
  // its players are made.
  r->room = room;
  return r;
}

// Tears down the room on this side alone: nothing is sent to the relay. It also works with no room
// set, which lets ForgetConnection call it from any state.
void NetworkService::Impl::LeaveRoomLocally() {
  // Objects made over the network belong to the room: they go with it.
  std::vector<NetworkView*> gone;
  // The views are collected first because the second loop erases from the same map, which would
  // invalidate the iterator of a loop running over it.
  for (auto& [id, v] : views)
    if (v->networked()) gone.push_back(v);
  for (NetworkView* v : gone) {
    v->Detach();
    views.erase(v->viewId());
    // The whole hierarchy goes, even when the view sits on a child object. Several views can share
    // one root, so the pending check keeps the second of them from destroying it again.
    GameObject& root = v->transform().root().gameObject();
    if (!root.destroyPending()) world.Destroy(&root);
  }
  // NetPlayer handles that the game still holds share these records, so they report being out of
  // the room from here on.
  if (room)
    for (auto& [actor, p] : room->players) p->inRoom = false;
  room.reset();
  // Only the room's part of the local record is reset. The record itself stays, with its nickname
  // and properties, and is used again for the next room.
  local->actor = 0;
  local->inRoom = false;
  local->room.reset();
}

// ---------------------------------------------------------------------------------------------
// NetPlayer

int32_t NetPlayer::ActorNumber() const {
  // A default-made handle has no record. It answers with 0, empty or false here and in the
  // accessors below, so callers need not test it first.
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

// The room is locked because a handle can outlive it. A player whose room is gone is not master,
// even if its actor number once matched.
bool NetPlayer::IsMasterClient() const {
  if (!record_ || !record_->inRoom) return false;
  auto room = record_->room.lock();
  return room && room->master == record_->actor;
}

// Merges into the local player's shared record, so other handles to that player see the change at
// once, and sends it if there is a room. False means no record or another player's record; true
// does not say that anything was sent.
bool NetPlayer::SetCustomProperties(const NetTable& changes) const {
  if (!record_) return false;
  if (!record_->isLocal) {
    // The log is reached through the room, so with the room gone the refusal is silent.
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
  // The output buffer is shared by the senders and reused, so it is cleared before each message is
  // encoded. Only the changes are sent, not the merged table.
  impl.out.clear();
  net::EncodeSetPlayerProps(impl.out, rec.actor, changes);
  impl.Send();
  // When the room broadcasts property changes, no callback is raised here; otherwise this is where
  // the game hears of its own change.
  if (!room->broadcast) {
    NetPlayer self(record_);
    impl.Notify([&](NetCallbacks& c) { c.OnPlayerPropertiesUpdate(self, changes); });
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// NetRoom

namespace {
// Null when there is no room. NetRoom stores no room data of its own: its getters look the record
// up on each call, so one NetRoom object serves one room after another.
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
  // Setters need the InRoom state, while the getters above only need a room record to exist.
  if (!impl.InRoom()) {
    impl.log().Warning("Room properties can only be set in a room");
    return false;
  }
  // The local copy changes before the relay has seen the request, so a getter called right after
  // this returns the new values.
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
  // The arguments are open, then visible, and -1 fills the place of the flag this call does not
  // set: SetIsOpen(true) sends 1 and -1, SetIsVisible(false) sends -1 and 0.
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

// The handles share the room's records, so they follow later changes to a player, but the list
// itself is a snapshot.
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
  // Registers the service for the world's frame hooks; the destructor must undo this before the
  // members go.
  world_.AddSystem(this);
  world_.content()
      .Register<NetworkView>("NetworkView")
      .Custom("viewId",
              [](NetworkView& v, const Json& j, ContentContext& ctx) -> std::string {
                // The returned string is the error, and an empty one means success. The id is set
                // only after both checks, so a bad value leaves the view untouched: 1 and 999
                // pass, 0 and 1000 are refused. The text spells the limit out, so it must be kept
                // in step with kMaxSceneViewId.
                int32_t id = 0;
                if (std::string error = ContentField<int32_t>::Read(id, j, ctx); !error.empty()) return error;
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

// Leaves the world's systems first, so no frame hook runs on a service being torn down. The views
// are detached but their objects are not destroyed here, and no disconnect callback is raised.
NetworkService::~NetworkService() {
  world_.RemoveSystem(this);
  if (impl_->transport) impl_->transport->Disconnect();
  for (auto& [id, v] : impl_->views) v->Detach();
}

// Can be called repeatedly: if the world already has the service, that one is returned and the
// settings passed in are ignored.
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
  // Before the connection is up the name is only stored, because the hello that Poll sends on
  // connecting carries it.
  if (m.transport && m.state != ClientState::Disconnected && m.state != ClientState::Connecting) {
    m.out.clear();
    net::EncodeSetNick(m.out, m.local->nick);
    m.Send();
  }
}

const std::string& NetworkService::NickName() const {
  return impl_->local->nick;
}

// The version is read when the hello is encoded, so a change made after that reaches the relay
// with the next hello.
void NetworkService::SetGameVersion(std::string version) {
  impl_->gameVersion = std::move(version);
}

const std::string& NetworkService::GameVersion() const {
  return impl_->gameVersion;
}

// The pointer is to one member that lives as long as the service. It can still be held after the
// room is left, when its getters return their empty values.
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

void NetworkService::SetSendRate(int perSecond) {
  // Zero and negative rates become 1, so the rate is never zero.
  impl_->sendRate = std::max(1, perSecond);
}

int NetworkService::SendRate() const {
  return impl_->sendRate;
}

void NetworkService::AddCallbackTarget(NetCallbacks* target) {
  if (!target) return;
  auto& cbs = impl_->callbacks;
  // A target already in the list is not added again, so it does not get the same notification
  // twice.
  if (std::any_of(cbs.begin(), cbs.end(), [&](const Impl::Target& t) { return t.target == target; })) return;
  cbs.push_back(Impl::Target{target, target->callbackToken()});
}

void NetworkService::RemoveCallbackTarget(NetCallbacks* target) {
  auto& cbs = impl_->callbacks;
  cbs.erase(std::remove_if(cbs.begin(), cbs.end(), [&](const Impl::Target& t) { return t.target == target; }),
            cbs.end());
}

// The order matters: deferred callbacks, a due connection attempt, reading the transport,
// dispatching, and the close last. Messages that arrived just before a close thus get their turn
// at dispatch before HandleClose clears the queue.
void NetworkService::BeginFrame() {
  Impl& m = *impl_;
  std::vector<std::function<void()>> notes;
  // Swapping empties the member list before the callbacks run. One that defers another, for
  // instance by calling Disconnect(), adds to the next frame's list and not to the one being
  // looped over.
  notes.swap(m.deferred);
  for (auto& n : notes) n();
  m.AttemptIfDue();
  m.Poll();
  m.DispatchQueue();
  // Unless a callback has disconnected (and perhaps connected again) meanwhile.
  if (m.closePending) m.HandleClose();
}

void NetworkService::EndFrame() {
  Impl& m = *impl_;
  if (!m.transport) return;
  // Streams, pings and acknowledgements are written before the flush so that they leave in this
  // frame.
  m.WriteStreams();
  m.SendPingIfDue();
  m.AckIfDue();
  // Tested again in case one of the steps above gave the transport up. The offline relay is pumped
  // after the flush so it can take in what this frame sent.
  if (m.transport) m.transport->Flush();
  if (m.offlineRelay) m.offlineRelay->Pump();
}

}  // namespace vekt
