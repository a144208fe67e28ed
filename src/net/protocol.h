// The relay protocol: message kinds and their fields, in both directions.
//
// Every message is one kind byte followed by msgpack objects in the order listed below (codec.h).
// Two channels: channel 0 is reliable and ordered and carries everything but observed streams;
// channel 1 is unreliable and sequenced (a late update is dropped, never reordered) and carries the
// streams of views that sync unreliably.
//
// Messages that the relay passes on keep the client's bytes: the relay reads the routing fields, checks
// the rest against the grammar and the limits, and sends "its kind byte + stamped sender + time + the
// client's remaining bytes" to the receivers. That part is called the tail below.
//
//   client -> relay                               relay -> client
//   Hello      nick, version [, features]         Welcome     time, largest message
//   Ping       client time                        Pong        client time, time
//   JoinLobby / LeaveLobby                        Refused     kind, code, message
//   CreateRoom name, options, player props        Dropped     reason, cause
//   JoinRoom   name, password, player props       JoinedLobby / LeftLobby
//   JoinRandom player props                       RoomList    count, (name, removed, players, max,
//   LeaveRoom                                                 open, password set, props)*
//   SetRoomProps changes                          CreateFailed / JoinFailed / JoinRandomFailed
//   SetRoomFlags open (-1 keep), visible (-1)                 code, message
//   SetPlayerProps actor, changes                 JoinedRoom  (see JoinedRoomMsg)
//   SetNick    nick                               LeftRoom
//   Rpc        target, actor, flags | view,       PlayerEntered actor, nick, props
//              method, args                       PlayerLeft  actor
//   Event      target, actor | code, payload      MasterSwitched actor, next room view id
//   Instantiate | first view, views, room,        RoomPropsChanged sender, changes
//              template, position, rotation, data RoomFlagsChanged open, visible
//   Destroy    view                               PlayerPropsChanged sender, actor, changes
//   Stream     | (view, values)*                  NickChanged actor, nick
//   Resume     room, actor, token, received       RpcFrom / EventFrom / InstantiateFrom / StreamFrom
//   Ack        received                                       sender, time ms | the client's tail
//                                                 DestroyFrom sender, view
//                                                 Redirect    operation kind, relay address, room
//                                                 Session     version, token, grace seconds
//                                                 Resumed     received
//                                                 ResumeFailed code, message
//                                                 Acked       received
//
// Revisions: a Hello without features is a client from before them (revision 0); the relay reads both.
// Features are bits (kFeature*): a relay sends Redirect only to a client that follows redirects, so a
// client of revision 0 never meets a message it cannot read. A relay from before features drops a
// Hello that carries them: a client sends them only when it can follow a redirect (relays are
// updated first).
//
// Taking an actor back after a lost connection (a relay with a grace period; README.md): the relay
// follows its Welcome with a Session, and from then on both ends count the reliable messages that
// carry the session (all but the greeting, pings, Dropped and the messages of this paragraph).
// `received` is such a count. A client that knows sessions sends an Ack at once (its own count starts
// after it) and now and then; the relay keeps what it sent until acknowledged. A client whose link
// died connects again, greets, and sends Resume with the token of its session; the relay answers
// Resumed with what it received, then sends again what the client missed. A client that does not know
// the Session message ignores it and is never held; one that knows an older version than the relay's
// `version` ignores it too (kSessionVersion is this code's).
//
// Times are seconds on the relay's clock (float64); passed-on messages carry whole milliseconds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "net/codec.h"

namespace vekt::net {

enum class MsgKind : uint8_t {
  // client -> relay
  Hello = 1,
  Ping = 2,
  JoinLobby = 3,
  LeaveLobby = 4,
  CreateRoom = 5,
  JoinRoom = 6,
  JoinRandom = 7,
  LeaveRoom = 8,
  SetRoomProps = 9,
  SetRoomFlags = 10,
  SetPlayerProps = 11,
  SetNick = 12,
  Rpc = 13,
  Event = 14,
  Instantiate = 15,
  Destroy = 16,
  Stream = 17,
  Resume = 18,
  Ack = 19,
  // relay -> client
  Welcome = 64,
  Pong = 65,
  Refused = 66,
  Dropped = 67,
  JoinedLobby = 68,
  LeftLobby = 69,
  RoomList = 70,
  CreateFailed = 71,
  JoinFailed = 72,
  JoinRandomFailed = 73,
  JoinedRoom = 74,
  LeftRoom = 75,
  PlayerEntered = 76,
  PlayerLeft = 77,
  MasterSwitched = 78,
  RoomPropsChanged = 79,
  RoomFlagsChanged = 80,
  PlayerPropsChanged = 81,
  NickChanged = 82,
  RpcFrom = 83,
  EventFrom = 84,
  InstantiateFrom = 85,
  DestroyFrom = 86,
  StreamFrom = 87,
  Redirect = 88,
  Session = 89,
  Resumed = 90,
  ResumeFailed = 91,
  Acked = 92,
};

const char* MsgKindName(MsgKind kind);
// Whether a reliable message of `kind` carries the session (is counted for taking an actor back).
bool CarriesSession(MsgKind kind);
inline constexpr int32_t kSessionVersion = 1;

// What a client says it can do, in its Hello.
enum ClientFeatures : int32_t {
  kFeatureFollowsRedirects = 1,  // reconnects to the relay a Redirect names and repeats its operation there
  kFeatureHandedOver = 2,        // came from another relay's Redirect: its next create stays on this relay
};

enum Channel : uint8_t { kReliable = 0, kUnreliable = 1 };
inline constexpr int kChannelCount = 2;

// Routing of calls and events.
enum class Route : uint8_t { All = 0, Others = 1, Master = 2, Player = 3 };
enum RpcFlags : uint8_t { kRpcBuffered = 1, kRpcViaServer = 2 };

// View identifiers: 1..999 scene views, 1000..99999 room objects (given out by the master in the
// order the relay expects), actor * 100000 + n for the objects of actor.
inline constexpr int32_t kSceneViewLimit = 1000;
inline constexpr int32_t kViewsPerActor = 100000;
inline constexpr int32_t kMaxActorNumber = 21000;  // keeps actor * kViewsPerActor inside int32
inline int32_t ViewActor(int32_t viewId) {
  return viewId / kViewsPerActor;
}

struct RoomOptionsMsg {
  bool visible = true;
  bool open = true;
  int32_t maxPlayers = 0;
  bool cleanup = true;
  bool broadcastProps = true;
  NetTable props;
  std::vector<std::string> lobbyKeys;
  std::string password;
  std::string passwordFlagKey;
};

struct PlayerMsg {
  int32_t actor = 0;
  std::string nick;
  NetTable props;
};

struct JoinedRoomMsg {
  bool created = false;
  std::string name;
  int32_t localActor = 0;
  int32_t master = 0;
  bool open = true;
  bool visible = true;
  int32_t maxPlayers = 0;
  bool cleanup = true;
  bool broadcastProps = true;
  NetTable props;
  int32_t nextRoomViewId = kSceneViewLimit;
  double time = 0;
  std::vector<PlayerMsg> players;
};

struct RoomListEntry {
  std::string name;
  bool removed = false;
  int32_t players = 0;
  int32_t maxPlayers = 0;
  bool open = true;
  bool hasPassword = false;
  NetTable props;
  friend bool operator==(const RoomListEntry&, const RoomListEntry&) = default;
};

// ---------------------------------------------------------------------------------------------
// Encoding (each function appends one whole message to `out`)

// `features` 0 writes the greeting of revision 0 (no features field).
void EncodeHello(Bytes& out, const std::string& nick, const std::string& version, int32_t features = 0);
void EncodePing(Bytes& out, double clientTime);
void EncodeSimple(Bytes& out, MsgKind kind);  // JoinLobby, LeaveLobby, LeaveRoom, JoinedLobby, ...
void EncodeCreateRoom(Bytes& out, const std::string& name, const RoomOptionsMsg& options,
                      const NetTable& playerProps);
void EncodeJoinRoom(Bytes& out, const std::string& name, const std::string& password,
                    const NetTable& playerProps);
void EncodeJoinRandom(Bytes& out, const NetTable& playerProps);
void EncodeSetRoomProps(Bytes& out, const NetTable& changes);
void EncodeSetRoomFlags(Bytes& out, int32_t open, int32_t visible);
void EncodeSetPlayerProps(Bytes& out, int32_t actor, const NetTable& changes);
void EncodeSetNick(Bytes& out, const std::string& nick);
void EncodeRpc(Bytes& out, Route route, int32_t actor, uint8_t flags, int32_t viewId,
               const std::string& method, const NetValues& args);
void EncodeEvent(Bytes& out, Route route, int32_t actor, uint8_t code, const NetTable& payload);
void EncodeInstantiate(Bytes& out, int32_t firstViewId, int32_t viewCount, bool roomObject,
                       const std::string& name, const Vector3& position, const Quaternion& rotation,
                       const NetValues& data);
void EncodeDestroy(Bytes& out, int32_t viewId);
// A stream message holds several updates: start it once, then append (view, values) pairs.
void EncodeStreamStart(Bytes& out);
void EncodeStreamUpdate(Bytes& out, int32_t viewId, const NetValues& values);
void EncodeResume(Bytes& out, const std::string& room, int32_t actor, const std::string& token,
                  int32_t received);
void EncodeAck(Bytes& out, MsgKind kind, int32_t received);  // Ack, Acked, Resumed
void EncodeSession(Bytes& out, const std::string& token, double grace);

void EncodeWelcome(Bytes& out, double time, uint32_t maxMessageSize);
void EncodePong(Bytes& out, double clientTime, double time);
void EncodeRefused(Bytes& out, MsgKind kind, int32_t code, const std::string& message);
// Why the relay drops a client.
enum class DropReason : uint8_t { Protocol = 1, Shutdown = 2, Full = 3, Timeout = 4 };
void EncodeDropped(Bytes& out, DropReason reason, const std::string& cause);
void EncodeRoomList(Bytes& out, const std::vector<const RoomListEntry*>& entries);
void EncodeFailed(Bytes& out, MsgKind kind, int32_t code, const std::string& message);
void EncodeJoinedRoom(Bytes& out, const JoinedRoomMsg& m);
void EncodePlayerEntered(Bytes& out, const PlayerMsg& p);
void EncodePlayerLeft(Bytes& out, int32_t actor);
void EncodeMasterSwitched(Bytes& out, int32_t actor, int32_t nextRoomViewId);
void EncodeRoomPropsChanged(Bytes& out, int32_t sender, const NetTable& changes);
void EncodeRoomFlagsChanged(Bytes& out, bool open, bool visible);
void EncodePlayerPropsChanged(Bytes& out, int32_t sender, int32_t actor, const NetTable& changes);
void EncodeNickChanged(Bytes& out, int32_t actor, const std::string& nick);
// A passed-on message: kind, sender, time in milliseconds, then `tail` as the client sent it.
void EncodeForward(Bytes& out, MsgKind kind, int32_t sender, uint32_t timeMs, const uint8_t* tail,
                   size_t tailSize);
void EncodeDestroyFrom(Bytes& out, int32_t sender, int32_t viewId);
// The room the client asked for (or the relay chose for it) is on another relay, or a new room goes to
// another relay: `operation` is CreateRoom, JoinRoom or JoinRandom, `address` HOST:PORT.
void EncodeRedirect(Bytes& out, MsgKind operation, const std::string& address, const std::string& room);

// ---------------------------------------------------------------------------------------------
// Decoding of what the relay receives. The relay reads the fields it routes by and checks the tail
// without building its values.

struct ClientMessage {
  MsgKind kind{};
  std::string name;        // nick (Hello, SetNick), room name, template name
  int32_t features = 0;    // Hello (kFeature* bits; unknown bits are kept, not refused)
  std::string text;        // version, password, session token
  RoomOptionsMsg options;  // CreateRoom
  NetTable props;          // player props on create/join; changes of SetRoomProps / SetPlayerProps
  double time = 0;         // Ping
  int32_t actor = 0;       // SetPlayerProps, Rpc and Event to a player
  int32_t open = -1, visible = -1;
  Route route = Route::All;
  uint8_t flags = 0;
  int32_t viewId = 0;                // Rpc, Instantiate (first), Destroy
  int32_t viewCount = 0;             // Instantiate
  bool roomObject = false;           // Instantiate
  uint8_t code = 0;                  // Event
  size_t tailOffset = 0;             // Rpc, Event, Instantiate, Stream: where the passed-on part starts
  std::vector<int32_t> streamViews;  // Stream: the views updated, in order
  int32_t received = 0;              // Resume, Ack
};

// False (and `error` set) when the message is malformed or breaks the limits.
bool DecodeClientMessage(const uint8_t* data, size_t size, const Limits& limits, ClientMessage& out,
                         std::string& error);

// ---------------------------------------------------------------------------------------------
// Decoding of what a client receives (everything built).

struct StreamUpdate {
  int32_t viewId = 0;
  NetValues values;
};

struct ServerMessage {
  MsgKind kind{};
  double time = 0;              // Welcome, Pong
  uint32_t maxMessageSize = 0;  // Welcome
  double clientTime = 0;        // Pong
  MsgKind refusedKind{};        // Refused
  int32_t code = 0;             // Refused, *Failed
  std::string text;             // Refused, *Failed message; Dropped cause; nick
  DropReason dropReason = DropReason::Protocol;
  std::vector<RoomListEntry> rooms;
  JoinedRoomMsg joined;
  PlayerMsg player;    // PlayerEntered
  int32_t actor = 0;   // PlayerLeft, MasterSwitched, PlayerPropsChanged, NickChanged
  int32_t sender = 0;  // *From, *PropsChanged
  int32_t nextRoomViewId = 0;
  bool open = true, visible = true;
  NetTable props;       // *PropsChanged changes; EventFrom payload
  uint32_t timeMs = 0;  // *From
  int32_t viewId = 0;   // RpcFrom, InstantiateFrom (first), DestroyFrom
  int32_t viewCount = 0;
  bool roomObject = false;
  std::string name;  // method, template
  NetValues values;  // args, instantiation data
  Vector3 position{0, 0, 0};
  Quaternion rotation{1, 0, 0, 0};
  uint8_t eventCode = 0;  // EventFrom
  std::vector<StreamUpdate> updates;
  int32_t received = 0;  // Resumed, Acked
  double grace = 0;      // Session (its token in `text`)
  int32_t version = 0;   // Session
  MsgKind operation{};   // Redirect: the operation to repeat there
  std::string address;   // Redirect: HOST:PORT of the relay (`name`: the room)
};

bool DecodeServerMessage(const uint8_t* data, size_t size, const Limits& limits, ServerMessage& out,
                         std::string& error);

}  // namespace vekt::net
