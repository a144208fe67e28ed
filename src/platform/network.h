// The networking service as the game sees it: a connection to a relay, its lobby and room list, one
// room at a time with custom properties and players, the master client, remote calls by method name
// through network views, raised events, networked instantiation and destruction, observed streams
// with position and rotation smoothers, a common network time and a pausable message queue.
//
// One NetworkService per World (a World is one game client). Everything happens on the World's
// thread: received messages are dispatched in arrival order at the start of each frame (step 1 of
// World::Step), observed streams are written and outgoing messages sent at its end (step 6).
// Callbacks, remote calls and property changes therefore run inside World::Step, never elsewhere.
//
// Authority lives in the relay: it assigns actor numbers, names the master client (the lowest actor
// number in the room, a new one when it leaves), stamps the true sender on every message, lets a
// client set only its own player properties, keeps a room's buffered calls and instantiations for
// late joiners, and checks room passwords itself.
//
// Failures are logged in the World's log and the operation is dropped; nothing here throws at the
// caller, except NetStream::ReceiveNext, whose NetInvalidCast ends the read of one stream update.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/engine.h"
#include "platform/network_value.h"

namespace vekt {

namespace net {
class ClientTransport;
}

class NetworkService;
class NetworkView;

// ---------------------------------------------------------------------------------------------
// States, causes, errors

enum class ClientState : uint8_t {
  Disconnected,
  Connecting,  // transport connecting or greeting the relay
  Connected,   // connected, neither in the lobby nor in a room
  InLobby,     // receiving room list updates
  Joining,     // a create or join request is on its way
  InRoom,
  Leaving,  // a leave request is on its way
};
std::string_view ClientStateName(ClientState state);

enum class DisconnectCause : uint8_t {
  None,
  ClientRequest,   // Disconnect() was called
  ConnectFailed,   // the relay could not be reached
  Timeout,         // the connection stopped answering
  DroppedByRelay,  // the relay dropped this client (bad or oversized message; the log says why)
  RelayShutdown,   // the relay went away
  RelayFull,       // the relay holds as many clients as it may
};
// The member name ("Timeout", "DroppedByRelay", ...), as shown in the disconnect text.
std::string_view DisconnectCauseName(DisconnectCause cause);

// Coming back after a lost connection, with a relay that keeps a player's place for a while: the
// client connects again on its own (a few attempts, further apart each time) and takes its actor
// back; the room and the game code go on meanwhile, and see no leave and no join.
enum class ReconnectStatus : uint8_t {
  None,          // the connection was never lost (or a new one was made since)
  Reconnecting,  // lost in a room; trying to come back
  Reconnected,   // back, with the same actor, objects and properties
  GaveUp,        // not back within the relay's grace period: disconnected as Timeout
};
// "reconnecting…", "reconnected", "gave up reconnecting" (empty for None): what a player is shown.
std::string_view ReconnectStatusText(ReconnectStatus status);

// ---------------------------------------------------------------------------------------------
// Players and rooms

namespace detail {
struct PlayerRecord;
}

// A player of the current room (or the local player outside any room). A cheap handle: copies refer
// to the same player. A player who left keeps answering its last values; IsInRoom() turns false.
// An empty handle (default-constructed, or no such player) answers actor number 0 and empty texts.
class NetPlayer {
 public:
  NetPlayer() = default;
  explicit NetPlayer(std::shared_ptr<const detail::PlayerRecord> record) : record_(std::move(record)) {}

  explicit operator bool() const { return record_ != nullptr; }
  int32_t ActorNumber() const;
  const std::string& NickName() const;
  const NetTable& CustomProperties() const;
  bool IsLocal() const;
  bool IsMasterClient() const;
  bool IsInRoom() const;
  // Only the local player's own properties can be set: the relay refuses the rest. The local copy
  // changes at once; other clients learn it through their property callbacks.
  bool SetCustomProperties(const NetTable& changes) const;

  friend bool operator==(const NetPlayer& a, const NetPlayer& b) {
    return a.ActorNumber() == b.ActorNumber();
  }

 private:
  std::shared_ptr<const detail::PlayerRecord> record_;
};

struct RoomOptions {
  bool isVisible = true;   // listed in the lobby's room list
  bool isOpen = true;      // joinable
  int32_t maxPlayers = 0;  // 0: as many as the relay allows
  // When a player leaves, remove its buffered calls and its objects (on the relay and every client).
  bool cleanupCacheOnLeave = true;
  NetTable customRoomProperties;
  // The property keys that the room list shows (nothing else reaches the lobby).
  std::vector<std::string> customRoomPropertiesForLobby;
  // Property changes come back to the client that made them too, in order with everyone else's.
  bool broadcastPropsChangeToAll = true;
  // Checked by the relay when someone joins by name; never shown to anyone. A room with a password
  // is never chosen by a random join.
  std::string password;
  // When set, the relay writes this lobby-visible key itself: "*" when the room has a password,
  // "" otherwise, and refuses changes to it (so the lobby learns whether to ask, never the text).
  std::string passwordFlagKey;
};

// One entry of the room list as the lobby sees it.
struct RoomInfo {
  std::string name;
  int32_t playerCount = 0;
  int32_t maxPlayers = 0;
  bool isOpen = true;
  bool hasPassword = false;
  // The room is gone (or closed to the list); drop it from a cached list.
  bool removedFromList = false;
  // Only the keys the room lists in customRoomPropertiesForLobby.
  NetTable customProperties;
};

namespace detail {
struct RoomRecord;
}

// The current room. Valid while the client is in it (NetworkService::CurrentRoom answers null else).
class NetRoom {
 public:
  explicit NetRoom(NetworkService& service) : service_(service) {}
  const std::string& Name() const;
  bool IsOpen() const;
  bool IsVisible() const;
  int32_t MaxPlayers() const;
  int32_t PlayerCount() const;
  int32_t MasterClientId() const;
  const NetTable& CustomProperties() const;
  // The local copy changes at once; the others learn it from their room-properties callback.
  bool SetCustomProperties(const NetTable& changes);
  void SetIsOpen(bool open);
  void SetIsVisible(bool visible);
  // Players ordered by actor number, the local one included.
  std::vector<NetPlayer> Players() const;
  NetPlayer GetPlayer(int32_t actorNumber) const;

 private:
  NetworkService& service_;
};

// ---------------------------------------------------------------------------------------------
// Remote calls

enum class RpcTarget : uint8_t { All, Others, MasterClient, Player };

// Where a call goes and how. Built with the helpers below: Rpc::All(), Rpc::OthersBuffered(), ...
struct RpcSend {
  RpcTarget target = RpcTarget::All;
  bool buffered = false;   // kept by the relay for players who join later (All and Others only)
  bool viaServer = false;  // the sender runs it when it comes back from the relay, in order with others
  int32_t actor = 0;       // RpcTarget::Player
};

namespace Rpc {
inline RpcSend All() {
  return {RpcTarget::All};
}
inline RpcSend Others() {
  return {RpcTarget::Others};
}
inline RpcSend MasterClient() {
  return {RpcTarget::MasterClient};
}
inline RpcSend AllBuffered() {
  return {RpcTarget::All, true};
}
inline RpcSend OthersBuffered() {
  return {RpcTarget::Others, true};
}
inline RpcSend AllViaServer() {
  return {RpcTarget::All, false, true};
}
inline RpcSend AllBufferedViaServer() {
  return {RpcTarget::All, true, true};
}
inline RpcSend To(const NetPlayer& player) {
  return {RpcTarget::Player, false, false, player.ActorNumber()};
}
}  // namespace Rpc

// What a receiver learns about a call, an event or a stream update.
struct NetMessageInfo {
  NetPlayer sender;           // stamped by the relay; the local player for calls run locally
  double sentServerTime = 0;  // network time at which the relay passed it on
  Ref<NetworkView> view;      // the view it came through (calls and streams)
};

namespace detail {
// Finds players for player-reference arguments.
class NetResolver {
 public:
  virtual ~NetResolver() = default;
  virtual NetPlayer PlayerByActor(int32_t actor) const = 0;
};
}  // namespace detail

// How a C++ type travels: its network type (NetType::None: any), and the conversions to and from a
// network value. Defined for the network value types, enumerations (as int32), NetPlayer (as a player
// reference) and NetValue (any type) in platform/detail/network_args.h.
template <class T, class = void>
struct NetArg;

// Converts C++ values to network values (for instantiation data, say): NetArgs(team, 3, "x").
template <class... A>
NetValues NetArgs(const A&... args);

// ---------------------------------------------------------------------------------------------
// Observed streams

// Thrown by NetStream::ReceiveNext when the next value has another type (or there is none). The
// service catches it: the read of that update ends there, the values read before it stay.
class NetInvalidCast : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One update of one network view's observed components: written by the owner, read by every other
// client in the same order.
class NetStream {
 public:
  explicit NetStream(bool writing, const detail::NetResolver* resolver = nullptr)
      : writing_(writing), resolver_(resolver) {}
  NetStream(NetValues values, const detail::NetResolver* resolver)
      : writing_(false), resolver_(resolver), values_(std::move(values)) {}

  bool IsWriting() const { return writing_; }
  bool IsReading() const { return !writing_; }

  template <class T>
  void SendNext(const T& value) {
    if (writing_) values_.push_back(NetArg<std::decay_t<T>>::To(value));
  }
  template <class T>
  T ReceiveNext();
  // Writes `value` when writing, reads it when reading.
  template <class T>
  void Serialize(T& value) {
    if (writing_)
      SendNext(value);
    else
      value = ReceiveNext<T>();
  }

  size_t Count() const { return values_.size(); }
  size_t ReadPosition() const { return next_; }
  const NetValues& values() const { return values_; }
  NetValues TakeValues() { return std::move(values_); }

 private:
  struct NoPlayers : detail::NetResolver {
    NetPlayer PlayerByActor(int32_t) const override { return {}; }
  };
  [[noreturn]] void Fail(NetType expected) const;
  NoPlayers noPlayers_;
  bool writing_;
  const detail::NetResolver* resolver_;
  NetValues values_;
  size_t next_ = 0;
};

// A component whose state travels in the observed stream of its object's network view.
class NetObservable {
 public:
  virtual ~NetObservable() = default;
  virtual void OnSerializeView(NetStream& stream, const NetMessageInfo& info) = 0;
};

enum class NetSyncMode : uint8_t {
  Off,         // no stream
  Unreliable,  // the unreliable sequenced channel: late updates are dropped, never reordered
  Reliable,    // the reliable ordered channel
};

// ---------------------------------------------------------------------------------------------
// Smoothers for a remote copy's position and rotation

struct PositionSmoothing {
  bool synchronize = true;
  enum class Interpolate : uint8_t { Disabled, FixedSpeed, EstimatedSpeed, Lerp };
  Interpolate interpolate = Interpolate::EstimatedSpeed;
  float interpolateSpeed = 5.0f;  // metres per second (FixedSpeed)
  float lerpSpeed = 10.0f;        // factor per second (Lerp)
  enum class Extrapolate : uint8_t { Disabled, FromLastUpdates, FixedSpeed };
  Extrapolate extrapolate = Extrapolate::Disabled;
  float extrapolateSpeed = 2.0f;      // metres per second (FixedSpeed)
  float maxExtrapolationTime = 0.5f;  // seconds past the last update
  bool teleportEnabled = true;
  float teleportDistance = 3.0f;  // jump straight to the target when farther than this
};

struct RotationSmoothing {
  bool synchronize = true;
  enum class Interpolate : uint8_t { Disabled, RotateTowards, Lerp };
  Interpolate interpolate = Interpolate::RotateTowards;
  float rotateTowardsSpeed = 360.0f;  // degrees per second
  float lerpSpeed = 10.0f;
};

// Owner: Serialize writes the current position. Remote copy: Serialize reads an update (with its
// send time) and UpdatePosition moves the current position towards it, extrapolating past the last
// update when asked, and jumping when farther than the teleport distance.
class PositionSmoother {
 public:
  PositionSmoother() = default;
  explicit PositionSmoother(PositionSmoothing settings) : settings_(settings) {}
  const PositionSmoothing& settings() const { return settings_; }

  void Serialize(const Vector3& current, NetStream& stream, const NetMessageInfo& info);
  // The next position of a remote copy, `dt` seconds later, at network time `networkTime`, when the
  // owner sends `sendRate` updates a second (the estimated-speed catch-up covers the gap in one).
  Vector3 Smooth(const Vector3& current, float dt, double networkTime, int sendRate) const;
  // Smooth with the current World's frame time, network time and send rate.
  Vector3 UpdatePosition(const Vector3& current) const;
  bool hasUpdate() const { return count_ > 0; }
  Vector3 target() const { return last_; }
  Vector3 estimatedVelocity() const;

 private:
  PositionSmoothing settings_;
  Vector3 last_{0, 0, 0}, previous_{0, 0, 0};
  double lastTime_ = 0, previousTime_ = 0;
  int count_ = 0;
};

class RotationSmoother {
 public:
  RotationSmoother() = default;
  explicit RotationSmoother(RotationSmoothing settings) : settings_(settings) {}
  const RotationSmoothing& settings() const { return settings_; }

  void Serialize(const Quaternion& current, NetStream& stream, const NetMessageInfo& info);
  Quaternion Smooth(const Quaternion& current, float dt) const;
  Quaternion UpdateRotation(const Quaternion& current) const;
  bool hasUpdate() const { return has_; }
  Quaternion target() const { return target_; }

 private:
  RotationSmoothing settings_;
  Quaternion target_{1, 0, 0, 0};
  bool has_ = false;
};

// ---------------------------------------------------------------------------------------------
// Network views

// Makes its object addressable on every client: remote calls by method name, an owner, and an
// observed stream. Views of networked instantiations get their identifiers from the service; views
// placed in a scene need a fixed identifier from 1 to 999 (SetSceneViewId, or "viewId" in content)
// that is the same on every client, and are controlled by the master client like room objects.
class NetworkView : public Component {
 public:
  static constexpr int32_t kMaxSceneViewId = 999;

  int32_t viewId() const { return viewId_; }
  // Owner's actor number; 0 for scene views and room objects.
  int32_t ownerActorNr() const { return ownerActor_; }
  NetPlayer Owner() const;
  // Who writes the stream and decides: the owner, or the master client for room and scene views.
  NetPlayer Controller() const;
  bool IsMine() const;
  bool IsRoomView() const { return ownerActor_ == 0; }
  bool IsSceneView() const { return viewId_ > 0 && viewId_ <= kMaxSceneViewId; }
  // The data given to the networked instantiation that created this object.
  const NetValues& InstantiationData() const { return instantiationData_; }
  const std::string& templateName() const { return templateName_; }

  // Scene views only, before the object wakes.
  void SetSceneViewId(int32_t id);

  // Remote calls -------------------------------------------------------------------------------
  // Registers `method` of `self` (a component of this object or below) as the receiver of calls
  // named `name`. Its parameters are network value types, optionally followed by
  // `const NetMessageInfo&`. A call whose arguments do not match them is logged and dropped.
  template <class C, class... A>
  void RegisterRpc(std::string name, C* self, void (C::*method)(A...));
  // Sends a call. Arguments are converted with NetArg.
  template <class... A>
  void RPC(std::string_view method, const RpcSend& to, const A&... args) {
    SendRpc(method, to, NetValues{NetArg<std::decay_t<A>>::To(args)...});
  }
  void SendRpc(std::string_view method, const RpcSend& to, NetValues args);

  // Observed stream ------------------------------------------------------------------------------
  // `component` must also derive from NetObservable; observed in the order added. A view that has
  // none when it wakes observes every NetObservable component of its object, in their order, unless
  // autoObserve is off.
  void AddObserved(Component* component);
  void ClearObserved() { observed_.clear(); }
  size_t observedCount() const { return observed_.size(); }
  NetSyncMode syncMode = NetSyncMode::Unreliable;
  bool autoObserve = true;

  // The service's side ----------------------------------------------------------------------------
  struct Handler {
    std::string name;
    Ref<Component> owner;
    std::vector<NetType> params;  // NetType::None where any type is accepted
    // False when argument `bad` does not have the type of its parameter.
    std::function<bool(const NetValues&, const NetMessageInfo&, const detail::NetResolver&, size_t& bad)>
        invoke;
  };
  // Runs the receivers registered under `method`; logs and drops a call that does not match them.
  void Deliver(std::string_view method, const NetValues& args, const NetMessageInfo& info);
  bool HasRpc(std::string_view method) const;
  // Calls the observed components to write (owner) or read (remote copy) one update. Answers false
  // when a read ended with an invalid cast.
  bool Serialize(NetStream& stream, const NetMessageInfo& info);
  void AssignNetworked(int32_t viewId, int32_t ownerActor, std::string templateName, NetValues data);
  bool networked() const { return networked_; }
  // The service has forgotten this view (destroyed over the network or room left).
  void Detach() { registered_ = false; }

  void Awake() override;
  void OnDestroy() override;

 private:
  friend class NetworkService;
  template <class C, class M, class Tuple, bool WithInfo, size_t... I>
  void AddHandler(std::string name, C* self, M method, std::index_sequence<I...>);

  int32_t viewId_ = 0;
  int32_t ownerActor_ = 0;
  bool networked_ = false;
  bool registered_ = false;
  std::string templateName_;
  NetValues instantiationData_;
  std::vector<Handler> handlers_;
  std::vector<Ref<Component>> observed_;
};

// ---------------------------------------------------------------------------------------------
// Callbacks

// Receives the service's notifications. Register with NetworkService::AddCallbackTarget (components
// usually in OnEnable) and unregister when done (OnDisable); a target that is destroyed while
// registered is skipped and forgotten.
class NetCallbacks {
 public:
  NetCallbacks() : life_(std::make_shared<char>(0)) {}
  virtual ~NetCallbacks() = default;
  NetCallbacks(const NetCallbacks&) : NetCallbacks() {}
  NetCallbacks& operator=(const NetCallbacks&) { return *this; }

  virtual void OnConnected() {}
  virtual void OnDisconnected(DisconnectCause /*cause*/) {}
  virtual void OnJoinedLobby() {}
  virtual void OnLeftLobby() {}
  // The rooms that changed since the last update (all of them right after joining the lobby).
  virtual void OnRoomListUpdate(const std::vector<RoomInfo>& /*rooms*/) {}
  virtual void OnCreatedRoom() {}
  virtual void OnCreateRoomFailed(NetError /*code*/, const std::string& /*message*/) {}
  virtual void OnJoinedRoom() {}
  virtual void OnJoinRoomFailed(NetError /*code*/, const std::string& /*message*/) {}
  virtual void OnJoinRandomFailed(NetError /*code*/, const std::string& /*message*/) {}
  virtual void OnLeftRoom() {}
  virtual void OnPlayerEnteredRoom(const NetPlayer& /*player*/) {}
  virtual void OnPlayerLeftRoom(const NetPlayer& /*player*/) {}
  virtual void OnPlayerPropertiesUpdate(const NetPlayer& /*player*/, const NetTable& /*changed*/) {}
  virtual void OnRoomPropertiesUpdate(const NetTable& /*changed*/) {}
  virtual void OnMasterClientSwitched(const NetPlayer& /*newMaster*/) {}
  // A raised event (not an internal message).
  virtual void OnEvent(uint8_t /*code*/, const NetTable& /*payload*/, const NetPlayer& /*sender*/) {}
  // An operation that the relay refused (outside create and join, which have their own callbacks).
  virtual void OnOperationRefused(NetError /*code*/, const std::string& /*message*/) {}

  std::weak_ptr<char> callbackToken() const { return life_; }

 private:
  std::shared_ptr<char> life_;
};

// ---------------------------------------------------------------------------------------------
// The service

struct NetworkSettings {
  // Makes the transport to the relay when Connect is called (in-process or UDP). Without one,
  // Connect fails with ConnectFailed; offline mode needs none.
  std::function<std::unique_ptr<net::ClientTransport>()> transport;
  // Seconds on a monotonic clock; ping and network time are measured with it. Empty: the World's
  // unscaled time (exact under a manual clock, frame-grained under a real one).
  std::function<double()> clock;
  // Observed streams written per second.
  int sendRate = 20;
  // Makes the transport to another relay (HOST:PORT) when relays sharing one lobby hand a create or
  // a join over to it; the client then reconnects there and repeats the operation, which the game
  // sees as one. Without it the client asks for no hand-over and is served as by a relay alone.
  std::function<std::unique_ptr<net::ClientTransport>(const std::string& address)> relayAt;
};

class NetworkService : public ServiceBase, public FrameSystem, public detail::NetResolver {
 public:
  NetworkService(World& world, NetworkSettings settings = {});
  ~NetworkService() override;
  NetworkService(const NetworkService&) = delete;
  NetworkService& operator=(const NetworkService&) = delete;

  // Adds a service to `world` (one per World).
  static NetworkService& Install(World& world, NetworkSettings settings = {});
  static NetworkService* Of(World& world) { return world.GetService<NetworkService>(); }
  // The service of the current World; null when none is installed.
  static NetworkService* Current();

  World& world() const { return world_; }

  // Connection ---------------------------------------------------------------------------------
  void SetNickName(std::string nick);
  const std::string& NickName() const;
  void SetGameVersion(std::string version);
  const std::string& GameVersion() const;
  // Starts connecting; OnConnected or OnDisconnected(ConnectFailed) follows.
  bool Connect();
  void Disconnect();
  ClientState State() const;
  bool IsConnected() const;  // connected to a relay or offline, in any later state
  bool InLobby() const;
  bool InRoom() const;
  DisconnectCause LastDisconnectCause() const;
  // Reliable messages lost on the way since this service was made, over every connection: messages
  // from the relay this client could not read, and reliable messages the transport could not queue
  // on a live connection. 0 on a sound link (a connection given up on shows as a Timeout instead).
  uint64_t ReliableDeliveryErrors() const;
  ReconnectStatus Reconnection() const;
  // A local room without any relay: connect at once, create a room, and everything else works as
  // online with this client alone (and as master). Only while disconnected.
  bool SetOfflineMode(bool offline);
  bool OfflineMode() const;

  // Lobby ----------------------------------------------------------------------------------------
  bool JoinLobby();
  bool LeaveLobby();
  bool JoinRandomRoom();
  bool CreateRoom(std::string name, const RoomOptions& options = {});
  bool JoinRoom(std::string name, std::string password = {});
  bool LeaveRoom();

  // Room -----------------------------------------------------------------------------------------
  NetRoom* CurrentRoom();
  NetPlayer LocalPlayer() const;
  NetPlayer MasterClient() const;
  bool IsMasterClient() const;
  // Players ordered by actor number.
  std::vector<NetPlayer> PlayerList() const;
  std::vector<NetPlayer> PlayerListOthers() const;
  NetPlayer PlayerByActor(int32_t actor) const override;

  // Time -----------------------------------------------------------------------------------------
  // Seconds on the relay's clock, the same on every client within a few milliseconds once synced.
  double Time() const;
  // Round trip to the relay in milliseconds (0 offline or before the first measurement).
  int Ping() const;

  // The message queue -----------------------------------------------------------------------------
  // While paused nothing is dispatched and nothing is lost: messages wait, in order, for the resume.
  void SetMessageQueueRunning(bool running);
  bool IsMessageQueueRunning() const;

  // Objects --------------------------------------------------------------------------------------
  // Creates the template locally and on every other client (and on players who join later), owned
  // by the local player. Null when not in a room or when the template is unknown.
  GameObject* Instantiate(std::string_view templateName, const Vector3& position, const Quaternion& rotation,
                          NetValues data = {});
  // The same, owned by the room and controlled by the master client; master only.
  GameObject* InstantiateRoomObject(std::string_view templateName, const Vector3& position,
                                    const Quaternion& rotation, NetValues data = {});
  // Destroys a networked object everywhere; allowed for its controller and the master client.
  bool Destroy(GameObject& object);
  NetworkView* GetView(int32_t viewId) const;

  // Events -----------------------------------------------------------------------------------------
  // RpcTarget::All includes the sender (through the relay); Others, MasterClient or one Player.
  bool RaiseEvent(uint8_t code, const NetTable& payload, RpcTarget target = RpcTarget::Others,
                  int32_t actor = 0);

  // Streams ----------------------------------------------------------------------------------------
  void SetSendRate(int perSecond);
  int SendRate() const;

  // Callbacks --------------------------------------------------------------------------------------
  void AddCallbackTarget(NetCallbacks* target);
  void RemoveCallbackTarget(NetCallbacks* target);

  // FrameSystem --------------------------------------------------------------------------------------
  void BeginFrame() override;  // receive and dispatch
  void EndFrame() override;    // write streams, send

  // The runtime's side ---------------------------------------------------------------------------
  struct Impl;
  Impl& impl() { return *impl_; }
  // Called by network views.
  void RegisterSceneView(NetworkView& view);
  void ForgetView(NetworkView& view);
  void SendRpc(NetworkView& view, std::string_view method, const RpcSend& to, NetValues args);

 private:
  World& world_;
  std::unique_ptr<Impl> impl_;
  NetRoom room_;
};

}  // namespace vekt

// The conversions of NetArg and the templates of NetworkView and NetStream: what a reader of this
// seam does not need.
#include "platform/detail/network_args.h"
