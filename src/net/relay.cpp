// The relay's core (see relay.h).
#include "net/relay.h"

#include <algorithm>
#include <climits>
#include <deque>
#include <map>
#include <random>
#include <set>
#include <unordered_map>

namespace vekt::net {

// Only the table size comes from the relay's settings; the other limits keep the defaults of
// Limits. Impl takes the result once, at construction, and hands it to the decoder for each
// incoming message.
Limits RelaySettings::limits() const {
  Limits l;
  l.maxTable = maxPropertiesPerTable;
  return l;
}

namespace {

struct Room;

// One connected or held client. Impl::clients owns the record, while rooms point at it directly.
// Hold and OnResume move the owning pointer to another id but not the record itself, so the
// pointers in Room::members stay valid.
struct Client {
  PeerId peer = 0;
  double connectedAt = 0;
  bool greeted = false;
  std::string nick, version;
  int32_t features = 0;  // kFeature* of its Hello
  bool inLobby = false;
  Room* room = nullptr;
  int32_t actor = 0;
  // The player properties last as long as the stay in a room: Enter sets them and Leave clears
  // them.
  NetTable props;
  // The full room list: asked for and not sent yet; when the last one went and that message itself.
  bool listWanted = false;
  // The far past, so that a client's first request passes the interval test in ServeFullList.
  double lastListAt = -1e18;
  SharedBytes lastList;
  // Its session, for taking the actor back after a lost connection: the secret (never logged), the
  // messages that carry the session sent to it since the Session message, those kept since it first
  // acknowledged (the last `window.size()` sent), and those received from it since then.
  std::string token;
  // `session` is set once the Session message has gone out and starts the count in `sent`.
  // `keeping` starts with the client's first Ack, and from then on the messages themselves are
  // stored and `received` counts.
  bool session = false, keeping = false;
  uint64_t sent = 0, received = 0;
  std::deque<SharedBytes> window;
  size_t windowBytes = 0;
  // Held: the connection was lost; the client waits under an id of the core's own until `heldUntil`.
  bool held = false;
  PeerId formerPeer = 0;
  double heldUntil = 0;
  // The number of sent messages that are no longer in the window. With 10 sent and 3 kept the base
  // is 7, so window[0] is message 8. OnResume can replay for a client that has between Base() and
  // `sent` messages.
  uint64_t Base() const { return sent - window.size(); }
};

// A buffered call or a live instantiation, kept for players who join later, in sending order.
struct Buffered {
  // True for an instantiation, false for a call. Purge judges the two differently: objects by
  // their owner, calls by their sender or by the view they address.
  bool object = false;
  int32_t sender = 0;
  int32_t owner = 0;  // objects: the owning actor, 0 for room objects
  int32_t firstView = 0;
  int32_t viewCount = 1;
  SharedBytes bytes;  // the message as receivers get it, shared with the joiners' replays
};

// A live object that was instantiated through the relay. Its key in Room::objects is the first of
// `viewCount` consecutive view ids. Scene objects have no entry here, which OnDestroy relies on to
// tell them apart.
struct ObjectInfo {
  int32_t owner = 0;
  int32_t viewCount = 1;
};

// A room lives from OnCreateRoom until its last member, held ones included, leaves. Leave then
// erases it from Impl::rooms, so a reference to a room must not be used after a Leave that may
// have emptied it.
struct Room {
  std::string name, version;
  // Grows with each room created here; a random join takes the matching room with the lowest
  // value, the one open longest.
  uint64_t order = 0;
  bool visible = true, open = true;
  int32_t maxPlayers = 0;
  bool cleanup = true, broadcast = true;
  NetTable props;
  std::vector<std::string> lobbyKeys;
  std::string password, passwordFlagKey;
  // Enter appends members with growing actor numbers, which keeps the order by actor number
  // without sorting. FirstLive depends on it to pick the lowest number.
  std::vector<Client*> members;  // by actor number
  // Numbers are not given out twice in a room's life, so a late message about a departed actor
  // cannot be taken for a newcomer. Joinable turns clients away once the numbers run out.
  int32_t nextActor = 1;
  int32_t master = 0;
  // The lowest view id the next room object may use. It rises past each accepted object and does
  // not fall when one is destroyed.
  int32_t nextRoomViewId = kSceneViewLimit;
  std::vector<Buffered> buffer;
  size_t bufferBytes = 0;
  std::map<int32_t, ObjectInfo> objects;  // by first view id
  // Set when an entry for the room goes into a full list or an update. It decides whether a
  // hidden, closed or emptied room needs a removal entry.
  bool listed = false;                    // the lobby has it in its list

  bool Listable() const { return visible && open; }
  // Null when the actor has left or never existed. A held client is still a member and is found
  // here.
  Client* Member(int32_t actor) const {
    for (Client* c : members)
      if (c->actor == actor) return c;
    return nullptr;
  }
};

// Makes a session secret of 64 hex digits: eight 32-bit random values, each written as eight
// digits from the lowest four bits up.
std::string NewToken() {
  std::random_device rd;
  static const char* hex = "0123456789abcdef";
  std::string t;
  for (int i = 0; i < 8; ++i) {
    uint32_t v = rd();
    for (int k = 0; k < 8; ++k, v >>= 4) t += hex[v & 15];
  }
  return t;
}

bool SameSecret(const std::string& a, const std::string& b) {
  // Compares in time that does not depend on where the texts differ.
  size_t n = std::max(a.size(), b.size());
  // The length difference is noted first, because the loop reads missing bytes as 0 and would
  // otherwise take a text and the same text with a trailing zero byte for equal.
  unsigned diff = a.size() == b.size() ? 0u : 1u;
  for (size_t i = 0; i < n; ++i) {
    unsigned ca = i < a.size() ? static_cast<unsigned char>(a[i]) : 0u;
    unsigned cb = i < b.size() ? static_cast<unsigned char>(b[i]) : 0u;
    diff |= ca ^ cb;
  }
  return diff == 0;
}

// Takes out entries whose value is none, so that a new room's or player's table starts with real
// values and its size is counted without them.
void StripNone(NetTable& t) {
  NetTable out;
  for (const NetEntry& e : t)
    if (!e.value.isNone()) out.Set(e.key, e.value);
  t = std::move(out);
}

std::string Quote(const std::string& s) {
  return "\"" + s + "\"";
}

// The lobby-visible part of a room's properties and its size as the room list carries it.
NetTable LobbyProps(const NetTable& props, const std::vector<std::string>& keys) {
  NetTable t;
  for (const std::string& k : keys)
    if (const NetValue* v = props.Find(k)) t.Set(k, *v);
  return t;
}
// Encodes the table for real and measures the result, so the limit applies to the bytes as Writer
// produces them and not to an estimate.
size_t EncodedSize(const NetTable& t) {
  Bytes b;
  Writer(b).Table(t);
  return b.size();
}

}  // namespace

// All state and handlers of the core. The handlers share the buffers `out`, `reply`, `targets` and
// `live`, so a message must be encoded right before it is sent: a call such as Leave or
// SwitchMaster in between overwrites `out` and `targets`.
struct RelayCore::Impl {
  // Between the core and the transport: counts and keeps what carries a session, and keeps what is
  // sent to a held client instead of sending it.
  struct Outbox : RelaySink {
    Impl& core;
    explicit Outbox(Impl& c) : core(c) {}
    void Send(const PeerId* peers, size_t count, Channel channel, const uint8_t* data, size_t size) override {
      core.Out(peers, count, channel, nullptr, data, size);
    }
    void SendShared(const PeerId* peers, size_t count, Channel channel, const SharedBytes& packet) override {
      core.Out(peers, count, channel, &packet, packet->data(), packet->size());
    }
    void Close(PeerId peer) override {
      // An id from kFirstHeldPeer up belongs to no connection of the transport, so there is
      // nothing to close.
      if (peer < kFirstHeldPeer) core.wire.Close(peer);
    }
  };

  RelaySettings settings;
  Limits limits;
  // The transport itself. OnResume writes to it directly to replay messages without counting them
  // again; other sends go through `sink`.
  RelaySink& wire;
  Outbox outbox{*this};
  RelaySink& sink = outbox;
  std::function<double()> clock;
  double start = 0;
  RelayLogger log;
  RelayObserver* observer = nullptr;

  // By current id: the transport's for connected clients, one from NextHeldPeer for held ones.
  // Held clients stay in this map and count against maxClients.
  std::unordered_map<PeerId, std::unique_ptr<Client>> clients;
  // By name alone, so two game versions cannot have rooms of the same name on this relay. Lookups
  // that concern a client or a lobby compare the version as well.
  std::map<std::string, std::unique_ptr<Room>> rooms;
  uint64_t roomOrder = 0;
  uint64_t roomNameSeq = 0;
  // Rooms whose entry changed since the last flush. Names are kept instead of pointers, so several
  // changes to one room make one entry.
  std::set<std::string> dirtyRooms;
  std::vector<std::pair<std::string, RoomListEntry>> removedEntries;  // (version, entry)
  double lastRoomList = -1e18;
  // Other relays' rooms by (game version, name), and their changes not yet sent to the lobbies.
  struct RemoteRoom {
    RoomListEntry entry;
    std::string address;  // of the relay that holds it
    bool operator==(const RemoteRoom&) const = default;
  };
  using RemoteRooms = std::map<std::pair<std::string, std::string>, RemoteRoom>;
  RemoteRooms remoteRooms;
  std::vector<RelayLoad> otherRelays;
  std::vector<std::pair<std::string, RoomListEntry>> remoteChanges;  // (version, entry)
  // Each list is encoded once and shared by the clients that ask. MarkDirty, SetRemoteRooms and
  // the closing of a room erase the list of the version concerned, and the next request builds it
  // anew.
  std::map<std::string, SharedBytes> fullLists;  // by game version, until a listed room changes
  std::set<PeerId> listWaiters;                  // clients with a full list asked for and not sent
  size_t bufferedBytes = 0;                      // what all rooms keep for joiners
  Bytes out, reply;
  std::vector<PeerId> targets, live;
  std::set<PeerId> heldPeers;
  PeerId nextHeldPeer = kFirstHeldPeer;

  Impl(RelaySettings s, RelaySink& k, std::function<double()> c, RelayLogger l)
      : settings(s), limits(s.limits()), wire(k), clock(std::move(c)), log(std::move(l)) {
    start = clock ? clock() : 0;
  }

  // Seconds since the core was built, or a constant 0 without a clock, in which case no interval
  // or grace period ever runs out.
  double Now() const { return clock ? clock() - start : 0; }
  // The detour over int64_t makes the value wrap around past 32 bits, after about 49.7 days, where
  // a direct conversion from double would be undefined.
  uint32_t NowMs() const { return static_cast<uint32_t>(static_cast<int64_t>(Now() * 1000.0)); }

  void Log(RelayLogLevel level, const std::string& text) const {
    if (log) log(level, text);
  }
  // A held client is named by the id it had while connected, so its log lines can be matched with
  // the earlier ones.
  std::string Who(const Client& c) const {
    return "Client " + std::to_string(c.held ? c.formerPeer : c.peer) +
           (c.greeted ? " (" + Quote(c.nick) + ")" : "");
  }

  // ---------------------------------------------------------------------------------------------
  // Sessions: what goes out is counted and kept per client, and what goes to a held client is kept only.

  void Out(const PeerId* peers, size_t count, Channel channel, const SharedBytes* shared, const uint8_t* data,
           size_t size) {
    // Only reliable messages of the kinds that carry the session are counted, and only if the
    // relay holds places at all. The client has to count by the same rule, or the numbers in Ack
    // and Resume would not match.
    const bool counted = settings.reconnectGrace > 0 && channel == kReliable && size > 0 &&
                         CarriesSession(static_cast<MsgKind>(data[0]));
    // One copy serves all the receivers' windows: the shared packet if there is one, otherwise a
    // copy made when the first window needs it.
    SharedBytes kept = shared ? *shared : nullptr;
    bool anyHeld = false;
    for (size_t i = 0; i < count; ++i) {
      anyHeld = anyHeld || peers[i] >= kFirstHeldPeer;
      if (!counted) continue;
      Client* c = Find(peers[i]);
      if (!c || !c->session) continue;
      // Counted for held clients too, even though nothing goes out to them, so that `sent` and the
      // window keep matching while they are away.
      c->sent++;
      if (!c->keeping) continue;
      if (!kept) kept = std::make_shared<const Bytes>(data, data + size);
      c->window.push_back(kept);
      c->windowBytes += size;
      // Clearing the window makes Base() equal to `sent`, so a client that missed anything before
      // this point is refused in OnResume.
      if (c->windowBytes > settings.maxResumeBytes) {
        // Too much to send again: a held client cannot come back (Tick lets it go), a connected one
        // could not after a loss until it acknowledges again.
        c->window.clear();
        c->windowBytes = 0;
        if (c->held) c->keeping = false;
      }
    }
    const PeerId* to = peers;
    // Held ids must not reach the transport, so the receivers are filtered into `live` when there
    // is one among them. For peers 3, a held id and 5 the transport gets 3 and 5. Without held
    // receivers the caller's array is passed on unchanged.
    if (anyHeld) {
      live.clear();
      for (size_t i = 0; i < count; ++i)
        if (peers[i] < kFirstHeldPeer) live.push_back(peers[i]);
      to = live.data();
      count = live.size();
    }
    if (count == 0) return;
    if (shared)
      wire.SendShared(to, count, channel, *shared);
    else
      wire.Send(to, count, channel, data, size);
  }

  // Drops from the window what the client says it has. With 12 sent and 5 kept the base is 7; an
  // Ack of 9 removes messages 8 and 9 and leaves three. An old or repeated Ack at or below the
  // base removes nothing. Dispatch has already turned away numbers above `sent`.
  void Acknowledged(Client& c, uint64_t received) {
    if (!c.keeping) {
      c.keeping = true;  // from here on what it gets is kept until it says it has it
      return;
    }
    while (!c.window.empty() && c.Base() < received) {
      c.windowBytes -= c.window.front()->size();
      c.window.pop_front();
    }
  }

  // The client's connection was lost: it keeps its actor under an id of the core's own.
  void Hold(Client& c, const std::string& reason) {
    // The client must be in a room; OnDisconnect checks that before it calls.
    Room& room = *c.room;
    Log(RelayLogLevel::Info, Who(c) + " lost its connection" + (reason.empty() ? "" : " (" + reason + ")") +
                                 "; actor " + std::to_string(c.actor) + " keeps its place in room " +
                                 Quote(room.name) + " for " + FormatSeconds(settings.reconnectGrace));
    PeerId former = c.peer, id = NextHeldPeer();
    // Only the owning pointer moves to the new id, so `c` and the room's pointer to it stay valid.
    // It has to be taken out before the erase, which would otherwise destroy the record.
    auto owned = std::move(clients[former]);
    clients.erase(former);
    listWaiters.erase(former);
    c.formerPeer = former;
    // From here on messages for this client are addressed to the held id, so Out keeps them in its
    // window and leaves them off the wire. That includes a master change sent by EnsureLiveMaster
    // below.
    c.peer = id;
    c.held = true;
    c.heldUntil = Now() + settings.reconnectGrace;
    heldPeers.insert(id);
    clients[id] = std::move(owned);
    // The room goes on without it: a master that lost its connection hands the role on.
    EnsureLiveMaster(room);
  }

  // Counts up from the last id given out, goes back to the start of the held range at the top of
  // the 32 bits, and skips ids that are still in use.
  PeerId NextHeldPeer() {
    do {
      nextHeldPeer = nextHeldPeer == UINT32_MAX ? kFirstHeldPeer : nextHeldPeer + 1;
    } while (clients.count(nextHeldPeer));
    return nextHeldPeer;
  }

  // Writes seconds without needless decimals: 30 becomes "30.000000", then "30." and at last "30
  // s", while 2.5 gives "2.5 s".
  static std::string FormatSeconds(double s) {
    std::string t = std::to_string(s);
    t.erase(t.find_last_not_of('0') + 1);
    if (!t.empty() && t.back() == '.') t.pop_back();
    return t + " s";
  }

  // The connected member with the lowest actor number, or null when the whole room is held.
  Client* FirstLive(const Room& room) const {
    for (Client* m : room.members)
      if (!m->held) return m;
    return nullptr;
  }

  // The master client is one whose connection is up, while anybody's is.
  void EnsureLiveMaster(Room& room) {
    Client* master = room.Member(room.master);
    if (master && !master->held) return;
    Client* next = FirstLive(room);
    // With everybody held the role stays where it is. Enter and OnResume call this again, so the
    // first client to arrive or return takes it over if the master is still away.
    if (!next) return;
    SwitchMaster(room, next->actor);
  }

  void SwitchMaster(Room& room, int32_t actor) {
    room.master = actor;
    out.clear();
    // The new master also needs the next free room view id, because OnInstantiate refuses room
    // objects that start below it.
    EncodeMasterSwitched(out, room.master, room.nextRoomViewId);
    SendOutTo(Members(room, nullptr));
    Log(RelayLogLevel::Info,
        "Room " + Quote(room.name) + ": the master client is now actor " + std::to_string(room.master));
  }

  // Held clients past their grace period, or with too much missed to send again, leave as any other.
  void ReleaseHeld() {
    const double now = Now();
    // Collected first, because Forget erases from the set this loop walks over.
    std::vector<PeerId> gone;
    for (PeerId id : heldPeers) {
      Client* c = Find(id);
      if (c && (now >= c->heldUntil || !c->keeping)) gone.push_back(id);
    }
    for (PeerId id : gone) {
      Client& c = *Find(id);
      // A held client loses `keeping` when its window overflowed in Out, which tells that reason
      // from a grace period that ran out.
      Log(RelayLogLevel::Info, Who(c) + " did not come back" +
                                   (c.keeping ? " within " + FormatSeconds(settings.reconnectGrace)
                                              : " before what it missed outgrew what the relay keeps"));
      Forget(id);
    }
  }

  // Lets a new connection take back an actor. The client names the room, the actor, the token and
  // how many messages it had received. If all fit, the old record moves to the new connection and
  // what was missed is sent again; otherwise the client gets ResumeFailed.
  void OnResume(Client& c, const ClientMessage& m) {
    const MsgKind fail = MsgKind::ResumeFailed;
    if (settings.reconnectGrace <= 0)
      return Failed(c, fail, NetError::NotAllowed, "this relay does not keep places for returning clients");
    if (c.room) return Failed(c, fail, NetError::AlreadyInRoom, "already in a room");
    auto it = rooms.find(m.name);
    Client* h = it == rooms.end() ? nullptr : it->second->Member(m.actor);
    // The same answer whatever did not match, so that a guess learns nothing.
    if (!h || h == &c || h->token.empty() || h->version != c.version || !SameSecret(h->token, m.text)) {
      Log(RelayLogLevel::Warning, Who(c) + " asked for actor " + std::to_string(m.actor) + " in room " +
                                      Quote(m.name) + " without its session; refused");
      return Failed(c, fail, NetError::NotAllowed, "no such session to take back");
    }
    Room& room = *it->second;
    const uint64_t got = static_cast<uint64_t>(m.received);
    // Each message after number `got` must still be in the window. With 20 sent and 6 kept the
    // base is 14: a client that has 16 can go on, one that has 13 cannot, since message 14 is
    // gone. A number above `sent` cannot belong to this session.
    if (!h->keeping || got < h->Base() || got > h->sent) {
      Log(RelayLogLevel::Info, Who(*h) + " came back to room " + Quote(room.name) +
                                   ", but what it missed is no longer kept; it leaves");
      Failed(c, fail, NetError::LimitReached, "what was sent meanwhile is no longer kept");
      // The id and the state are read out before Forget, which destroys the record behind `h`.
      const PeerId id = h->peer;
      const bool connected = !h->held;
      Forget(id);
      if (connected) sink.Close(id);
      return;
    }
    // The new connection takes the held client over (its own greeting's token with it). A client
    // that comes back before its old connection was noticed lost closes that one.
    const PeerId peer = c.peer;
    // Copied because `c` is destroyed when its slot in the map is overwritten below; nothing after
    // that may touch `c`.
    const std::string token = c.token;
    const PeerId oldId = h->peer;
    auto owned = std::move(clients[oldId]);
    clients.erase(oldId);
    heldPeers.erase(oldId);
    listWaiters.erase(peer);
    // The old id is already out of the map, so a later OnDisconnect for it finds no client and
    // cannot take the returned actor out of its room.
    if (!h->held) sink.Close(oldId);
    clients[peer] = std::move(owned);  // the new connection's own record goes
    h->peer = peer;
    h->held = false;
    // The client was given a new token when it greeted on this connection, so that one replaces
    // the old and is what a next return must show.
    h->token = token;
    Log(RelayLogLevel::Info,
        Who(*h) + " came back as actor " + std::to_string(h->actor) + " in room " + Quote(room.name));
    reply.clear();
    // Tells the client how many of its own messages arrived before the loss, so it can work out
    // which did not.
    EncodeAck(reply, MsgKind::Resumed, static_cast<int32_t>(h->received));
    // Straight to the transport: the replayed messages are already in `sent` and in the window,
    // and going through the outbox would count and keep them a second time.
    wire.Send(&peer, 1, kReliable, reply.data(), reply.size());
    // Skips what the client already has. With a base of 14 and 16 received, the replay starts at
    // window[2], which is message 17. The window stays as it is until the client acknowledges.
    for (size_t i = static_cast<size_t>(got - h->Base()); i < h->window.size(); ++i)
      wire.SendShared(&peer, 1, kReliable, h->window[i]);
    EnsureLiveMaster(room);
  }

  Client* Find(PeerId peer) {
    auto it = clients.find(peer);
    return it == clients.end() ? nullptr : it->second.get();
  }

  // Sends whatever `out` holds at the moment, so the message has to be encoded immediately before.
  void SendOut(const Client& c, Channel ch = kReliable) { sink.Send(&c.peer, 1, ch, out.data(), out.size()); }
  void SendBytes(const Client& c, const Bytes& b, Channel ch = kReliable) {
    sink.Send(&c.peer, 1, ch, b.data(), b.size());
  }
  void SendOutTo(const std::vector<PeerId>& peers, Channel ch = kReliable) {
    if (!peers.empty()) sink.Send(peers.data(), peers.size(), ch, out.data(), out.size());
  }
  // Members of `room`, without `except` (0: everybody).
  std::vector<PeerId>& Members(const Room& room, const Client* except) {
    // The result is the shared `targets` vector, valid until the next call of Members or
    // Recipients. Held members are included, and the outbox keeps their copy.
    targets.clear();
    for (Client* m : room.members)
      if (m != except) targets.push_back(m->peer);
    return targets;
  }

  // Refusals go out of their own buffer, so a message being built in `out` survives them.
  void Refuse(const Client& c, MsgKind kind, NetError code, const std::string& message) {
    reply.clear();
    EncodeRefused(reply, kind, static_cast<int32_t>(code), message);
    SendBytes(c, reply);
    if (observer) observer->Refused(kind, code);
  }
  // Works as Refuse does but with the message that answers a failed room operation; `kind` is that
  // operation's own failure kind, such as JoinFailed.
  void Failed(const Client& c, MsgKind kind, NetError code, const std::string& message) {
    reply.clear();
    EncodeFailed(reply, kind, static_cast<int32_t>(code), message);
    SendBytes(c, reply);
    if (observer) observer->Refused(kind, code);
  }

  // ---------------------------------------------------------------------------------------------
  // Room list

  RoomListEntry Entry(const Room& r) const {
    RoomListEntry e;
    e.name = r.name;
    // Held members count as players, as they do in Joinable, so the lobby does not show a place
    // that a join would be refused.
    e.players = static_cast<int32_t>(r.members.size());
    e.maxPlayers = r.maxPlayers;
    e.open = r.open;
    e.hasPassword = !r.password.empty();
    // Only the properties under the room's lobby keys are listed. The password itself stays out;
    // the entry says just whether there is one.
    e.props = LobbyProps(r.props, r.lobbyKeys);
    return e;
  }

  // Called after each change that alters the room's entry in the list. The change reaches lobbies
  // with the next FlushRoomList, while a full list asked for meanwhile is rebuilt at once.
  void MarkDirty(const Room& r) {
    dirtyRooms.insert(r.name);
    fullLists.erase(r.version);
  }

  SharedBytes FullList(const std::string& version) {
    // A reference into the cache, so filling it below stores the list. An empty slot means the
    // list was never built or was erased by a change.
    SharedBytes& list = fullLists[version];
    if (list) return list;
    std::vector<RoomListEntry> entries;
    for (auto& [name, r] : rooms)
      if (r->version == version && r->Listable()) {
        entries.push_back(Entry(*r));
        // Clients will know the room from this list, so it has to be announced as removed if it
        // disappears, even when no update has mentioned it yet.
        r->listed = true;
      }
    for (auto& [key, remote] : remoteRooms)
      if (key.first == version && !HidesRemote(version, key.second)) entries.push_back(remote.entry);
    // The pointers are taken after the last entry was added, because a growing vector moves its
    // elements.
    std::vector<const RoomListEntry*> ptrs;
    for (auto& e : entries) ptrs.push_back(&e);
    auto bytes = std::make_shared<Bytes>();
    EncodeRoomList(*bytes, ptrs);
    list = std::move(bytes);
    return list;
  }

  // A client gets at most one full list per request interval, and none while the last one is still
  // on its way to it (a client that asks and does not read cannot pile lists up here). A request in
  // between waits and is answered with the list as it is then.
  bool ServeFullList(Client& c) {
    // True means the request is settled, so the caller takes the client off the waiting list. That
    // includes a client that left the lobby before its turn and gets nothing.
    if (!c.listWanted || !c.inLobby) {
      c.listWanted = false;
      return true;
    }
    if (Now() - c.lastListAt < settings.roomListRequestInterval) return false;
    // A count above 1 means that something besides this record, such as the transport, still holds
    // the last list.
    if (c.lastList && c.lastList.use_count() > 1) return false;
    // The client's own handle on the shared list: its use count tells whether its copy was taken.
    auto held = std::make_shared<SharedBytes>(FullList(c.version));
    // Points at the shared list but counts references through `held`, which belongs to this client
    // alone. The list's own count would not do, since the cache and other clients hold it as well.
    c.lastList = SharedBytes(held, held->get());
    c.lastListAt = Now();
    c.listWanted = false;
    sink.SendShared(&c.peer, 1, kReliable, c.lastList);
    return true;
  }
  void RequestFullList(Client& c) {
    c.listWanted = true;
    if (ServeFullList(c))
      listWaiters.erase(c.peer);
    else
      listWaiters.insert(c.peer);
  }
  // Called on each Tick. ServeFullList leaves `listWaiters` alone, so erasing through the iterator
  // here is enough to keep the loop valid.
  void ServeWaitingLists() {
    for (auto it = listWaiters.begin(); it != listWaiters.end();) {
      Client* c = Find(*it);
      it = !c || ServeFullList(*c) ? listWaiters.erase(it) : std::next(it);
    }
  }

  // ---------------------------------------------------------------------------------------------
  // What rooms keep for joiners: bounded per room in entries and bytes, and for the relay in bytes.

  const char* BufferRefusal(const Room& r, size_t bytes) const {
    // The entry count is tested with >= because one more is about to be added, while the byte
    // tests already include the new message. With a limit of 1000 bytes and 900 kept, 100 more fit
    // and 101 do not.
    if (r.buffer.size() >= settings.maxBufferedPerRoom)
      return "the room keeps as many buffered calls and objects as it may";
    if (r.bufferBytes + bytes > settings.maxBufferedBytesPerRoom)
      return "the room keeps as many bytes of buffered calls and objects as it may";
    if (bufferedBytes + bytes > settings.maxBufferedBytes)
      return "the relay keeps as many bytes of buffered calls and objects as it may";
    return nullptr;
  }
  // Checks no limit itself: callers ask BufferRefusal first. The room's and the relay's byte
  // totals grow together here and shrink together in Unkeep, which keeps the relay's total equal
  // to the sum over its rooms.
  void Keep(Room& r, Buffered b) {
    r.bufferBytes += b.bytes->size();
    bufferedBytes += b.bytes->size();
    r.buffer.push_back(std::move(b));
  }
  template <class Pred>
  void Unkeep(Room& r, Pred pred) {
    std::erase_if(r.buffer, [&](const Buffered& b) {
      if (!pred(b)) return false;
      r.bufferBytes -= b.bytes->size();
      bufferedBytes -= b.bytes->size();
      return true;
    });
  }

  // A room of this relay hides another relay's room of the same name and version.
  bool HidesRemote(const std::string& version, const std::string& name) const {
    auto it = rooms.find(name);
    return it != rooms.end() && it->second->version == version;
  }

  // Replaces the known rooms of other relays with `list` and queues the differences for the
  // lobbies. The list has to be complete, since a room missing from it is announced as removed.
  void SetRemoteRooms(std::vector<DirectoryRoom> list) {
    RemoteRooms next;
    for (DirectoryRoom& r : list) {
      if (r.entry.removed) continue;
      std::pair<std::string, std::string> key{r.version, r.entry.name};
      // emplace keeps the first of two rooms with the same version and name; a later duplicate is
      // ignored.
      next.emplace(std::move(key), RemoteRoom{std::move(r.entry), std::move(r.address)});
    }
    for (auto& [key, remote] : remoteRooms)
      if (!next.contains(key)) {
        RoomListEntry gone = remote.entry;
        gone.removed = true;
        remoteChanges.emplace_back(key.first, std::move(gone));
        fullLists.erase(key.first);
      }
    for (auto& [key, remote] : next) {
      auto it = remoteRooms.find(key);
      if (it != remoteRooms.end() && it->second == remote) continue;
      // A room that merely moved to another address is not announced, because lobbies do not see
      // the address. The new one still takes effect below for redirects.
      if (it == remoteRooms.end() || it->second.entry != remote.entry) {
        remoteChanges.emplace_back(key.first, remote.entry);
        fullLists.erase(key.first);
      }
    }
    remoteRooms = std::move(next);
  }

  // Sends the collected changes to the lobbies, at most once per interval unless forced, and as
  // one message for each game version. What comes in between waits for the next call.
  void FlushRoomList(bool force) {
    if (dirtyRooms.empty() && removedEntries.empty() && remoteChanges.empty()) return;
    double now = Now();
    if (!force && now - lastRoomList < settings.roomListInterval) return;
    lastRoomList = now;
    std::map<std::string, std::vector<RoomListEntry>> byVersion;
    for (const std::string& name : dirtyRooms) {
      auto it = rooms.find(name);
      if (it == rooms.end()) continue;
      Room& r = *it->second;
      if (r.Listable()) {
        byVersion[r.version].push_back(Entry(r));
        r.listed = true;
      } else if (r.listed) {
        // Reached when the room is hidden or closed to newcomers but lobbies still show it. A room
        // they were never told about needs no removal.
        RoomListEntry e = Entry(r);
        e.removed = true;
        byVersion[r.version].push_back(std::move(e));
        r.listed = false;
      }
    }
    for (auto& [version, e] : removedEntries) byVersion[version].push_back(e);
    // Remote changes come after the local removals: when a local room closes and uncovers a remote
    // one of the same name, clients see the removal first and then the new entry. A hidden remote
    // room is skipped, since its removal would strike the local room from the lists.
    for (auto& [version, e] : remoteChanges)
      if (!HidesRemote(version, e.name)) byVersion[version].push_back(std::move(e));
    dirtyRooms.clear();
    removedEntries.clear();
    remoteChanges.clear();
    std::map<std::string, Bytes> encoded;
    for (auto& [version, entries] : byVersion) {
      std::vector<const RoomListEntry*> ptrs;
      for (auto& e : entries) ptrs.push_back(&e);
      EncodeRoomList(encoded[version], ptrs);
    }
    // Each client in a lobby gets the changes of its own game version, and nothing if that version
    // had none.
    for (auto& [peer, c] : clients) {
      if (!c->inLobby) continue;
      auto it = encoded.find(c->version);
      if (it != encoded.end()) SendBytes(*c, it->second);
    }
  }

  // ---------------------------------------------------------------------------------------------
  // Entering and leaving rooms

  void Enter(Client& c, Room& room, bool created, NetTable playerProps) {
    // Puts the client into the room and tells everybody. The caller has checked that it is in no
    // room and may enter. The newcomer gets the room's state, then the buffered messages, and
    // after that the others hear of it.
    c.inLobby = false;
    c.room = &room;
    c.actor = room.nextActor++;
    StripNone(playerProps);
    c.props = std::move(playerProps);
    // The first to enter is the master. In an occupied room the role stays as it is until
    // EnsureLiveMaster below looks at it.
    if (room.members.empty()) room.master = c.actor;
    // Added before the player list is written, so the newcomer finds itself in that list.
    room.members.push_back(&c);

    JoinedRoomMsg j;
    j.created = created;
    j.name = room.name;
    j.localActor = c.actor;
    j.master = room.master;
    j.open = room.open;
    j.visible = room.visible;
    j.maxPlayers = room.maxPlayers;
    j.cleanup = room.cleanup;
    j.broadcastProps = room.broadcast;
    j.props = room.props;
    j.nextRoomViewId = room.nextRoomViewId;
    j.time = Now();
    for (Client* m : room.members) j.players.push_back(PlayerMsg{m->actor, m->nick, m->props});
    out.clear();
    EncodeJoinedRoom(out, j);
    SendOut(c);
    // What the room keeps for joiners comes before anything newer.
    for (const Buffered& b : room.buffer) sink.SendShared(&c.peer, 1, kReliable, b.bytes);

    out.clear();
    EncodePlayerEntered(out, PlayerMsg{c.actor, c.nick, c.props});
    SendOutTo(Members(room, &c));
    // If all the others are held, the newcomer becomes master. This comes after both messages, so
    // receivers know the actor before it is named master.
    EnsureLiveMaster(room);
    MarkDirty(room);
    Log(RelayLogLevel::Info, Who(c) + (created ? " created room " : " joined room ") + Quote(room.name) +
                                 " as actor " + std::to_string(c.actor));
  }

  // Removes what a departed actor leaves for joiners: its own objects, the calls it sent, and
  // calls by others on its views, which would address objects that no longer exist. Room objects
  // have owner 0 and stay.
  void Purge(Room& room, int32_t actor) {
    auto viewOfActor = [actor](int32_t view) { return view >= kViewsPerActor && ViewActor(view) == actor; };
    Unkeep(room, [&](const Buffered& b) {
      if (b.object) return b.owner == actor && actor != 0;
      return b.sender == actor || viewOfActor(b.firstView);
    });
    for (auto it = room.objects.begin(); it != room.objects.end();)
      it = it->second.owner == actor ? room.objects.erase(it) : std::next(it);
  }

  // Takes the client out of its room, and closes the room if it was the last. It overwrites `out`,
  // so a caller that wants to send something encodes it afterwards.
  void Leave(Client& c) {
    Room* roomPtr = c.room;
    if (!roomPtr) return;
    Room& room = *roomPtr;
    // Kept because the client's own number is reset just below, while the cleanup and the messages
    // still need it.
    int32_t actor = c.actor;
    room.members.erase(std::remove(room.members.begin(), room.members.end(), &c), room.members.end());
    c.room = nullptr;
    c.actor = 0;
    c.props.Clear();
    Log(RelayLogLevel::Info, Who(c) + " left room " + Quote(room.name));
    if (room.members.empty()) {
      if (room.listed) {
        RoomListEntry e = Entry(room);
        e.removed = true;
        removedEntries.emplace_back(room.version, std::move(e));
      }
      // Another relay's room of the same name was hidden behind this one; the lobbies list it again.
      if (auto hidden = remoteRooms.find({room.version, room.name}); hidden != remoteRooms.end())
        remoteChanges.emplace_back(room.version, hidden->second.entry);
      Log(RelayLogLevel::Info, "Room " + Quote(room.name) + " closed");
      fullLists.erase(room.version);
      // The room's buffer goes with it, so its bytes are taken off the relay's total in one step.
      bufferedBytes -= room.bufferBytes;
      dirtyRooms.erase(room.name);
      // Destroys the room; the log line and the removal entry above had to be made before this.
      rooms.erase(room.name);
      return;
    }
    if (room.cleanup) Purge(room, actor);
    out.clear();
    EncodePlayerLeft(out, actor);
    SendOutTo(Members(room, nullptr));
    if (room.master == actor) {
      Client* next = FirstLive(room);
      // A connected member is preferred. If the rest are all held, the first of them gets the
      // role, so that the master is still a member of the room.
      SwitchMaster(room, (next ? next : room.members.front())->actor);
    }
    MarkDirty(room);
  }

  // The common end of a client's record, held or connected. Leave runs first because it needs the
  // record; after the erase any reference to the client is dangling.
  void Forget(PeerId peer) {
    Client* c = Find(peer);
    if (!c) return;
    Leave(*c);
    listWaiters.erase(peer);
    heldPeers.erase(peer);
    clients.erase(peer);
  }

  // ---------------------------------------------------------------------------------------------
  // Operations

  void OnHello(Client& c, const ClientMessage& m) {
    c.greeted = true;
    c.nick = m.name;
    c.version = m.text;
    c.features = m.features;
    out.clear();
    EncodeWelcome(out, Now(), static_cast<uint32_t>(settings.maxMessageSize));
    SendOut(c);
    if (settings.reconnectGrace > 0) {
      c.token = NewToken();
      out.clear();
      EncodeSession(out, c.token, settings.reconnectGrace);
      SendOut(c);
      // Set after the Session message was handed over, so the count starts with the message that
      // follows it. The client has to start counting at the same place.
      c.session = true;
    }
    Log(RelayLogLevel::Info, Who(c) + " greeted, game version " + Quote(c.version));
  }

  // Expects the table as it would be after the merge. If it is too large the client is refused
  // here, and the caller simply returns with the old table untouched.
  bool CheckProps(const Client& c, MsgKind kind, const NetTable& props) {
    if (props.size() <= settings.maxPropertiesPerTable) return true;
    Refuse(c, kind, NetError::LimitReached, "too many properties");
    return false;
  }

  void OnCreateRoom(Client& c, ClientMessage& m) {
    const MsgKind fail = MsgKind::CreateFailed;
    // Read before any check, so the mark is used up even if this attempt fails, and a later
    // attempt may be redirected again.
    const bool handedOver = TakeHandedOver(c);
    if (c.room) return Failed(c, fail, NetError::AlreadyInRoom, "already in a room");
    if (rooms.size() >= settings.maxRooms)
      return Failed(c, fail, NetError::LimitReached, "the relay holds as many rooms as it may");
    RoomOptionsMsg& o = m.options;
    if (o.maxPlayers < 0) return Failed(c, fail, NetError::InvalidArgument, "negative maximum of players");
    StripNone(o.props);
    // The relay writes this key itself: "*" with a password, an empty text without one. It is set
    // before the size checks, so it counts toward them, and it replaces a value the client may
    // have sent under that key.
    if (!o.passwordFlagKey.empty()) o.props.Set(o.passwordFlagKey, NetValue(o.password.empty() ? "" : "*"));
    if (o.props.size() > settings.maxPropertiesPerTable || m.props.size() > settings.maxPropertiesPerTable)
      return Failed(c, fail, NetError::LimitReached, "too many properties");
    if (EncodedSize(LobbyProps(o.props, o.lobbyKeys)) > settings.maxLobbyBytesPerRoom)
      return Failed(c, fail, NetError::LimitReached, LobbyLimitText());
    // The generated name goes into this copy. `m.name` stays as the client sent it, since a
    // redirect passes that on and the other relay can choose its own name if it is empty.
    std::string name = m.name;
    if (name.empty()) {
      // Counts on until a name is free, because a client may have chosen a name of the same form.
      do name = "room-" + std::to_string(++roomNameSeq);
      while (rooms.count(name));
    }
    if (rooms.count(name))
      return Failed(c, fail, NetError::RoomExists, "a room named " + Quote(name) + " exists");
    // A client handed over from another relay creates here: the choice was made there.
    if (!handedOver)
      if (const RelayLoad* other = LessLoaded(c))
        return Redirect(c, MsgKind::CreateRoom, other->address, m.name);

    auto room = std::make_unique<Room>();
    // The room stays at the same address when its owning pointer moves into the map, so this
    // reference is still good for Enter.
    Room& r = *room;
    r.name = name;
    r.version = c.version;
    r.order = ++roomOrder;
    r.visible = o.visible;
    r.open = o.open;
    int32_t cap = settings.maxPlayersPerRoom;
    // 0 asks for as many as the relay allows. With a cap of 16, 0 and 20 both give 16, while 4
    // stays 4.
    r.maxPlayers = (o.maxPlayers == 0 || o.maxPlayers > cap) ? cap : o.maxPlayers;
    r.cleanup = o.cleanup;
    r.broadcast = o.broadcastProps;
    r.props = std::move(o.props);
    r.lobbyKeys = std::move(o.lobbyKeys);
    r.password = std::move(o.password);
    r.passwordFlagKey = std::move(o.passwordFlagKey);
    rooms[name] = std::move(room);
    Log(RelayLogLevel::Info, "Room " + Quote(name) + " opened, at most " + std::to_string(r.maxPlayers) +
                                 " players" + (r.password.empty() ? "" : ", with a password"));
    Enter(c, r, true, std::move(m.props));
  }

  // ---------------------------------------------------------------------------------------------
  // Other relays

  bool Follows(const Client& c) const { return (c.features & kFeatureFollowsRedirects) != 0; }
  // Whether this is the first room operation of a client another relay sent here (it counts once).
  static bool TakeHandedOver(Client& c) {
    const bool was = (c.features & kFeatureHandedOver) != 0;
    c.features &= ~kFeatureHandedOver;
    return was;
  }

  // The other relay with the smallest share of its capacity in use, when that share is below this
  // relay's own; nullptr to create here.
  const RelayLoad* LessLoaded(const Client& c) const {
    // A client that cannot follow a redirect creates its room here. The second test also keeps the
    // division below from having 0 as its divisor.
    if (!Follows(c) || settings.maxClients == 0) return nullptr;
    double best = static_cast<double>(clients.size()) / static_cast<double>(settings.maxClients);
    const RelayLoad* pick = nullptr;
    for (const RelayLoad& r : otherRelays) {
      if (r.capacity <= 0 || r.address.empty()) continue;
      const double share = static_cast<double>(r.load) / static_cast<double>(r.capacity);
      // Strictly smaller, so equal shares keep the room here. At 50 of 100 clients here, a relay
      // with 30 of 100 is picked and one with 40 of 80 is not.
      if (share < best) {
        best = share;
        pick = &r;
      }
    }
    return pick;
  }

  // What a random join would take on another relay: open, with a place, without a password, of the
  // client's game version; the fullest of them (a match starts sooner), then by name.
  const RemoteRooms::value_type* RemoteMatch(const Client& c) const {
    const RemoteRooms::value_type* pick = nullptr;
    for (const auto& kv : remoteRooms) {
      const RoomListEntry& e = kv.second.entry;
      if (kv.first.first != c.version || !e.open || e.hasPassword || e.players >= e.maxPlayers) continue;
      if (HidesRemote(kv.first.first, kv.first.second)) continue;
      // The map is sorted by name within a version, so keeping the first of equally full rooms
      // gives the order by name.
      if (!pick || e.players > pick->second.entry.players) pick = &kv;
    }
    return pick;
  }

  // Only tells the client where to go. Nothing changes here: the client stays connected until it
  // leaves by itself or is dropped.
  void Redirect(const Client& c, MsgKind operation, const std::string& address, const std::string& room) {
    reply.clear();
    EncodeRedirect(reply, operation, address, room);
    SendBytes(c, reply);
    Log(RelayLogLevel::Info, Who(c) + " sent to relay " + address + " for " +
                                 (operation == MsgKind::CreateRoom ? "a new room " : "room ") + Quote(room));
  }

  std::string LobbyLimitText() const {
    return "lobby-visible properties of more than " + std::to_string(settings.maxLobbyBytesPerRoom) +
           " bytes";
  }

  // `why` is written only when the answer is false, so a caller must not read it after true.
  bool Joinable(const Room& r, NetError& why) const {
    if (!r.open) {
      why = NetError::RoomClosed;
      return false;
    }
    // Held members keep their place, so they count against the maximum.
    if (static_cast<int32_t>(r.members.size()) >= r.maxPlayers) {
      why = NetError::RoomFull;
      return false;
    }
    if (r.nextActor > kMaxActorNumber) {
      why = NetError::RoomClosed;
      return false;
    }
    return true;
  }

  void OnJoinRoom(Client& c, ClientMessage& m) {
    const MsgKind fail = MsgKind::JoinFailed;
    TakeHandedOver(c);
    if (c.room) return Failed(c, fail, NetError::AlreadyInRoom, "already in a room");
    if (m.props.size() > settings.maxPropertiesPerTable)
      return Failed(c, fail, NetError::LimitReached, "too many properties");
    auto it = rooms.find(m.name);
    // A room of another game version is reported as not found, just like a missing one.
    if (it == rooms.end() || it->second->version != c.version) {
      // Another relay's room: its relay checks the password and whether there is a place.
      auto remote = remoteRooms.find({c.version, m.name});
      if (remote != remoteRooms.end() && Follows(c))
        return Redirect(c, MsgKind::JoinRoom, remote->second.address, m.name);
      return Failed(c, fail, NetError::RoomNotFound, "no room named " + Quote(m.name));
    }
    Room& r = *it->second;
    // Rooms without a password go through the same test: both texts have to be empty, so a
    // password given for an open room is refused.
    if (!SameSecret(r.password, m.text)) {
      Log(RelayLogLevel::Info, Who(c) + " gave a wrong password for room " + Quote(r.name));
      return Failed(c, fail, NetError::WrongPassword, "wrong room password");
    }
    NetError why;
    if (!Joinable(r, why))
      return Failed(c, fail, why, why == NetError::RoomFull ? "the room is full" : "the room is closed");
    Enter(c, r, false, std::move(m.props));
  }

  void OnJoinRandom(Client& c, ClientMessage& m) {
    const MsgKind fail = MsgKind::JoinRandomFailed;
    TakeHandedOver(c);
    if (c.room) return Failed(c, fail, NetError::AlreadyInRoom, "already in a room");
    if (m.props.size() > settings.maxPropertiesPerTable)
      return Failed(c, fail, NetError::LimitReached, "too many properties");
    Room* best = nullptr;
    for (auto& [name, r] : rooms) {
      NetError why;
      // Hidden rooms and rooms with a password are passed over here, though a client that knows
      // the name can still join them through OnJoinRoom.
      if (r->version != c.version || !r->visible || !r->password.empty() || !Joinable(*r, why)) continue;
      if (!best || r->order < best->order) best = r.get();
    }
    // A local match wins over a remote one; other relays are looked at only when this one has
    // nothing to offer.
    if (!best && Follows(c))
      if (const auto* remote = RemoteMatch(c))
        return Redirect(c, MsgKind::JoinRandom, remote->second.address, remote->first.second);
    if (!best) return Failed(c, fail, NetError::NoMatch, "no open room to join");
    Enter(c, *best, false, std::move(m.props));
  }

  void OnSetRoomProps(Client& c, ClientMessage& m) {
    Room& r = *c.room;
    // Only this key is refused. The rest of the message is still applied, so one request can bring
    // both a refusal and a change.
    if (!r.passwordFlagKey.empty() && m.props.Remove(r.passwordFlagKey))
      Refuse(c, m.kind, NetError::NotAllowed,
             "the key " + Quote(r.passwordFlagKey) + " is kept by the relay");
    if (m.props.empty()) return;
    // Merged into a copy, so a refusal by either limit below leaves the room's properties as they
    // were.
    NetTable merged = r.props;
    merged.Merge(m.props);
    if (!CheckProps(c, m.kind, merged)) return;
    bool lobbyChange = false;
    for (const NetEntry& e : m.props)
      lobbyChange =
          lobbyChange || std::find(r.lobbyKeys.begin(), r.lobbyKeys.end(), e.key) != r.lobbyKeys.end();
    if (lobbyChange && EncodedSize(LobbyProps(merged, r.lobbyKeys)) > settings.maxLobbyBytesPerRoom)
      return Refuse(c, m.kind, NetError::LimitReached, LobbyLimitText());
    r.props = std::move(merged);
    out.clear();
    // Only the changed entries are sent, not the merged table; receivers merge them as the relay
    // did.
    EncodeRoomPropsChanged(out, c.actor, m.props);
    // With `broadcast` off the sender is left out and has to apply its own change without waiting
    // for an echo. OnSetPlayerProps follows the same setting.
    SendOutTo(Members(r, r.broadcast ? nullptr : &c));
    if (lobbyChange) MarkDirty(r);
  }

  void OnSetRoomFlags(Client& c, const ClientMessage& m) {
    Room& r = *c.room;
    if (c.actor != r.master) {
      Log(RelayLogLevel::Warning, Who(c) + " (actor " + std::to_string(c.actor) + ") tried to " +
                                      (m.open == 0      ? "close"
                                       : m.visible == 0 ? "hide"
                                                        : "open") +
                                      " room " + Quote(r.name) + "; only its master client may");
      return Refuse(c, m.kind, NetError::NotAllowed,
                    "only the master client opens, closes or hides the room");
    }
    // A negative value means the message does not touch that flag, so one can be changed without
    // the other.
    if (m.open >= 0) r.open = m.open == 1;
    if (m.visible >= 0) r.visible = m.visible == 1;
    out.clear();
    EncodeRoomFlagsChanged(out, r.open, r.visible);
    SendOutTo(Members(r, nullptr));
    MarkDirty(r);
    Log(RelayLogLevel::Info, "Room " + Quote(r.name) + (r.open ? " open" : " closed to newcomers") +
                                 (r.visible ? ", listed" : ", hidden from the list"));
  }

  void OnSetPlayerProps(Client& c, const ClientMessage& m) {
    Room& r = *c.room;
    if (m.actor != c.actor) {
      Log(RelayLogLevel::Warning, Who(c) + " (actor " + std::to_string(c.actor) +
                                      ") tried to set the properties of actor " + std::to_string(m.actor));
      return Refuse(c, m.kind, NetError::NotAllowed, "a client may set only its own player properties");
    }
    NetTable merged = c.props;
    merged.Merge(m.props);
    if (!CheckProps(c, m.kind, merged)) return;
    c.props = std::move(merged);
    out.clear();
    EncodePlayerPropsChanged(out, c.actor, c.actor, m.props);
    SendOutTo(Members(r, r.broadcast ? nullptr : &c));
  }

  void OnSetNick(Client& c, const ClientMessage& m) {
    c.nick = m.name;
    // Outside a room there is nobody to tell; the new name is kept and used on the next Enter.
    if (!c.room) return;
    out.clear();
    EncodeNickChanged(out, c.actor, c.nick);
    SendOutTo(Members(*c.room, &c));
  }

  // Receivers of a routed message; false when there is nobody to send to.
  std::vector<PeerId>& Recipients(Client& c, net::Route route, int32_t actor, bool includeSender) {
    // The result is the shared `targets` vector, as with Members. It is empty when the addressed
    // actor or master is not there, and SendOutTo then sends nothing. `includeSender` matters for
    // Route::All alone; by the Master and Player routes a client can reach itself.
    Room& r = *c.room;
    targets.clear();
    switch (route) {
      case Route::All:
        for (Client* m : r.members)
          if (m != &c || includeSender) targets.push_back(m->peer);
        break;
      case Route::Others:
        for (Client* m : r.members)
          if (m != &c) targets.push_back(m->peer);
        break;
      case Route::Master:
        if (Client* m = r.Member(r.master)) targets.push_back(m->peer);
        break;
      case Route::Player:
        if (Client* m = r.Member(actor)) targets.push_back(m->peer);
        break;
    }
    return targets;
  }

  void OnRpc(Client& c, const ClientMessage& m, const uint8_t* data, size_t size) {
    Room& r = *c.room;
    // Only calls to everybody are kept for joiners. One for the master or a single player was
    // meant for somebody in the room at that time.
    bool buffered = (m.flags & kRpcBuffered) && (m.route == Route::All || m.route == Route::Others);
    out.clear();
    // The part from tailOffset on is passed through as it came, behind the sender's actor number
    // and the relay's time. The actor comes from the relay's own record, so a client cannot speak
    // for another.
    EncodeForward(out, MsgKind::RpcFrom, c.actor, NowMs(), data + m.tailOffset, size - m.tailOffset);
    if (buffered) {
      if (const char* why = BufferRefusal(r, out.size())) {
        // Still passed on to those in the room now; a joiner will not get it.
        Refuse(c, m.kind, NetError::LimitReached, why);
      } else {
        // Stores a copy, since `out` is reused for the next message.
        Keep(r, Buffered{false, c.actor, 0, m.viewId, 1, std::make_shared<const Bytes>(out)});
      }
    }
    SendOutTo(Recipients(c, m.route, m.actor, (m.flags & kRpcViaServer) != 0));
  }

  void OnEvent(Client& c, const ClientMessage& m, const uint8_t* data, size_t size) {
    out.clear();
    EncodeForward(out, MsgKind::EventFrom, c.actor, NowMs(), data + m.tailOffset, size - m.tailOffset);
    SendOutTo(Recipients(c, m.route, m.actor, true));
  }

  // Registers a new object, keeps its message for joiners and passes it to the others. State
  // changes only after the last refusal, so a refused request leaves no trace in the room.
  void OnInstantiate(Client& c, const ClientMessage& m, const uint8_t* data, size_t size) {
    Room& r = *c.room;
    const int32_t first = m.viewId, count = m.viewCount;
    // The last test keeps `first + count` within an int32_t, which the sum below relies on.
    if (count < 1 || count > 64 || first < 1 || first > INT32_MAX - count)
      return Refuse(c, m.kind, NetError::InvalidArgument, "bad view ids");
    // The range includes both ends: first id 1000 with 3 views ends at 1002.
    const int32_t last = first + count - 1;
    if (m.roomObject) {
      if (c.actor != r.master)
        return Refuse(c, m.kind, NetError::NotAllowed, "only the master creates room objects");
      // Room object ids have to rise, so the ranges of two room objects cannot overlap. The upper
      // bound keeps them out of the ids that belong to actors.
      if (first < r.nextRoomViewId || last >= kViewsPerActor)
        return Refuse(c, m.kind, NetError::InvalidArgument, "room object view ids out of order");
    } else if (ViewActor(first) != c.actor || ViewActor(last) != c.actor || first % kViewsPerActor == 0) {
      return Refuse(c, m.kind, NetError::NotAllowed, "view ids of another actor");
    }
    if (r.objects.count(first)) return Refuse(c, m.kind, NetError::InvalidArgument, "view id in use");
    out.clear();
    EncodeForward(out, MsgKind::InstantiateFrom, c.actor, NowMs(), data + m.tailOffset, size - m.tailOffset);
    // A live object is kept for joiners or not made at all.
    if (const char* why = BufferRefusal(r, out.size())) return Refuse(c, m.kind, NetError::LimitReached, why);
    if (m.roomObject) r.nextRoomViewId = last + 1;
    // Owner 0 matches no actor, since numbers start at 1, so room objects outlive the client that
    // made them.
    int32_t owner = m.roomObject ? 0 : c.actor;
    r.objects[first] = ObjectInfo{owner, count};
    Keep(r, Buffered{true, c.actor, owner, first, count, std::make_shared<const Bytes>(out)});
    SendOutTo(Members(r, &c));
  }

  void OnDestroy(Client& c, const ClientMessage& m) {
    Room& r = *c.room;
    const int32_t view = m.viewId;
    int32_t count = 1;
    auto it = r.objects.find(view);
    if (it != r.objects.end()) {
      // A room object has owner 0, which no actor equals, so only the master can destroy one.
      bool mayDestroy = it->second.owner == c.actor || c.actor == r.master;
      if (!mayDestroy) return Refuse(c, m.kind, NetError::NotAllowed, "not this client's object");
      count = it->second.viewCount;
      r.objects.erase(it);
    } else if (view >= 1 && view < kSceneViewLimit) {
      if (c.actor != r.master)
        return Refuse(c, m.kind, NetError::NotAllowed, "only the master destroys scene objects");
    } else {
      return Refuse(c, m.kind, NetError::InvalidArgument, "no object with view id " + std::to_string(view));
    }
    // Removes the object's instantiation and the buffered calls on its views, so joiners hear of
    // neither. For first view 2001 with 3 views, entries for 2001 to 2003 go.
    Unkeep(r, [&](const Buffered& b) { return b.firstView >= view && b.firstView < view + count; });
    out.clear();
    EncodeDestroyFrom(out, c.actor, view);
    SendOutTo(Members(r, &c));
  }

  void OnStream(Client& c, const ClientMessage& m, Channel ch, const uint8_t* data, size_t size) {
    Room& r = *c.room;
    for (int32_t view : m.streamViews) {
      // Views below kViewsPerActor belong to the scene or the room and are streamed by the master;
      // those above belong to the actor in their number.
      bool mine = view >= kViewsPerActor ? ViewActor(view) == c.actor : c.actor == r.master;
      if (!mine) {
        // The master may have changed while the update was on its way; nothing to pass on.
        if (view < kViewsPerActor) return;
        return Refuse(c, m.kind, NetError::NotAllowed,
                      "stream of view " + std::to_string(view) + " is not this client's");
      }
    }
    out.clear();
    EncodeForward(out, MsgKind::StreamFrom, c.actor, NowMs(), data + m.tailOffset, size - m.tailOffset);
    // Goes out on the channel it came in on, so an unreliable update is not turned into a reliable
    // one.
    SendOutTo(Members(r, &c), ch);
  }

  // Checks and decodes a message and calls its handler. A drop destroys the client, and so can a
  // successful resume, so each case returns without touching `c` after such a call.
  void Dispatch(Client& c, Channel ch, const uint8_t* data, size_t size) {
    // Tested before decoding, so no work is spent on a message over the size the client was told
    // in the Welcome.
    if (size > settings.maxMessageSize) {
      return DropClient(c, DropReason::Protocol,
                        "message of " + std::to_string(size) + " bytes is over the limit of " +
                            std::to_string(settings.maxMessageSize));
    }
    ClientMessage m;
    std::string error;
    if (!DecodeClientMessage(data, size, limits, m, error)) return DropClient(c, DropReason::Protocol, error);
    if (!c.greeted && m.kind != MsgKind::Hello)
      return DropClient(c, DropReason::Protocol,
                        std::string("a ") + MsgKindName(m.kind) + " before the greeting");
    // Counted before it is handled, so refused requests count too: the number says what arrived,
    // not what was accepted. Counting starts with the first Ack, which is when the client can
    // start as well.
    if (c.keeping && ch == kReliable && CarriesSession(m.kind)) c.received++;
    // For operations that need a room: answers with a refusal when there is none. Their handlers
    // use `c.room` without checking it again.
    auto needRoom = [&] {
      if (c.room) return true;
      Refuse(c, m.kind, NetError::NotInRoom, "not in a room");
      return false;
    };
    switch (m.kind) {
      case MsgKind::Hello:
        if (c.greeted) return DropClient(c, DropReason::Protocol, "a second greeting");
        return OnHello(c, m);
      case MsgKind::Ping:
        out.clear();
        EncodePong(out, m.time, Now());
        return SendOut(c);
      case MsgKind::JoinLobby:
        if (c.room) return Refuse(c, m.kind, NetError::AlreadyInRoom, "in a room");
        c.inLobby = true;
        out.clear();
        EncodeSimple(out, MsgKind::JoinedLobby);
        SendOut(c);
        return RequestFullList(c);
      case MsgKind::LeaveLobby:
        c.inLobby = false;
        out.clear();
        EncodeSimple(out, MsgKind::LeftLobby);
        return SendOut(c);
      case MsgKind::CreateRoom:
        return OnCreateRoom(c, m);
      case MsgKind::JoinRoom:
        return OnJoinRoom(c, m);
      case MsgKind::JoinRandom:
        return OnJoinRandom(c, m);
      case MsgKind::LeaveRoom:
        if (!needRoom()) return;
        Leave(c);
        // Encoded after Leave, which writes its own messages into `out`.
        out.clear();
        EncodeSimple(out, MsgKind::LeftRoom);
        return SendOut(c);
      case MsgKind::SetRoomProps:
        if (needRoom()) OnSetRoomProps(c, m);
        return;
      case MsgKind::SetRoomFlags:
        if (needRoom()) OnSetRoomFlags(c, m);
        return;
      case MsgKind::SetPlayerProps:
        if (needRoom()) OnSetPlayerProps(c, m);
        return;
      case MsgKind::SetNick:
        return OnSetNick(c, m);
      case MsgKind::Rpc:
        if (needRoom()) OnRpc(c, m, data, size);
        return;
      case MsgKind::Event:
        if (needRoom()) OnEvent(c, m, data, size);
        return;
      case MsgKind::Instantiate:
        if (needRoom()) OnInstantiate(c, m, data, size);
        return;
      case MsgKind::Destroy:
        if (needRoom()) OnDestroy(c, m);
        return;
      case MsgKind::Stream:
        if (c.room) OnStream(c, m, ch, data, size);  // streams racing a leave are dropped quietly
        return;
      case MsgKind::Resume:
        return OnResume(c, m);
      case MsgKind::Ack:
        if (!c.session) return;  // a relay without grace periods keeps nothing to acknowledge
        // A number above `sent` would empty the window of messages the client cannot have received
        // yet.
        if (static_cast<uint64_t>(m.received) > c.sent)
          return DropClient(c, DropReason::Protocol, "an Ack of more messages than were sent");
        Acknowledged(c, static_cast<uint64_t>(m.received));
        reply.clear();
        EncodeAck(reply, MsgKind::Acked, static_cast<int32_t>(c.received));
        return SendBytes(c, reply);
      default:
        return DropClient(c, DropReason::Protocol,
                          std::string("a ") + MsgKindName(m.kind) + " from a client");
    }
  }

  // Tells the client why, takes it out of its room and closes the connection, in that order. The
  // message and the log line need the record, which Forget destroys, and the close comes last so
  // that the message is handed over first.
  void DropClient(Client& c, DropReason reason, const std::string& cause) {
    PeerId peer = c.peer;
    out.clear();
    EncodeDropped(out, reason, cause);
    SendOut(c);
    if (observer) observer->Dropped(reason);
    Log(reason == DropReason::Shutdown ? RelayLogLevel::Info : RelayLogLevel::Warning,
        Who(c) + " dropped: " + cause);
    Forget(peer);
    sink.Close(peer);
  }
};

// ---------------------------------------------------------------------------------------------

RelayCore::RelayCore(RelaySettings settings, RelaySink& sink, std::function<double()> clock, RelayLogger log)
    : impl_(std::make_unique<Impl>(settings, sink, std::move(clock), std::move(log))) {}

RelayCore::~RelayCore() = default;

void RelayCore::OnConnect(PeerId peer, const std::string& address) {
  Impl& m = *impl_;
  // Ignores an id that is already known or lies in the range the core uses for held clients.
  if (m.clients.count(peer) || peer >= kFirstHeldPeer) return;
  // Held clients count here, because each may need its place again.
  if (m.clients.size() >= m.settings.maxClients) {
    m.out.clear();
    EncodeDropped(m.out, DropReason::Full, "the relay holds as many clients as it may");
    m.sink.Send(&peer, 1, kReliable, m.out.data(), m.out.size());
    m.sink.Close(peer);
    if (m.observer) m.observer->Dropped(DropReason::Full);
    m.Log(RelayLogLevel::Warning, "Refused a connection from " + address + ": the relay is full");
    return;
  }
  auto c = std::make_unique<Client>();
  c->peer = peer;
  c->connectedAt = m.Now();
  m.clients[peer] = std::move(c);
  m.Log(RelayLogLevel::Info, "Client " + std::to_string(peer) + " connected from " + address);
}

void RelayCore::OnMessage(PeerId peer, Channel channel, const uint8_t* data, size_t size) {
  // Messages of unknown ids are ignored, for example those still arriving from a connection that
  // was dropped or replaced by a resume.
  Client* c = impl_->Find(peer);
  if (c) impl_->Dispatch(*c, channel, data, size);
}

void RelayCore::OnDisconnect(PeerId peer, const std::string& reason, bool lost) {
  Client* c = impl_->Find(peer);
  if (!c || peer >= kFirstHeldPeer) return;
  // A place is held only for a lost connection of a client in a room that has acknowledged at
  // least once. Without an Ack no messages were kept, so there would be nothing to go on from.
  if (lost && c->room && c->keeping && impl_->settings.reconnectGrace > 0) return impl_->Hold(*c, reason);
  impl_->Log(RelayLogLevel::Info, impl_->Who(*c) + " disconnected" + (reason.empty() ? "" : ": " + reason));
  impl_->Forget(peer);
}

// Does the work that depends on time and has to be called regularly: greeting timeouts, held
// clients, waiting lists and list updates happen nowhere else by themselves.
void RelayCore::Tick() {
  Impl& m = *impl_;
  double now = m.Now();
  // Collected first, because DropClient erases from the map being walked.
  std::vector<PeerId> late;
  for (auto& [peer, c] : m.clients)
    if (!c->greeted && now - c->connectedAt > m.settings.helloTimeout) late.push_back(peer);
  for (PeerId p : late)
    if (Client* c = m.Find(p)) m.DropClient(*c, DropReason::Timeout, "no greeting in time");
  // Comes before the flush, so that rooms changed or closed by those leaving can go into the same
  // update.
  m.ReleaseHeld();
  m.ServeWaitingLists();
  m.FlushRoomList(false);
}

void RelayCore::Drop(PeerId peer, DropReason reason, const std::string& cause) {
  if (Client* c = impl_->Find(peer)) impl_->DropClient(*c, reason, cause);
}

void RelayCore::Shutdown() {
  // Copied for the same reason as in Tick. Held clients are in the map too and give up their
  // places. Those still waiting for their turn see the earlier ones leave in the usual way.
  std::vector<PeerId> peers;
  for (auto& [peer, c] : impl_->clients) peers.push_back(peer);
  for (PeerId p : peers) Drop(p, DropReason::Shutdown, "the relay is shutting down");
}

void RelayCore::SetObserver(RelayObserver* observer) {
  // The core does not own the observer: it has to live as long as it is set here, and null turns
  // the notices off.
  impl_->observer = observer;
}

double RelayCore::Now() const {
  return impl_->Now();
}
const RelaySettings& RelayCore::settings() const {
  return impl_->settings;
}
// Includes held clients and those that have not greeted yet; heldCount gives the held part.
size_t RelayCore::clientCount() const {
  return impl_->clients.size();
}
size_t RelayCore::heldCount() const {
  return impl_->heldPeers.size();
}
size_t RelayCore::roomCount() const {
  return impl_->rooms.size();
}
size_t RelayCore::bufferedBytes() const {
  return impl_->bufferedBytes;
}

// A snapshot in name order that stays valid when the rooms change. Hidden and closed rooms are
// included, unlike in ListedRooms.
std::vector<RelayRoomStats> RelayCore::Rooms() const {
  std::vector<RelayRoomStats> out;
  for (auto& [name, r] : impl_->rooms)
    out.push_back(RelayRoomStats{name, static_cast<int32_t>(r->members.size()), r->master, r->buffer.size(),
                                 r->bufferBytes, r->open, r->visible});
  return out;
}

// The rooms of this relay that its lobbies may see, in the form SetRemoteRooms takes. Rooms
// learned from other relays are not passed on, and the address is left at its default.
std::vector<DirectoryRoom> RelayCore::ListedRooms() const {
  std::vector<DirectoryRoom> out;
  for (auto& [name, r] : impl_->rooms)
    if (r->Listable()) out.push_back(DirectoryRoom{r->version, impl_->Entry(*r)});
  return out;
}

void RelayCore::SetRemoteRooms(std::vector<DirectoryRoom> rooms) {
  impl_->SetRemoteRooms(std::move(rooms));
}

size_t RelayCore::remoteRoomCount() const {
  return impl_->remoteRooms.size();
}

void RelayCore::SetOtherRelays(std::vector<RelayLoad> relays) {
  // Replaces the whole list, which ends the validity of pointers from LessLoaded; OnCreateRoom
  // uses such a pointer at once and does not store it.
  impl_->otherRelays = std::move(relays);
}

}  // namespace vekt::net
