// The state of one client of the relay, shared by the files that implement NetworkService
// (client.cpp, client_connection.cpp, client_clock.cpp, client_dispatch.cpp, client_instantiate.cpp).
// Private to src/net.
#pragma once

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/inprocess.h"
#include "net/protocol.h"
#include "net/transport.h"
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

inline constexpr uint32_t kDefaultMaxMessage = 64 * 1024;
// Relays one create or join may be handed over through before it fails (no loops between relays).
inline constexpr int kMaxRedirects = 2;
inline constexpr size_t kStreamPacketTarget = 1100;  // below a UDP datagram with headers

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
  // Reliable-delivery errors: messages from the relay that could not be read, and what earlier
  // transports could not queue (the current one counts its own).
  uint64_t unreadable = 0;
  uint64_t unsentBefore = 0;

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

  // The create or join under way, kept to repeat it on the relay a Redirect names (client_handover.cpp).
  struct Operation {
    net::MsgKind kind{};  // CreateRoom, JoinRoom or JoinRandom, as the game asked
    std::string name, password;
    net::RoomOptionsMsg options;
    int redirects = 0;
  };
  std::optional<Operation> operation;
  std::optional<net::ServerMessage> redirect;  // read in this poll, followed after it
  bool handingOver = false;                    // connecting to the relay a Redirect named
  bool returning = false;                      // that relay was not reached: back to the first one
  bool quietLobby = false;                     // re-entering the lobby there is not news to the game

  net::Bytes out;

  // The relay's session (README.md): both ends count the reliable messages that carry it; what was
  // sent and not yet acknowledged is kept, to be sent again after a lost connection; and the attempts
  // to come back (client_session.cpp).
  struct Session {
    bool on = false;      // the relay gave one
    bool broken = false;  // more unacknowledged than kept: no coming back
    std::string token, nextToken;
    double grace = 0;
    uint64_t received = 0, sent = 0, ackedReceived = 0;
    std::deque<net::Bytes> unacked;  // the last unacked.size() sent
    size_t unackedBytes = 0;
    double nextAck = 0;
    bool reconnecting = false;
    int attempt = 0;
    double nextAttempt = 0, giveUpAt = 0;
    std::string roomName;
    int32_t actor = 0;
    std::string refusal;  // why the relay would not give the actor back
    uint64_t Base() const { return sent - unacked.size(); }
  } session;
  ReconnectStatus reconnect = ReconnectStatus::None;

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
    if (!transport && !session.reconnecting) return false;
    if (out.size() > maxMessage) {
      log().Error("A " + std::string(net::MsgKindName(static_cast<net::MsgKind>(out[0]))) + " message of " +
                  std::to_string(out.size()) + " bytes is over the relay's limit of " +
                  std::to_string(maxMessage) + " bytes; not sent");
      return false;
    }
    const bool kept = KeepSent(ch);
    // While coming back, what carries the session waits and goes once the relay has the actor back.
    if (session.reconnecting) return kept;
    transport->Send(ch, out.data(), out.size());
    return true;
  }
  // Sends `out` outside the session (greeting, session messages) on the connection as it is.
  void SendDirect() {
    if (transport) transport->Send(net::kReliable, out.data(), out.size());
  }

  bool Ready(const char* what) {
    if ((transport || session.reconnecting) && state != ClientState::Disconnected &&
        state != ClientState::Connecting)
      return true;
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

  std::shared_ptr<detail::PlayerRecord> MakePlayer(const net::PlayerMsg& p);

  void LeaveRoomLocally();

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
                     const std::function<bool(int32_t, int32_t&)>& allocate, int32_t& first, int32_t& count);

  bool AllocatePlayerViews(int32_t count, int32_t& first);

  void DestroyViewObject(NetworkView& v);

  // ---------------------------------------------------------------------------------------------
  // Time

  void OnPong(double clientSent, double relayTime);

  void SendPingIfDue();

  // ---------------------------------------------------------------------------------------------
  // Receiving

  void Poll();

  void DispatchQueue();

  void HandleClose();

  // What one connection learnt goes with it: the next may reach another relay, on another clock.
  void ForgetConnection(DisconnectCause cause);

  void Lost(DisconnectCause cause);

  // Sessions and coming back (client_session.cpp).
  bool KeepSent(net::Channel ch);
  // Counts what carries the session by its kind byte, read or not: the relay counted it too.
  void CountReceived(const net::TransportEvent& e);
  // True when `m` was about the session itself (handled here).
  bool OnSessionMessage(const net::ServerMessage& m);
  void AckIfDue();
  // After a lost connection: true when the client tries to come back instead of disconnecting.
  bool Reconnect();
  void AttemptIfDue();
  void ScheduleAttempt();
  void GiveUp(const std::string& why);

  // Hand-over between relays (client_handover.cpp).
  int32_t Features() const;
  void Begin(Operation op);
  void FollowRedirect(const net::ServerMessage& m);
  void SwitchTransport(std::unique_ptr<net::ClientTransport> next);
  // On the new relay's Welcome: back in the lobby when the game was there, then the operation again
  // (or its failure, when the client came back from a relay it could not reach).
  void ResumeOperation();
  // The relay handed over to closed or could not be reached: connects to the first relay again
  // (false when the client is not on its way to another relay, or was on its way back already).
  bool ReturnFromFailedHandOver();
  // The operation failed: the state from before it, the callback of what the game asked for.
  void OperationFailed(net::MsgKind failedKind, NetError code, const std::string& text);

  void Dispatch(net::ServerMessage& m);

  void OnJoinedRoom(const net::JoinedRoomMsg& j);

  void OnPlayerLeft(int32_t actor);

  // ---------------------------------------------------------------------------------------------
  // Streams

  void WriteStreams();
};

}  // namespace vekt
