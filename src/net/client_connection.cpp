// The client's connection: connecting and disconnecting, the transport's events and the relay's
// close, offline mode, the lobby, and joining, creating and leaving rooms.
#include <algorithm>
#include <deque>
#include <limits>
#include <map>

#include "net/client_impl.h"

namespace vekt {

// Reads the transport and sorts what arrives. Session messages, pongs, redirects and drops are
// dealt with or noted here; the remaining messages go to the queue, which BeginFrame dispatches
// afterwards.
void NetworkService::Impl::Poll() {
  // Pumped before reading, so the offline relay's pending work is done by the time the transport
  // is polled.
  if (offlineRelay) offlineRelay->Pump();
  if (!transport) return;
  events.clear();
  transport->Poll(events);
  for (net::TransportEvent& e : events) {
    switch (e.type) {
      case net::TransportEvent::Type::Connected:
        out.clear();
        net::EncodeHello(out, local->nick, gameVersion, Features());
        SendDirect();
        if (session.reconnecting) {  // the session's own messages follow the relay's welcome
          transport->Flush();
          break;
        }
        // Connect() set the next ping to infinity. Zero makes it due now, so the first ping
        // follows right behind the hello.
        nextPing = 0;
        SendPingIfDue();
        transport->Flush();
        break;
      case net::TransportEvent::Type::Message: {
        CountReceived(e);
        net::ServerMessage m;
        std::string error;
        // A message that fails to decode is skipped without closing the connection, and is counted
        // in ReliableDeliveryErrors().
        if (!net::DecodeServerMessage(e.data.data(), e.data.size(), limits, m, error)) {
          log().Error("A message from the relay could not be read (" + error + "); ignored");
          ++unreadable;
          break;
        }
        if (OnSessionMessage(m)) break;
        // Answered here and not queued, because time spent waiting in the queue would count as
        // round trip and spoil the clock offset.
        if (m.kind == net::MsgKind::Pong) {
          OnPong(m.clientTime, m.time);
        } else if (m.kind == net::MsgKind::Welcome) {
          maxMessage = m.maxMessageSize;
          // A first estimate that ignores travel time, so that a time is available before any
          // pong. It is not stored as a sample, so the first pong replaces it.
          if (!synced) {
            offset = m.time - Clock();
            synced = true;
          }
          if (handingOver)
            ResumeOperation();  // connected already, as far as the game knows
          else
            queue.push_back(std::move(m));
        } else if (m.kind == net::MsgKind::Redirect) {
          // Only noted here: the loop ends after this event, and the redirect is followed once the
          // events are no longer being walked.
          redirect = std::move(m);
        } else if (m.kind == net::MsgKind::Dropped) {
          // The reason is kept for HandleClose, which uses it when the transport reports the
          // close.
          dropped = true;
          dropReason = m.dropReason;
          log().Error("The relay dropped this client: " + m.text);
        } else {
          queue.push_back(std::move(m));
        }
        break;
      }
      case net::TransportEvent::Type::Disconnected:
        // BeginFrame acts on this after dispatching the queue, so messages received ahead of the
        // close are not thrown away unseen.
        closePending = true;
        close = e.close;
        break;
    }
    if (closePending || redirect || !transport) break;  // closed, sent elsewhere, or given up on coming back
  }
  // The exchange empties the member before the redirect is followed, so the next Poll does not act
  // on it a second time.
  if (redirect) FollowRedirect(*std::exchange(redirect, std::nullopt));
}

// Hand-over and reconnection get the first say, and if either takes the close over, the game is
// not told of a disconnect. Past those two, the connection is given up for good.
void NetworkService::Impl::HandleClose() {
  if (ReturnFromFailedHandOver()) return;
  if (Reconnect()) return;
  DisconnectCause cause;
  // The relay's own reason outranks what the transport saw: a drop for Full gives RelayFull,
  // however the transport then describes the close.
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
  // The count lives in the transport, so it is added to the running total before the transport is
  // destroyed.
  if (transport) unsentBefore += transport->reliableUnsent();
  transport.reset();
  // Comes last because an OnDisconnected callback may call Connect(), and a reset after that would
  // destroy the new transport.
  Lost(cause);
}

// What one connection learnt goes with it: the next may reach another relay, on another clock.
void NetworkService::Impl::ForgetConnection(DisconnectCause cause) {
  // Raises no callback and leaves the transport and the queue alone; HandleClose and Disconnect()
  // clear those themselves.
  LeaveRoomLocally();
  SetState(ClientState::Disconnected);
  operation.reset();
  handingOver = returning = quietLobby = false;
  lastCause = cause;
  dropped = false;
  // A flag left set would make BeginFrame close the next connection as soon as it was opened.
  closePending = false;
  samples.clear();
  // Lets the next welcome set the offset afresh. With the answered count back at zero, pings also
  // start at the fast rate again and the average restarts from its first sample.
  synced = false;
  pingsAnswered = 0;
  session = Session{};
}

// The state is reset before the callbacks are told, so a callback can call Connect(), which
// refuses any state but Disconnected.
void NetworkService::Impl::Lost(DisconnectCause cause) {
  ForgetConnection(cause);
  if (cause != DisconnectCause::ClientRequest)
    log().Warning("Disconnected from the networking service: " + std::string(DisconnectCauseName(cause)));
  Notify([cause](NetCallbacks& c) { c.OnDisconnected(cause); });
}

// True means only that the attempt has begun; the outcome arrives through later Poll calls.
// Calling it in any state but Disconnected changes nothing and returns false.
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
    // Reported from the next BeginFrame, so the caller has its return value before OnDisconnected
    // runs.
    m.deferred.push_back([&m] { m.Lost(DisconnectCause::ConnectFailed); });
    return false;
  }
  m.SetState(ClientState::Connecting);
  m.lastCause = DisconnectCause::None;
  m.reconnect = ReconnectStatus::None;
  // Pings wait for the greeting, which goes out when the transport reports the connection.
  m.nextPing = std::numeric_limits<double>::infinity();
  m.transport->Connect();
  return true;
}

void NetworkService::Disconnect() {
  Impl& m = *impl_;
  if (m.state == ClientState::Disconnected) return;
  if (m.transport) {
    // Gives messages already written a chance to leave before the transport closes. What stays
    // unsent is then counted before the transport is destroyed.
    m.transport->Flush();
    m.transport->Disconnect();
    m.unsentBefore += m.transport->reliableUnsent();
    m.transport.reset();
  }
  m.queue.clear();
  // The state is Disconnected as soon as this returns, while the callback waits for the next
  // BeginFrame. A Connect() in between is allowed, so the callback can run when a new attempt is
  // already under way.
  m.ForgetConnection(DisconnectCause::ClientRequest);
  m.deferred.push_back(
      [&m] { m.Notify([](NetCallbacks& c) { c.OnDisconnected(DisconnectCause::ClientRequest); }); });
}

ClientState NetworkService::State() const {
  return impl_->state;
}

// Also true while in the lobby and while joining, in or leaving a room.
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

// Adds unreadable messages, the unsent ones of earlier transports and those of the current one.
// ForgetConnection does not reset the totals, so they carry over from one connection to the next.
uint64_t NetworkService::ReliableDeliveryErrors() const {
  const Impl& m = *impl_;
  return m.unreadable + m.unsentBefore + (m.transport ? m.transport->reliableUnsent() : 0);
}

bool NetworkService::SetOfflineMode(bool offline) {
  Impl& m = *impl_;
  if (offline == m.offline) return true;
  if (m.state != ClientState::Disconnected) {
    m.log().Warning("Offline mode can only be switched while disconnected");
    return false;
  }
  // The switch needs a disconnected client, so no live transport is left tied to the other mode.
  m.offline = offline;
  if (offline) {
    net::RelaySettings rs;
    rs.roomListInterval = 0;
    // The relay runs on this client's own clock, so the two sides' times agree. Turning offline
    // mode on also connects, and the result is that of Connect(); turning it off only drops the
    // relay.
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
  // Only possible from Connected, so a client already in the lobby or a room gets false. True
  // means the request was sent; the state does not change here.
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
// More than a check: on success it records the state the join started from, so it should be called
// only when a join request follows.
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
  // Recorded only after the send succeeds, so a failed send leaves no operation pending.
  m.Begin({net::MsgKind::JoinRandom});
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
  // Must come before Begin, which moves the name and options away. The local player's properties
  // travel with the request, which is how values set outside a room reach the relay.
  net::EncodeCreateRoom(m.out, name, o, m.local->props);
  if (!m.Send()) return false;
  m.Begin({net::MsgKind::CreateRoom, std::move(name), {}, std::move(o)});
  return true;
}

bool NetworkService::JoinRoom(std::string name, std::string password) {
  Impl& m = *impl_;
  if (!CanJoin(m, "Join a room")) return false;
  m.out.clear();
  net::EncodeJoinRoom(m.out, name, password, m.local->props);
  if (!m.Send()) return false;
  m.Begin({net::MsgKind::JoinRoom, std::move(name), std::move(password)});
  return true;
}

bool NetworkService::LeaveRoom() {
  Impl& m = *impl_;
  if (!m.InRoom()) return false;
  m.out.clear();
  net::EncodeSimple(m.out, net::MsgKind::LeaveRoom);
  if (!m.Send()) return false;
  // Only the state moves on here; the room record and its objects stay in place, and a failed send
  // leaves the client in the room.
  m.SetState(ClientState::Leaving);
  return true;
}

}  // namespace vekt
