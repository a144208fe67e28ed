// The relay protocol's messages (see protocol.h for the layout).
#include "net/protocol.h"

#include <type_traits>

namespace vekt::net {

// The switch has no default, so a compiler can warn when a new kind is left out. Values outside
// the enum, which a cast from a received byte can produce, end at "unknown".
const char* MsgKindName(MsgKind kind) {
  switch (kind) {
    case MsgKind::Hello:
      return "Hello";
    case MsgKind::Ping:
      return "Ping";
    case MsgKind::JoinLobby:
      return "JoinLobby";
    case MsgKind::LeaveLobby:
      return "LeaveLobby";
    case MsgKind::CreateRoom:
      return "CreateRoom";
    case MsgKind::JoinRoom:
      return "JoinRoom";
    case MsgKind::JoinRandom:
      return "JoinRandom";
    case MsgKind::LeaveRoom:
      return "LeaveRoom";
    case MsgKind::SetRoomProps:
      return "SetRoomProps";
    case MsgKind::SetRoomFlags:
      return "SetRoomFlags";
    case MsgKind::SetPlayerProps:
      return "SetPlayerProps";
    case MsgKind::SetNick:
      return "SetNick";
    case MsgKind::Rpc:
      return "Rpc";
    case MsgKind::Event:
      return "Event";
    case MsgKind::Instantiate:
      return "Instantiate";
    case MsgKind::Destroy:
      return "Destroy";
    case MsgKind::Stream:
      return "Stream";
    case MsgKind::Welcome:
      return "Welcome";
    case MsgKind::Pong:
      return "Pong";
    case MsgKind::Refused:
      return "Refused";
    case MsgKind::Dropped:
      return "Dropped";
    case MsgKind::JoinedLobby:
      return "JoinedLobby";
    case MsgKind::LeftLobby:
      return "LeftLobby";
    case MsgKind::RoomList:
      return "RoomList";
    case MsgKind::CreateFailed:
      return "CreateFailed";
    case MsgKind::JoinFailed:
      return "JoinFailed";
    case MsgKind::JoinRandomFailed:
      return "JoinRandomFailed";
    case MsgKind::JoinedRoom:
      return "JoinedRoom";
    case MsgKind::LeftRoom:
      return "LeftRoom";
    case MsgKind::PlayerEntered:
      return "PlayerEntered";
    case MsgKind::PlayerLeft:
      return "PlayerLeft";
    case MsgKind::MasterSwitched:
      return "MasterSwitched";
    case MsgKind::RoomPropsChanged:
      return "RoomPropsChanged";
    case MsgKind::RoomFlagsChanged:
      return "RoomFlagsChanged";
    case MsgKind::PlayerPropsChanged:
      return "PlayerPropsChanged";
    case MsgKind::NickChanged:
      return "NickChanged";
    case MsgKind::RpcFrom:
      return "RpcFrom";
    case MsgKind::EventFrom:
      return "EventFrom";
    case MsgKind::InstantiateFrom:
      return "InstantiateFrom";
    case MsgKind::DestroyFrom:
      return "DestroyFrom";
    case MsgKind::StreamFrom:
      return "StreamFrom";
    case MsgKind::Resume:
      return "Resume";
    case MsgKind::Ack:
      return "Ack";
    case MsgKind::Session:
      return "Session";
    case MsgKind::Resumed:
      return "Resumed";
    case MsgKind::ResumeFailed:
      return "ResumeFailed";
    case MsgKind::Acked:
      return "Acked";
    case MsgKind::Redirect:
      return "Redirect";
  }
  return "unknown";
}

// Kinds not listed are counted, so a new kind carries the session unless it is added here. Both
// ends must agree on this list: if one counts a kind the other does not, their `received` totals
// drift apart and a resume starts at the wrong message. The channel is not looked at, so Stream
// and StreamFrom answer true too.
bool CarriesSession(MsgKind kind) {
  switch (kind) {
    case MsgKind::Hello:
    case MsgKind::Ping:
    case MsgKind::Welcome:
    case MsgKind::Pong:
    case MsgKind::Dropped:
    case MsgKind::Resume:
    case MsgKind::Ack:
    case MsgKind::Session:
    case MsgKind::Resumed:
    case MsgKind::ResumeFailed:
    case MsgKind::Acked:
      return false;
    default:
      return true;
  }
}

namespace {

// The overloads for tables, string lists, value lists and single values win over the template
// below, whose last branch would try to turn them into a string view.
void Put(Writer& w, const NetTable& t) {
  w.Table(t);
}
void Put(Writer& w, const std::vector<std::string>& s) {
  w.Strings(s);
}
void Put(Writer& w, const NetValues& v) {
  w.List(v);
}
void Put(Writer& w, const NetValue& v) {
  w.Value(v);
}
template <class T>
void Put(Writer& w, const T& v) {
  // bool must be tested first, since it also counts as an integral type and would otherwise go out
  // as a number. Enums are written as their number, so Route::Player becomes 3; whatever is left
  // has to convert to a string view.
  if constexpr (std::is_same_v<T, bool>)
    w.Bool(v);
  else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>)
    w.Int(static_cast<int64_t>(v));
  else if constexpr (std::is_floating_point_v<T>)
    w.Double(v);
  else
    w.Str(std::string_view(v));
}

// One message: the kind byte, then each field in order.
template <class... F>
void Message(Bytes& out, MsgKind kind, const F&... fields) {
  Writer w(out);
  // The kind is one raw byte, not a msgpack object, and is read back the same way in
  // DecodeMessage. The fold after it runs left to right, so the order of the arguments is the
  // order on the wire.
  w.Byte(static_cast<uint8_t>(kind));
  (Put(w, fields), ...);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Encoding

void EncodeHello(Bytes& out, const std::string& nick, const std::string& version, int32_t features) {
  // A features value of 0 is left out rather than written, because the decoder tells the two forms
  // of Hello apart by whether bytes remain after the version.
  if (features == 0)
    Message(out, MsgKind::Hello, nick, version);
  else
    Message(out, MsgKind::Hello, nick, version, features);
}
void EncodePing(Bytes& out, double clientTime) {
  Message(out, MsgKind::Ping, clientTime);
}
// Only for kinds with an empty body. A kind whose decoder expects fields would be refused as
// malformed at the other end.
void EncodeSimple(Bytes& out, MsgKind kind) {
  Message(out, kind);
}
// Fields carry no names or tags, so this order has to match the CreateRoom case of
// DecodeClientMessage exactly; adding or moving one means changing both.
void EncodeCreateRoom(Bytes& out, const std::string& name, const RoomOptionsMsg& o,
                      const NetTable& playerProps) {
  Message(out, MsgKind::CreateRoom, name, o.visible, o.open, o.maxPlayers, o.cleanup, o.broadcastProps,
          o.props, o.lobbyKeys, o.password, o.passwordFlagKey, playerProps);
}
void EncodeJoinRoom(Bytes& out, const std::string& name, const std::string& password,
                    const NetTable& playerProps) {
  Message(out, MsgKind::JoinRoom, name, password, playerProps);
}
void EncodeJoinRandom(Bytes& out, const NetTable& playerProps) {
  Message(out, MsgKind::JoinRandom, playerProps);
}
void EncodeSetRoomProps(Bytes& out, const NetTable& changes) {
  Message(out, MsgKind::SetRoomProps, changes);
}
// Each flag is -1, 0 or 1, and ReadFlag refuses other values. For example, open 0 with visible -1
// closes the room and leaves its visibility as it was.
void EncodeSetRoomFlags(Bytes& out, int32_t open, int32_t visible) {
  Message(out, MsgKind::SetRoomFlags, open, visible);
}
void EncodeSetPlayerProps(Bytes& out, int32_t actor, const NetTable& changes) {
  Message(out, MsgKind::SetPlayerProps, actor, changes);
}
void EncodeSetNick(Bytes& out, const std::string& nick) {
  Message(out, MsgKind::SetNick, nick);
}
// Route, actor and flags are for the relay alone. What starts at viewId is the tail that receivers
// read in the RpcFrom case, so a field placed before viewId does not reach them.
void EncodeRpc(Bytes& out, Route route, int32_t actor, uint8_t flags, int32_t viewId,
               const std::string& method, const NetValues& args) {
  Message(out, MsgKind::Rpc, route, actor, flags, viewId, method, args);
}
// The tail starts at the code here; route and actor are consumed by the relay.
void EncodeEvent(Bytes& out, Route route, int32_t actor, uint8_t code, const NetTable& payload) {
  Message(out, MsgKind::Event, route, actor, code, payload);
}
void EncodeInstantiate(Bytes& out, int32_t firstViewId, int32_t viewCount, bool roomObject,
                       const std::string& name, const Vector3& position, const Quaternion& rotation,
                       const NetValues& data) {
  // The whole body is the tail, so it must also match the InstantiateFrom case. Position and
  // rotation are wrapped as values because Put has no form for the bare types, and ReadAs unwraps
  // them again.
  Message(out, MsgKind::Instantiate, firstViewId, viewCount, roomObject, name, NetValue(position),
          NetValue(rotation), data);
}
void EncodeDestroy(Bytes& out, int32_t viewId) {
  Message(out, MsgKind::Destroy, viewId);
}
void EncodeStreamStart(Bytes& out) {
  Message(out, MsgKind::Stream);
}
// Writes no kind byte, so EncodeStreamStart must have been called on the same buffer first. No
// count is stored either: the decoder reads pairs until the message ends, so nothing else may be
// appended.
void EncodeStreamUpdate(Bytes& out, int32_t viewId, const NetValues& values) {
  Writer w(out);
  w.Int(viewId);
  w.List(values, true);
}

void EncodeResume(Bytes& out, const std::string& room, int32_t actor, const std::string& token,
                  int32_t received) {
  Message(out, MsgKind::Resume, room, actor, token, received);
}
void EncodeAck(Bytes& out, MsgKind kind, int32_t received) {
  Message(out, kind, received);
}
// The version comes from this code's constant, so a caller cannot announce a different one. The
// client's decoder refuses a negative grace.
void EncodeSession(Bytes& out, const std::string& token, double grace) {
  Message(out, MsgKind::Session, kSessionVersion, token, grace);
}

// The client accepts a size from 1 to 0x7fffffff only, so a limit of 0 cannot be used to mean
// unlimited.
void EncodeWelcome(Bytes& out, double time, uint32_t maxMessageSize) {
  Message(out, MsgKind::Welcome, time, maxMessageSize);
}
void EncodePong(Bytes& out, double clientTime, double time) {
  Message(out, MsgKind::Pong, clientTime, time);
}
// `kind` is a field here, the kind of the refused request, while the message's own kind byte is
// Refused. EncodeFailed below uses its `kind` as the kind byte itself.
void EncodeRefused(Bytes& out, MsgKind kind, int32_t code, const std::string& message) {
  Message(out, MsgKind::Refused, kind, code, message);
}
void EncodeDropped(Bytes& out, DropReason reason, const std::string& cause) {
  Message(out, MsgKind::Dropped, reason, cause);
}
// The count goes first so that the reader knows how many records follow; a second Writer then
// appends them to the same buffer. The pointers are dereferenced without a test and must not be
// null.
void EncodeRoomList(Bytes& out, const std::vector<const RoomListEntry*>& entries) {
  Message(out, MsgKind::RoomList, static_cast<int64_t>(entries.size()));
  Writer w(out);
  for (const RoomListEntry* e : entries) {
    Put(w, e->name);
    Put(w, e->removed);
    Put(w, e->players);
    Put(w, e->maxPlayers);
    Put(w, e->open);
    Put(w, e->hasPassword);
    Put(w, e->props);
  }
}
// CreateFailed, JoinFailed, JoinRandomFailed and ResumeFailed share this body of code and text.
void EncodeFailed(Bytes& out, MsgKind kind, int32_t code, const std::string& message) {
  Message(out, kind, code, message);
}
// The number of players is the last field of the fixed part, directly before the player records,
// because the decoder starts its loop right after reading it.
void EncodeJoinedRoom(Bytes& out, const JoinedRoomMsg& m) {
  Message(out, MsgKind::JoinedRoom, m.created, m.name, m.localActor, m.master, m.open, m.visible,
          m.maxPlayers, m.cleanup, m.broadcastProps, m.props, m.nextRoomViewId, m.time,
          static_cast<int64_t>(m.players.size()));
  Writer w(out);
  for (const PlayerMsg& p : m.players) {
    Put(w, p.actor);
    Put(w, p.nick);
    Put(w, p.props);
  }
}
void EncodePlayerEntered(Bytes& out, const PlayerMsg& p) {
  Message(out, MsgKind::PlayerEntered, p.actor, p.nick, p.props);
}
void EncodePlayerLeft(Bytes& out, int32_t actor) {
  Message(out, MsgKind::PlayerLeft, actor);
}
void EncodeMasterSwitched(Bytes& out, int32_t actor, int32_t nextRoomViewId) {
  Message(out, MsgKind::MasterSwitched, actor, nextRoomViewId);
}
void EncodeRoomPropsChanged(Bytes& out, int32_t sender, const NetTable& changes) {
  Message(out, MsgKind::RoomPropsChanged, sender, changes);
}
void EncodeRoomFlagsChanged(Bytes& out, bool open, bool visible) {
  Message(out, MsgKind::RoomFlagsChanged, open, visible);
}
void EncodePlayerPropsChanged(Bytes& out, int32_t sender, int32_t actor, const NetTable& changes) {
  Message(out, MsgKind::PlayerPropsChanged, sender, actor, changes);
}
void EncodeNickChanged(Bytes& out, int32_t actor, const std::string& nick) {
  Message(out, MsgKind::NickChanged, actor, nick);
}
// The tail is copied byte for byte behind the stamped head: sender 3 at 1.5 s gives the kind byte,
// 3, 1500, then the client's bytes from tailOffset on. `tail` must not point into `out`, since
// inserting a container's own range into itself is undefined.
void EncodeForward(Bytes& out, MsgKind kind, int32_t sender, uint32_t timeMs, const uint8_t* tail,
                   size_t tailSize) {
  Message(out, kind, sender, timeMs);
  out.insert(out.end(), tail, tail + tailSize);
}
// Carries no time, unlike the messages built by EncodeForward, and the client's DestroyFrom case
// accordingly reads the sender without ReadForwardHead.
void EncodeDestroyFrom(Bytes& out, int32_t sender, int32_t viewId) {
  Message(out, MsgKind::DestroyFrom, sender, viewId);
}
// The address must not be empty, as the client's decoder refuses a Redirect without one.
void EncodeRedirect(Bytes& out, MsgKind operation, const std::string& address, const std::string& room) {
  Message(out, MsgKind::Redirect, static_cast<int32_t>(operation), address, room);
}

// ---------------------------------------------------------------------------------------------
// Decoding: the relay's side

namespace {

bool Fail(std::string& error, const char* what) {
  error = what;
  return false;
}

// The range is checked before the cast, so `route` takes only the four named values and keeps its
// old one on failure. A new Route needs the upper bound raised here.
bool ReadRoute(Reader& r, Route& route) {
  int32_t v = 0;
  if (!r.Int32(v) || v < 0 || v > 3) return false;
  route = static_cast<Route>(v);
  return true;
}

bool ReadFlag(Reader& r, int32_t& out) {
  return r.Int32(out) && out >= -1 && out <= 1;
}

// The end of every decoder: all fields read, and nothing after them.
bool Finished(const Reader& r, MsgKind kind, bool ok, std::string& error) {
  // A failed read is reported first, because it usually stops midway and the bytes left over would
  // otherwise be blamed as trailing. Extra bytes after a good body are refused too, so a field
  // cannot be added to a message without the reader knowing it.
  if (!ok) {
    error = std::string("malformed ") + MsgKindName(kind) + " message";
    return false;
  }
  if (!r.AtEnd()) {
    error = std::string("trailing bytes after a ") + MsgKindName(kind) + " message";
    return false;
  }
  return true;
}

// One value that must have type T (a vector or a quaternion, in either of their forms).
template <class T>
bool ReadAs(Reader& r, T& out) {
  NetValue v;
  if (!r.Value(v)) return false;
  // A well-formed value of another type gives a null pointer here, which makes the message
  // malformed rather than converting it.
  const T* p = v.get_if<T>();
  if (!p) return false;
  out = *p;
  return true;
}

// The frame every message shares: its kind byte, the kind's body, nothing after it. `body` reads
// the body of a known kind into `m` and answers false for an unknown kind.
template <class M, class Body>
bool DecodeMessage(const uint8_t* data, size_t size, const Limits& limits, M& m, std::string& error,
                   Body body) {
  Reader r(data, size, limits);
  uint8_t kind = 0;
  if (!r.Byte(kind)) return Fail(error, "empty message");
  // Set before `body` runs, since both decoders switch on m.kind. `m` is not cleared, and its
  // lists are appended to, so callers should pass a fresh message each time.
  m.kind = static_cast<MsgKind>(kind);
  bool ok = true;
  // Two results are kept apart: the return value says whether the kind is known, `ok` whether its
  // fields could be read. An unknown kind is reported by number, as it has no name.
  if (!body(r, ok)) {
    error = "unknown message kind " + std::to_string(kind);
    return false;
  }
  return Finished(r, m.kind, ok, error);
}

// A count of entries that follow; never more than the bytes left could hold.
bool ReadCount(Reader& r, int32_t& n) {
  // The sign is tested before the cast to size_t, where a negative count would turn into a huge
  // one. With 20 bytes left, a count of 21 is refused before the loop over the entries starts.
  return r.Int32(n) && n >= 0 && static_cast<size_t>(n) <= r.size() - r.offset();
}

}  // namespace

bool DecodeClientMessage(const uint8_t* data, size_t size, const Limits& limits, ClientMessage& m,
                         std::string& error) {
  return DecodeMessage(data, size, limits, m, error, [&](Reader& r, bool& ok) {
    switch (m.kind) {
      case MsgKind::Hello:
        ok = r.Name(m.name) && r.Name(m.text);
        // Bytes after the version can only be the features field. Without them the message is the
        // older greeting and m.features keeps its default of 0.
        if (ok && !r.AtEnd()) ok = r.Int32(m.features) && m.features >= 0;
        break;
      case MsgKind::Ping:
        ok = r.Double(m.time);
        break;
      case MsgKind::JoinLobby:
      case MsgKind::LeaveLobby:
      case MsgKind::LeaveRoom:
        break;
      case MsgKind::CreateRoom: {
        RoomOptionsMsg& o = m.options;
        ok = r.Name(m.name) && r.Bool(o.visible) && r.Bool(o.open) && r.Int32(o.maxPlayers) &&
             r.Bool(o.cleanup) && r.Bool(o.broadcastProps) && r.Table(o.props) && r.Strings(o.lobbyKeys) &&
             r.Name(o.password) && r.Name(o.passwordFlagKey) && r.Table(m.props);
        // The number of keys is held to the table limit and the length of each key to the name
        // limit, as these keys name room properties.
        if (ok && o.lobbyKeys.size() > limits.maxTable) ok = false;
        for (const std::string& k : o.lobbyKeys) ok = ok && k.size() <= limits.maxName;
        break;
      }
      case MsgKind::JoinRoom:
        ok = r.Name(m.name) && r.Name(m.text) && r.Table(m.props);
        break;
      case MsgKind::JoinRandom:
        ok = r.Table(m.props);
        break;
      case MsgKind::SetRoomProps:
        ok = r.Table(m.props);
        break;
      case MsgKind::SetRoomFlags:
        ok = ReadFlag(r, m.open) && ReadFlag(r, m.visible);
        break;
      case MsgKind::SetPlayerProps:
        ok = r.Int32(m.actor) && r.Table(m.props);
        break;
      case MsgKind::SetNick:
        ok = r.Name(m.name);
        break;
      case MsgKind::Rpc: {
        int32_t flags = 0;
        // The upper bound 3 is both RpcFlags bits together (1 + 2); a new flag bit has to raise
        // it.
        ok = ReadRoute(r, m.route) && r.Int32(m.actor) && r.Int32(flags) && flags >= 0 && flags <= 3;
        m.flags = static_cast<uint8_t>(flags);
        // Taken after the routing fields and before the view id. Moving this line would make the
        // relay pass on its routing fields or cut off the view id.
        m.tailOffset = r.offset();
        // The view id and method are kept for the relay, but the arguments are only walked over by
        // SkipList, which leaves the reader at the end of the message for the trailing-bytes
        // check.
        ok = ok && r.Int32(m.viewId) && r.Name(m.name) && r.SkipList();
        break;
      }
      case MsgKind::Event: {
        int32_t code = 0;
        ok = ReadRoute(r, m.route) && r.Int32(m.actor);
        m.tailOffset = r.offset();
        // The code belongs to the tail and is still checked here, so a value outside 0 to 255 is
        // stopped at the relay instead of at every receiver.
        ok = ok && r.Int32(code) && code >= 0 && code <= 255 && r.SkipTable();
        m.code = static_cast<uint8_t>(code);
        break;
      }
      case MsgKind::Instantiate: {
        // Nothing precedes the tail, so the offset is the first byte after the kind.
        m.tailOffset = r.offset();
        Vector3 position{0, 0, 0};  // checked, not kept
        Quaternion rotation{1, 0, 0, 0};
        ok = r.Int32(m.viewId) && r.Int32(m.viewCount) && r.Bool(m.roomObject) && r.Name(m.name) &&
             ReadAs(r, position) && ReadAs(r, rotation) && r.SkipList();
        break;
      }
      case MsgKind::Destroy:
        ok = r.Int32(m.viewId);
        break;
      case MsgKind::Resume:
        ok = r.Name(m.name) && r.Int32(m.actor) && r.Name(m.text) && r.Int32(m.received) && m.received >= 0;
        break;
      case MsgKind::Ack:
        ok = r.Int32(m.received) && m.received >= 0;
        break;
      case MsgKind::Stream:
        m.tailOffset = r.offset();
        // There is no count, so the end of the message ends the loop. A Stream without any update
        // is accepted and leaves streamViews empty.
        while (ok && !r.AtEnd()) {
          int32_t view = 0;
          ok = r.Int32(view) && r.SkipList();
          if (ok) m.streamViews.push_back(view);
          // Tested after each addition, so exactly maxArray updates pass and the next one refuses
          // the whole message.
          if (m.streamViews.size() > limits.maxArray) ok = false;
        }
        break;
      // Kinds that only a relay sends also land here and are refused as unknown.
      default:
        return false;
    }
    return true;
  });
}

// ---------------------------------------------------------------------------------------------
// Decoding: the client's side

namespace {

bool ReadPlayer(Reader& r, PlayerMsg& p) {
  return r.Int32(p.actor) && r.Name(p.nick) && r.Table(p.props);
}

bool ReadForwardHead(Reader& r, ServerMessage& m) {
  // Read as 64 bits because the stamp uses the full unsigned 32-bit range: 3000000000 ms would not
  // fit an int32. The largest stamp, 0xffffffff ms, is a little under 50 days.
  int64_t t = 0;
  if (!r.Int32(m.sender) || !r.Int(t) || t < 0 || t > 0xffffffffLL) return false;
  m.timeMs = static_cast<uint32_t>(t);
  return true;
}

}  // namespace

bool DecodeServerMessage(const uint8_t* data, size_t size, const Limits& limits, ServerMessage& m,
                         std::string& error) {
  return DecodeMessage(data, size, limits, m, error, [&](Reader& r, bool& ok) {
    switch (m.kind) {
      case MsgKind::Welcome: {
        int64_t max = 0;
        ok = r.Double(m.time) && r.Int(max) && max > 0 && max <= 0x7fffffff;
        // This runs even when the read failed. The field means something only if the decoder
        // returns true, which holds for the casts in the cases below as well.
        m.maxMessageSize = static_cast<uint32_t>(max);
        break;
      }
      case MsgKind::Pong:
        ok = r.Double(m.clientTime) && r.Double(m.time);
        break;
      case MsgKind::Refused: {
        int32_t k = 0;
        // Only checked to fit a byte, not to be a named kind, so MsgKindName may answer "unknown"
        // for it.
        ok = r.Int32(k) && k >= 0 && k <= 255 && r.Int32(m.code) && r.Str(m.text, limits.maxString);
        m.refusedKind = static_cast<MsgKind>(k);
        break;
      }
      case MsgKind::Dropped: {
        int32_t reason = 0;
        // The bounds are the first and last DropReason, so a new reason needs the upper one
        // raised, and clients without that change will refuse the message.
        ok = r.Int32(reason) && reason >= 1 && reason <= 4 && r.Str(m.text, limits.maxString);
        m.dropReason = static_cast<DropReason>(reason);
        break;
      }
      case MsgKind::JoinedLobby:
      case MsgKind::LeftLobby:
      case MsgKind::LeftRoom:
        break;
      case MsgKind::RoomList: {
        int32_t n = 0;
        ok = ReadCount(r, n);
        for (int32_t i = 0; ok && i < n; ++i) {
          RoomListEntry e;
          // Reads in the order EncodeRoomList writes. The loop stops at the first bad entry, and
          // those before it stay in m.rooms although the decoder returns false.
          ok = r.Name(e.name) && r.Bool(e.removed) && r.Int32(e.players) && r.Int32(e.maxPlayers) &&
               r.Bool(e.open) && r.Bool(e.hasPassword) && r.Table(e.props);
          if (ok) m.rooms.push_back(std::move(e));
        }
        break;
      }
      case MsgKind::CreateFailed:
      case MsgKind::JoinFailed:
      case MsgKind::JoinRandomFailed:
        ok = r.Int32(m.code) && r.Str(m.text, limits.maxString);
        break;
      case MsgKind::JoinedRoom: {
        JoinedRoomMsg& j = m.joined;
        int32_t n = 0;
        // Mirrors EncodeJoinedRoom field for field. The player count is read last, and a failure
        // earlier in the chain leaves `ok` false, so the loop below does not run.
        ok = r.Bool(j.created) && r.Name(j.name) && r.Int32(j.localActor) && r.Int32(j.master) &&
             r.Bool(j.open) && r.Bool(j.visible) && r.Int32(j.maxPlayers) && r.Bool(j.cleanup) &&
             r.Bool(j.broadcastProps) && r.Table(j.props) && r.Int32(j.nextRoomViewId) && r.Double(j.time) &&
             ReadCount(r, n);
        for (int32_t i = 0; ok && i < n; ++i) {
          PlayerMsg p;
          ok = ReadPlayer(r, p);
          if (ok) j.players.push_back(std::move(p));
        }
        break;
      }
      case MsgKind::PlayerEntered:
        ok = ReadPlayer(r, m.player);
        break;
      case MsgKind::PlayerLeft:
        ok = r.Int32(m.actor);
        break;
      case MsgKind::MasterSwitched:
        ok = r.Int32(m.actor) && r.Int32(m.nextRoomViewId);
        break;
      case MsgKind::RoomPropsChanged:
        ok = r.Int32(m.sender) && r.Table(m.props);
        break;
      case MsgKind::RoomFlagsChanged:
        ok = r.Bool(m.open) && r.Bool(m.visible);
        break;
      case MsgKind::PlayerPropsChanged:
        ok = r.Int32(m.sender) && r.Int32(m.actor) && r.Table(m.props);
        break;
      case MsgKind::NickChanged:
        ok = r.Int32(m.actor) && r.Name(m.text);
        break;
      case MsgKind::RpcFrom:
        // Where the relay only skipped the arguments, the client builds them into m.values for the
        // receivers.
        ok = ReadForwardHead(r, m) && r.Int32(m.viewId) && r.Name(m.name) && r.List(m.values);
        break;
      case MsgKind::EventFrom: {
        int32_t code = 0;
        ok = ReadForwardHead(r, m) && r.Int32(code) && code >= 0 && code <= 255 && r.Table(m.props);
        m.eventCode = static_cast<uint8_t>(code);
        break;
      }
      case MsgKind::InstantiateFrom:
        ok = ReadForwardHead(r, m) && r.Int32(m.viewId) && r.Int32(m.viewCount) && r.Bool(m.roomObject) &&
             r.Name(m.name) && ReadAs(r, m.position) && ReadAs(r, m.rotation) && r.List(m.values);
        break;
      case MsgKind::DestroyFrom:
        ok = r.Int32(m.sender) && r.Int32(m.viewId);
        break;
      case MsgKind::Session:
        // The version is handed on without being compared; whoever handles the message decides
        // whether it can follow that session.
        ok = r.Int32(m.version) && r.Name(m.text) && r.Double(m.grace) && m.grace >= 0;
        break;
      case MsgKind::Resumed:
      case MsgKind::Acked:
        ok = r.Int32(m.received) && m.received >= 0;
        break;
      case MsgKind::ResumeFailed:
        ok = r.Int32(m.code) && r.Str(m.text, limits.maxString);
        break;
      case MsgKind::Redirect: {
        int32_t op = 0;
        ok = r.Int32(op) && r.Name(m.address) && !m.address.empty() && r.Name(m.name);
        m.operation = static_cast<MsgKind>(op);
        ok = ok && (m.operation == MsgKind::CreateRoom || m.operation == MsgKind::JoinRoom ||
                    m.operation == MsgKind::JoinRandom);
        break;
      }
      case MsgKind::StreamFrom:
        // One sender and one time stamp cover all the updates that follow.
        ok = ReadForwardHead(r, m);
        while (ok && !r.AtEnd()) {
          StreamUpdate u;
          ok = r.Int32(u.viewId) && r.List(u.values);
          if (ok) m.updates.push_back(std::move(u));
          // The same bound as on the relay's side, so a stream at the limit there is accepted here
          // when both use equal limits.
          if (m.updates.size() > limits.maxArray) ok = false;
        }
        break;
      // Kinds that only a client sends are unknown on this side.
      default:
        return false;
    }
    return true;
  });
}

}  // namespace vekt::net
