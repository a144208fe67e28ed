// The client's dispatch: received messages in arrival order (room changes, properties, calls, events,
// instantiations, streams), and the calls, events and observed streams it sends.
#include <algorithm>
#include <deque>
#include <limits>
#include <map>

#include "net/client_impl.h"

namespace vekt {

// Takes received messages off the front of the queue and hands each to Dispatch, which updates the
// room, players and views and then tells the game through Notify. The message is moved out and
// popped before it is handled, so the queue is consistent while callbacks run. The flag is read
// again before each message: a callback that calls SetMessageQueueRunning(false) leaves the rest
// queued in order. In the other direction, RaiseEvent, SendRpc and WriteStreams encode into the
// shared `out` buffer, which Send passes on.
void NetworkService::Impl::DispatchQueue() {
  while (queueRunning && !queue.empty()) {
    net::ServerMessage m = std::move(queue.front());
    queue.pop_front();
    Dispatch(m);
  }
}

// Applies one message. State and records change before the matching callback, so the game reads
// the new values from inside it. Cases that need a room do nothing when there is none. The message
// is not const because stream values are moved out of it.
void NetworkService::Impl::Dispatch(net::ServerMessage& m) {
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
      // ResumeOperation sets the flag when it re-enters the lobby. The exchange clears it, so one
      // answer is swallowed, and the state stays Joining, which FollowRedirect requires if this
      // relay redirects again.
      if (std::exchange(quietLobby, false)) break;  // on the way into a room on another relay
      SetState(ClientState::InLobby);
      Notify([](NetCallbacks& c) { c.OnJoinedLobby(); });
      break;
    case MsgKind::LeftLobby:
      // Only InLobby falls back to Connected; a state such as Joining must survive this message.
      // The callback comes either way.
      if (state == ClientState::InLobby) SetState(ClientState::Connected);
      Notify([](NetCallbacks& c) { c.OnLeftLobby(); });
      break;
    case MsgKind::RoomList: {
      std::vector<RoomInfo> rooms;
      for (net::RoomListEntry& e : m.rooms)
        rooms.push_back(RoomInfo{e.name, e.players, e.maxPlayers, e.open, e.hasPassword, e.removed, e.props});
      Notify([&](NetCallbacks& c) { c.OnRoomListUpdate(rooms); });
      break;
    }
    case MsgKind::CreateFailed:
    case MsgKind::JoinFailed:
    case MsgKind::JoinRandomFailed:
      OperationFailed(m.kind, static_cast<NetError>(m.code), m.text);
      break;
    case MsgKind::JoinedRoom:
      // The operation is over, so nothing is left for a later Redirect or hand-over to repeat.
      operation.reset();
      OnJoinedRoom(m.joined);
      break;
    case MsgKind::LeftRoom:
      // The local room is taken down first, so OnLeftRoom already runs in the Connected state.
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
      // The counter never moves back: with 12 here and 9 in the message it stays 12.
      // InstantiateRoomObject takes ids from it when this client is the master.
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
      // The local player's record is in this map too, so a change to its own properties takes the
      // same path.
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
      // The relay's time comes in milliseconds and the game gets seconds: 12500 becomes 12.5. A
      // sender no longer in the room gives an empty NetPlayer, and the call is still delivered.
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
      // Owner 0 marks an object of the room, which OnPlayerLeft does not remove when its creator
      // leaves.
      int32_t owner = m.roomObject ? 0 : m.sender;
      // Keeps this client's counter past ids the master has used: a first id of 40 with 3 views
      // makes it at least 43, so this client would not hand them out again as master.
      if (m.roomObject) room->nextRoomViewId = std::max(room->nextRoomViewId, m.viewId + m.viewCount);
      int32_t first = 0, count = 0;
      // Stands in for an allocator: the sender chose the ids, and the same ones must be used here
      // for calls and streams to find their views.
      auto given = [&m](int32_t, int32_t& f) {
        f = m.viewId;
        return true;
      };
      if (!Create(m.name, m.position, m.rotation, m.viewCount, owner, m.values, given, first, count))
        log().Error("Could not create " + m.name + " for view " + std::to_string(m.viewId));
      break;
    }
    case MsgKind::DestroyFrom:
      // An id unknown here is ignored, for instance when the object went with an earlier removal.
      if (NetworkView* v = View(m.viewId)) DestroyViewObject(*v);
      break;
    case MsgKind::StreamFrom:
      for (net::StreamUpdate& u : m.updates) {
        NetworkView* v = View(u.viewId);
        // A stream counts only when it comes from the view's present controller. One sent before
        // control changed hands is skipped, as is one for a view this client writes itself; the
        // other updates in the message still apply.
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

// Builds a fresh room record from the relay's snapshot. The state becomes InRoom before any
// callback, so the game can already create objects and send calls from OnCreatedRoom, which comes
// before OnJoinedRoom.
void NetworkService::Impl::OnJoinedRoom(const net::JoinedRoomMsg& j) {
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
    // The existing local record is filled in and shared with the room rather than copied, so
    // changes through either one are seen by both.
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
  // View numbers start over, since AllocatePlayerViews builds ids from the actor number this room
  // gave.
  nextViewSeq = 1;
  // Makes the first stream due at once and leaves no backlog from time spent outside a room.
  nextStream = Clock();
  SetState(ClientState::InRoom);
  if (j.created) Notify([](NetCallbacks& c) { c.OnCreatedRoom(); });
  Notify([](NetCallbacks& c) { c.OnJoinedRoom(); });
}

// Removes the player and, when the room cleans up, the objects that player owned. The record is
// held by `p`, so it outlives its map entry and the callback can still read the player's data.
void NetworkService::Impl::OnPlayerLeft(int32_t actor) {
  if (!room) return;
  auto it = room->players.find(actor);
  if (it == room->players.end()) return;
  std::shared_ptr<detail::PlayerRecord> p = it->second;
  room->players.erase(it);
  p->inRoom = false;
  if (room->cleanup) {
    // Collected first because DestroyViewObject erases from `views`, which would break the loop
    // over it.
    std::vector<NetworkView*> owned;
    for (auto& [id, v] : views)
      if (v->networked() && v->ownerActorNr() == actor) owned.push_back(v);
    // Destroying one view takes its whole root along, so a later view in the list may be gone from
    // the map already; the lookup skips it.
    for (NetworkView* v : owned)
      if (View(v->viewId()) == v) DestroyViewObject(*v);
  }
  NetPlayer player(p);
  Notify([&](NetCallbacks& c) { c.OnPlayerLeftRoom(player); });
}

// Sends the observed values of this client's views at most sendRate times a second, packed into
// one batch for each channel.
void NetworkService::Impl::WriteStreams() {
  if (!InRoom()) return;
  double now = Clock();
  if (now < nextStream) return;
  double period = 1.0 / sendRate;
  nextStream += period;
  // Short delays keep the rhythm, long ones are not made up for. At 20 a second, due at 10.00 and
  // called at 10.01, the next is 10.05. Called at 10.20, 10.05 has passed, so the next is 10.25
  // instead of a burst.
  if (nextStream < now) nextStream = now + period;

  // Kept apart from `out`, because a call sent by a script during Serialize clears and refills
  // that buffer.
  net::Bytes unreliable, reliable;
  auto flushBatch = [&](net::Bytes& batch, net::Channel ch) {
    if (batch.size() <= 1) return;
    // Send reads only `out`, so the batch is swapped in for the send and swapped back after it.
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
    // A view that wrote nothing takes no space in the batch.
    if (stream.Count() == 0) continue;
    net::Bytes& batch = v->syncMode == NetSyncMode::Reliable ? reliable : unreliable;
    net::Channel ch = v->syncMode == NetSyncMode::Reliable ? net::kReliable : net::kUnreliable;
    // The size is tested before the update goes in: a batch of 1050 bytes still takes it, one of
    // 1101 is sent first and a new one begun.
    if (batch.size() > kStreamPacketTarget) flushBatch(batch, ch);
    if (batch.empty()) net::EncodeStreamStart(batch);
    net::EncodeStreamUpdate(batch, id, stream.values());
  }
  flushBatch(unreliable, net::kUnreliable);
  flushBatch(reliable, net::kReliable);
}

void NetworkService::SetMessageQueueRunning(bool running) {
  impl_->queueRunning = running;
}

bool NetworkService::IsMessageQueueRunning() const {
  return impl_->queueRunning;
}

// Sends an event through the relay without delivering it locally here. The result is false outside
// a room or when Send fails.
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

// Sends a call through the relay, runs it here, or both, depending on the target and viaServer.
void NetworkService::SendRpc(NetworkView& view, std::string_view method, const RpcSend& to, NetValues args) {
  Impl& m = *impl_;
  std::string name(method);
  // The id must lead back to this very view, otherwise receivers would deliver the call to another
  // object or to none.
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
      // Without viaServer the caller runs its own call at once instead of waiting for the relay.
      runLocally = !to.viaServer;
      break;
    case RpcTarget::Others:
      route = net::Route::Others;
      break;
    case RpcTarget::MasterClient:
      route = net::Route::Master;
      // When this client is itself the target, the call skips the relay entirely, unless viaServer
      // asks for the round trip.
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
    // A call that could not be sent is not run here either, so this client does not act on
    // something the others never got.
    if (!m.Send()) return;
  }
  // Runs after the send, so calls made from inside the delivered method follow this one on the
  // wire.
  if (runLocally) {
    NetMessageInfo info{NetPlayer(m.local), Time(), Ref<NetworkView>(&view)};
    view.Deliver(name, args, info);
  }
}

}  // namespace vekt
