// The relay core spoken to in raw protocol messages: what a client may not do is refused, a bad
// message drops only its sender, and a room's password never leaves the relay.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "net/relay.h"

namespace vekt::net {
namespace {

struct Wire : RelaySink {
  std::map<PeerId, std::vector<ServerMessage>> got;
  std::map<PeerId, std::vector<Bytes>> raw;
  std::set<PeerId> closed;
  // Shared messages as a transport holds them: the buffers each peer got, and those still on their
  // way to a peer that does not read.
  std::map<PeerId, std::vector<const Bytes*>> shared;
  std::set<PeerId> notReading;
  std::vector<SharedBytes> held;
  void SendShared(const PeerId* peers, size_t count, Channel ch, const SharedBytes& packet) override {
    for (size_t i = 0; i < count; ++i) {
      shared[peers[i]].push_back(packet.get());
      if (notReading.count(peers[i])) held.push_back(packet);
    }
    Send(peers, count, ch, packet->data(), packet->size());
  }
  // Each peer's session token and how many messages carrying its session it got (never cleared).
  std::map<PeerId, std::string> tokens;
  std::map<PeerId, int32_t> sessionMessages;
  void Send(const PeerId* peers, size_t count, Channel ch, const uint8_t* data, size_t size) override {
    Limits limits;
    for (size_t i = 0; i < count; ++i) {
      EXPECT_LT(peers[i], kFirstHeldPeer) << "a message reached the transport for a held client";
      raw[peers[i]].emplace_back(data, data + size);
      ServerMessage m;
      std::string error;
      EXPECT_TRUE(DecodeServerMessage(data, size, limits, m, error)) << error;
      if (m.kind == MsgKind::Session) tokens[peers[i]] = m.text;
      if (ch == kReliable && CarriesSession(m.kind)) sessionMessages[peers[i]]++;
      got[peers[i]].push_back(std::move(m));
    }
  }
  void Close(PeerId peer) override { closed.insert(peer); }
};

class Relay : public ::testing::Test {
 protected:
  RelaySettings Settings() {
    RelaySettings s;
    s.roomListInterval = 0;
    s.maxMessageSize = 2048;
    s.maxBufferedPerRoom = 3;
    return s;
  }
  double t = 0;
  Wire wire;
  std::vector<std::string> log;
  std::unique_ptr<RelayCore> core = Start(Settings());

  std::unique_ptr<RelayCore> Start(RelaySettings s) {
    return std::make_unique<RelayCore>(
        s, wire, [this] { return t; },
        [this](RelayLogLevel, const std::string& line) { log.push_back(line); });
  }
  bool Logged(const std::string& text) const {
    for (auto& l : log)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }

  void Send(PeerId p, const Bytes& b, Channel ch = kReliable) { core->OnMessage(p, ch, b.data(), b.size()); }
  void Connect(PeerId p, const std::string& nick) {
    core->OnConnect(p, "test");
    Bytes b;
    EncodeHello(b, nick, "1");
    Send(p, b);
  }
  // Peers 1..n in room "r" (peer i is actor i).
  void Room(int n, RoomOptionsMsg options = {}) {
    for (int i = 1; i <= n; ++i) {
      Connect(static_cast<PeerId>(i), "p" + std::to_string(i));
      Bytes b;
      if (i == 1)
        EncodeCreateRoom(b, "r", options, {});
      else
        EncodeJoinRoom(b, "r", options.password, {});
      Send(static_cast<PeerId>(i), b);
    }
    wire.got.clear();
    wire.raw.clear();
  }
  std::vector<MsgKind> Kinds(PeerId p) {
    std::vector<MsgKind> k;
    for (auto& m : wire.got[p]) k.push_back(m.kind);
    return k;
  }
  const ServerMessage* LastOf(PeerId p, MsgKind kind) {
    auto& v = wire.got[p];
    for (auto it = v.rbegin(); it != v.rend(); ++it)
      if (it->kind == kind) return &*it;
    return nullptr;
  }
};

TEST_F(Relay, StampsTheTrueSenderAndRefusesActingForOthers) {
  Room(3);
  // A call from peer 2 reaches the others with actor 2 as its sender, whatever it says about itself.
  Bytes rpc;
  EncodeRpc(rpc, Route::Others, 0, 0, 100001, "SyncDamage", {NetValue(10), NetValue(NetPlayerRef{1})});
  Send(2, rpc);
  ASSERT_NE(LastOf(3, MsgKind::RpcFrom), nullptr);
  EXPECT_EQ(LastOf(3, MsgKind::RpcFrom)->sender, 2);
  EXPECT_EQ(LastOf(1, MsgKind::RpcFrom)->sender, 2);
  EXPECT_EQ(LastOf(2, MsgKind::RpcFrom), nullptr);

  struct Case {
    const char* what;
    Bytes message;
    Channel channel;
  };
  std::vector<Case> forgeries;
  Bytes b;
  EncodeSetPlayerProps(b, 1, NetTable{{"Kills", NetValue(99)}});
  forgeries.push_back({"another player's properties", b, kReliable});
  b.clear();
  EncodeInstantiate(b, 100005, 1, false, "Player1", {0, 0, 0}, math::Identity(), {});
  forgeries.push_back({"an object in another actor's view ids", b, kReliable});
  b.clear();
  EncodeInstantiate(b, 1000, 1, true, "Bot", {0, 0, 0}, math::Identity(), {});
  forgeries.push_back({"a room object from a client that is not the master", b, kReliable});
  b.clear();
  EncodeStreamStart(b);
  EncodeStreamUpdate(b, 100001, {NetValue(Vector3(1, 2, 3))});
  forgeries.push_back({"the stream of another actor's object", b, kUnreliable});

  // Peer 1 owns view 100001.
  Bytes mine;
  EncodeInstantiate(mine, 100001, 1, false, "Player1", {0, 0, 0}, math::Identity(), {});
  Send(1, mine);
  b.clear();
  EncodeDestroy(b, 100001);
  forgeries.push_back({"destroying another actor's object", b, kReliable});
  b.clear();
  EncodeSetRoomFlags(b, 0, 0);
  forgeries.push_back({"closing and hiding the room from a client that is not the master", b, kReliable});

  for (const Case& c : forgeries) {
    wire.got.clear();
    Send(2, c.message, c.channel);
    const ServerMessage* refused = LastOf(2, MsgKind::Refused);
    ASSERT_NE(refused, nullptr) << c.what;
    EXPECT_EQ(static_cast<NetError>(refused->code), NetError::NotAllowed) << c.what;
    EXPECT_TRUE(wire.got[1].empty()) << c.what << " reached peer 1";
    EXPECT_TRUE(wire.got[3].empty()) << c.what << " reached peer 3";
    EXPECT_TRUE(wire.closed.empty()) << c.what;
  }
  EXPECT_TRUE(Logged("tried to close room \"r\"; only its master client may"));
  EXPECT_TRUE(core->Rooms().at(0).open && core->Rooms().at(0).visible);
}

TEST_F(Relay, BadMessagesDropOnlyTheirSender) {
  struct Case {
    const char* what;
    Bytes message;
    const char* cause;
  };
  Bytes truncated;
  EncodeRpc(truncated, Route::All, 0, 0, 100001, "Say", {NetValue("hello")});
  truncated.resize(truncated.size() - 2);
  Bytes oversized;
  EncodeRpc(oversized, Route::All, 0, 0, 100001, "Say", {NetValue(std::string(4000, 'x'))});
  Bytes fromRelay;
  EncodeWelcome(fromRelay, 0, 100);
  const Case cases[] = {
      {"a truncated call", truncated, "malformed Rpc message"},
      {"a message over the size limit", oversized, "over the limit of 2048"},
      {"an unknown kind", Bytes{0xee}, "unknown message kind 238"},
      {"a message only the relay sends", fromRelay, "unknown message kind 64"},
      {"an empty message", Bytes{}, "empty message"},
  };
  for (const Case& c : cases) {
    Room(3);
    wire.closed.clear();
    log.clear();
    Send(2, c.message);
    EXPECT_EQ(wire.closed, std::set<PeerId>{2}) << c.what;
    const ServerMessage* dropped = LastOf(2, MsgKind::Dropped);
    ASSERT_NE(dropped, nullptr) << c.what;
    EXPECT_NE(dropped->text.find(c.cause), std::string::npos) << c.what << ": " << dropped->text;
    bool logged = false;
    for (auto& l : log) logged = logged || l.find(c.cause) != std::string::npos;
    EXPECT_TRUE(logged) << c.what;
    // The others see a player leave and carry on in their room.
    EXPECT_EQ(Kinds(1), std::vector<MsgKind>{MsgKind::PlayerLeft}) << c.what;
    EXPECT_EQ(Kinds(3), std::vector<MsgKind>{MsgKind::PlayerLeft}) << c.what;
    Bytes ping;
    EncodePing(ping, 1.0);
    Send(3, ping);
    EXPECT_EQ(Kinds(3).back(), MsgKind::Pong) << c.what;
    ASSERT_EQ(core->Rooms().size(), 1u);
    EXPECT_EQ(core->Rooms()[0].players, 2) << c.what;
    // Start the next case from scratch.
    for (PeerId p : {1u, 3u}) core->OnDisconnect(p, "");
  }
}

TEST_F(Relay, PasswordIsCheckedHereAndNeverLeaves) {
  const std::string secret = "s3cr3t-pw";
  RoomOptionsMsg o;
  o.password = secret;
  o.passwordFlagKey = "rPsw";
  o.lobbyKeys = {"rPsw", "rGm"};
  o.props = NetTable{{"rGm", NetValue("FFA")}, {"rPsw", NetValue(secret)}};  // a careless lobby
  Connect(1, "owner");
  Connect(2, "lobby");
  Bytes b;
  EncodeSimple(b, MsgKind::JoinLobby);
  Send(2, b);
  b.clear();
  EncodeCreateRoom(b, "locked", o, {});
  Send(1, b);
  core->Tick();

  const ServerMessage* list = LastOf(2, MsgKind::RoomList);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->rooms.size(), 1u);
  EXPECT_TRUE(list->rooms[0].hasPassword);
  EXPECT_EQ(list->rooms[0].props.Get<std::string>("rPsw"), "*");

  Connect(3, "guesser");
  struct Attempt {
    std::string password;
    MsgKind answer;
  };
  for (const Attempt& a :
       {Attempt{"", MsgKind::JoinFailed}, Attempt{"s3cr3t", MsgKind::JoinFailed},
        Attempt{secret + "x", MsgKind::JoinFailed}, Attempt{secret, MsgKind::JoinedRoom}}) {
    wire.got[3].clear();
    b.clear();
    EncodeJoinRoom(b, "locked", a.password, {});
    Send(3, b);
    ASSERT_FALSE(wire.got[3].empty()) << a.password;
    EXPECT_EQ(wire.got[3].back().kind, a.answer) << "password \"" << a.password << "\"";
    if (a.answer == MsgKind::JoinFailed) {
      EXPECT_EQ(static_cast<NetError>(wire.got[3].back().code), NetError::WrongPassword);
    }
  }
  // Random joins never pick a room with a password.
  Connect(4, "random");
  b.clear();
  EncodeJoinRandom(b, {});
  Send(4, b);
  EXPECT_EQ(wire.got[4].back().kind, MsgKind::JoinRandomFailed);
  // The flag key is the relay's.
  b.clear();
  EncodeSetRoomProps(b, NetTable{{"rPsw", NetValue(secret)}});
  Send(3, b);
  EXPECT_EQ(static_cast<NetError>(LastOf(3, MsgKind::Refused)->code), NetError::NotAllowed);

  core->Tick();
  for (auto& [peer, messages] : wire.raw) {
    if (peer == 1) continue;  // the creator typed it
    for (const Bytes& m : messages) {
      std::string text(m.begin(), m.end());
      EXPECT_EQ(text.find(secret), std::string::npos) << "the password reached peer " << peer;
    }
  }
}

TEST_F(Relay, RoomsRespectTheirLimits) {
  RoomOptionsMsg o;
  o.maxPlayers = 2;
  Room(2, o);
  Connect(3, "third");
  Bytes b;
  EncodeJoinRoom(b, "r", "", {});
  Send(3, b);
  EXPECT_EQ(static_cast<NetError>(LastOf(3, MsgKind::JoinFailed)->code), NetError::RoomFull);

  // Closed by a member: no newcomer gets in even after a seat frees up.
  b.clear();
  EncodeSetRoomFlags(b, 0, -1);
  Send(1, b);
  EXPECT_FALSE(LastOf(2, MsgKind::RoomFlagsChanged)->open);
  core->OnDisconnect(2, "");
  b.clear();
  EncodeJoinRoom(b, "r", "", {});
  Send(3, b);
  EXPECT_EQ(static_cast<NetError>(LastOf(3, MsgKind::JoinFailed)->code), NetError::RoomClosed);

  // Changes that would take the room past the properties limit are refused whole.
  NetTable first, second;
  for (int i = 0; i < 40; ++i) first.Set("a" + std::to_string(i), NetValue(i));
  for (int i = 0; i < 30; ++i) second.Set("b" + std::to_string(i), NetValue(i));
  b.clear();
  EncodeSetRoomProps(b, first);
  Send(1, b);
  ASSERT_NE(LastOf(1, MsgKind::RoomPropsChanged), nullptr);
  wire.got.clear();
  b.clear();
  EncodeSetRoomProps(b, second);
  Send(1, b);
  EXPECT_EQ(static_cast<NetError>(LastOf(1, MsgKind::Refused)->code), NetError::LimitReached);
  EXPECT_EQ(LastOf(1, MsgKind::RoomPropsChanged), nullptr);

  // Messages before the greeting drop the connection.
  core->OnConnect(9, "test");
  Send(9, b);
  EXPECT_TRUE(wire.closed.count(9));
}

TEST_F(Relay, KeepsABoundedBufferOfCallsAndObjectsForJoiners) {
  Room(2);  // three entries kept per room
  Bytes object, other, call, destroy;
  EncodeInstantiate(object, 100001, 1, false, "Player1", {0, 0, 0}, math::Identity(), {});
  EncodeInstantiate(other, 100002, 1, false, "Player1", {0, 0, 0}, math::Identity(), {});
  EncodeRpc(call, Route::All, 0, kRpcBuffered, 100001, "Say", {NetValue("kept")});
  EncodeDestroy(destroy, 100001);
  Send(1, object);
  Send(1, call);
  Send(1, call);
  EXPECT_EQ(core->Rooms().at(0).buffered, 3u);
  auto refusal = [&] {
    const ServerMessage* r = LastOf(1, MsgKind::Refused);
    return r ? static_cast<NetError>(r->code) : NetError::None;
  };

  // Past the bound a buffered call still reaches the room, only unbuffered; an object is refused whole.
  wire.got.clear();
  Send(1, call);
  EXPECT_EQ(refusal(), NetError::LimitReached);
  EXPECT_NE(LastOf(2, MsgKind::RpcFrom), nullptr);
  wire.got.clear();
  Send(1, other);
  EXPECT_EQ(refusal(), NetError::LimitReached);
  EXPECT_EQ(LastOf(2, MsgKind::InstantiateFrom), nullptr);
  EXPECT_EQ(core->Rooms().at(0).buffered, 3u);

  // Destroying the object frees its entry and those of the calls on it.
  Send(1, destroy);
  EXPECT_EQ(core->Rooms().at(0).buffered, 0u);
  wire.got.clear();
  Send(1, other);
  EXPECT_NE(LastOf(2, MsgKind::InstantiateFrom), nullptr);
  EXPECT_EQ(core->Rooms().at(0).buffered, 1u);
}

TEST_F(Relay, BuffersAreBoundedInBytesAndJoinersShareOneCopy) {
  RelaySettings s = Settings();
  s.maxBufferedPerRoom = 100000;  // the bytes are the bound here
  s.maxBufferedBytesPerRoom = 16 * 1024;
  s.maxBufferedBytes = 24 * 1024;
  core = Start(s);
  Room(1);
  Connect(5, "other");
  Bytes b;
  EncodeCreateRoom(b, "s", {}, {});
  Send(5, b);
  Bytes call;
  EncodeRpc(call, Route::All, 0, kRpcBuffered, 100001, "Say", {NetValue(std::string(1000, 'x'))});
  auto flood = [&](PeerId p) {
    wire.got.clear();
    for (int i = 0; i < 100; ++i) Send(p, call);
    const ServerMessage* r = LastOf(p, MsgKind::Refused);
    return r && static_cast<NetError>(r->code) == NetError::LimitReached ? r->text
                                                                         : std::string("not refused");
  };
  // One client alone in its room fills the room's budget, the next room the relay's.
  EXPECT_EQ(flood(1), "the room keeps as many bytes of buffered calls and objects as it may");
  EXPECT_LE(core->Rooms().at(0).bufferedBytes, s.maxBufferedBytesPerRoom);
  EXPECT_GT(core->Rooms().at(0).bufferedBytes, s.maxBufferedBytesPerRoom - 2 * call.size());
  EXPECT_EQ(flood(5), "the relay keeps as many bytes of buffered calls and objects as it may");
  EXPECT_LE(core->bufferedBytes(), s.maxBufferedBytes);
  Bytes object;
  EncodeInstantiate(object, 100001, 1, false, "Player1", {0, 0, 0}, math::Identity(),
                    {NetValue(std::string(1000, 'x'))});
  wire.got.clear();
  Send(5, object);
  EXPECT_EQ(static_cast<NetError>(LastOf(5, MsgKind::Refused)->code), NetError::LimitReached);

  // Joiners get the replay in full, every one the same kept bytes rather than a copy of its own.
  for (PeerId p : {2u, 3u}) {
    Connect(p, "late" + std::to_string(p));
    b.clear();
    EncodeJoinRoom(b, "r", "", {});
    Send(p, b);
  }
  size_t kept = core->Rooms().at(0).buffered;
  ASSERT_GT(kept, 10u);
  EXPECT_EQ(wire.shared[2].size(), kept);
  EXPECT_EQ(wire.shared[2], wire.shared[3]);

  // A room that closes gives its bytes back to the relay.
  for (PeerId p : {1u, 2u, 3u}) core->OnDisconnect(p, "");
  EXPECT_EQ(flood(5), "the room keeps as many bytes of buffered calls and objects as it may");
}

TEST_F(Relay, TheRoomListIsBoundedAndAClientThatDoesNotReadGetsOneAtATime) {
  RelaySettings s = Settings();
  s.maxMessageSize = 64 * 1024;
  core = Start(s);
  // Rooms with lobby-visible properties up to the bound; past it a room is refused, at creation or later.
  RoomOptionsMsg o;
  o.lobbyKeys = {"rGm", "rMap"};
  o.props = NetTable{{"rGm", NetValue(std::string(1500, 'g'))}};
  for (PeerId p = 1; p <= 20; ++p) {
    Connect(p, "host");
    Bytes b;
    EncodeCreateRoom(b, "room" + std::to_string(p), o, {});
    Send(p, b);
    ASSERT_NE(LastOf(p, MsgKind::JoinedRoom), nullptr);
  }
  RoomOptionsMsg big = o;
  big.props.Set("rMap", NetValue(std::string(8 * 1024, 'm')));
  Connect(21, "big");
  Bytes b;
  EncodeCreateRoom(b, "big", big, {});
  Send(21, b);
  const ServerMessage* failed = LastOf(21, MsgKind::CreateFailed);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(static_cast<NetError>(failed->code), NetError::LimitReached);
  EXPECT_EQ(failed->text, "lobby-visible properties of more than 2048 bytes");
  b.clear();
  EncodeSetRoomProps(b, NetTable{{"rMap", NetValue(std::string(1000, 'm'))}});
  Send(1, b);
  EXPECT_EQ(static_cast<NetError>(LastOf(1, MsgKind::Refused)->code), NetError::LimitReached);
  EXPECT_EQ(LastOf(2, MsgKind::RoomPropsChanged), nullptr);

  // A client asks for the list 400 times in 8 seconds and reads none of it.
  core->Tick();  // the lobby has heard of the rooms
  Connect(30, "asker");
  wire.notReading.insert(30);
  auto lists = [&] {
    size_t n = 0, bytes = 0;
    for (const Bytes& m : wire.raw[30])
      if (!m.empty() && m[0] == static_cast<uint8_t>(MsgKind::RoomList)) ++n, bytes += m.size();
    return std::pair(n, bytes);
  };
  Bytes ask;
  EncodeSimple(ask, MsgKind::JoinLobby);
  for (int i = 0; i < 400; ++i) {
    Send(30, ask);
    t += 0.02;
    core->Tick();
  }
  auto [count, bytes] = lists();
  EXPECT_EQ(count, 1u);
  EXPECT_LT(bytes, 20 * (2048 + 64));
  // Once it has taken the list, the request still waiting is answered with the list as it is then.
  wire.held.clear();
  t += 1;
  core->Tick();
  EXPECT_EQ(lists().first, 2u);
  // Clients that read are answered at once, at most once a second each.
  Connect(31, "reader");
  Send(31, ask);
  EXPECT_EQ(Kinds(31).back(), MsgKind::RoomList);
  EXPECT_EQ(LastOf(31, MsgKind::RoomList)->rooms.size(), 20u);
}

// Rooms of other relays (as the room directory reads them) are listed beside the relay's own, in the
// lobby of their game version only, with changes and removals sent as updates; a room of this relay
// hides another relay's room of the same name, and only the relay's own listed rooms are published.
TEST_F(Relay, ListsTheRoomsOfOtherRelaysBesideItsOwn) {
  RoomOptionsMsg o;
  o.lobbyKeys = {"rGm"};
  o.props = NetTable{{"rGm", NetValue("FFA")}};
  Connect(1, "host");
  Bytes b;
  EncodeCreateRoom(b, "here", o, {});
  Send(1, b);
  Connect(2, "hidden-owner");
  b.clear();
  o.visible = false;
  EncodeCreateRoom(b, "hidden", o, {});
  Send(2, b);

  auto remote = [](const std::string& version, const std::string& name, int32_t players) {
    DirectoryRoom r;
    r.version = version;
    r.entry.name = name;
    r.entry.players = players;
    r.entry.maxPlayers = 10;
    r.entry.props = NetTable{{"rGm", NetValue("BR")}};
    return r;
  };
  core->SetRemoteRooms({remote("1", "far", 3), remote("2", "other-version", 1), remote("1", "here", 9)});
  Connect(3, "lobby");
  b.clear();
  EncodeSimple(b, MsgKind::JoinLobby);
  Send(3, b);
  core->Tick();
  const ServerMessage* list = LastOf(3, MsgKind::RoomList);
  ASSERT_NE(list, nullptr);
  std::map<std::string, RoomListEntry> seen;
  for (const RoomListEntry& e : list->rooms) EXPECT_TRUE(seen.emplace(e.name, e).second) << e.name;
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen["here"].players, 1);
  EXPECT_EQ(seen["here"].props.Get<std::string>("rGm"), "FFA");
  EXPECT_EQ(seen["far"].players, 3);
  EXPECT_EQ(seen["far"].props.Get<std::string>("rGm"), "BR");

  struct Step {
    const char* what;
    std::vector<DirectoryRoom> rooms;
    std::vector<std::pair<std::string, bool>> update;  // (name, removed); empty: no update sent
  };
  const std::vector<Step> steps = {
      {"nothing changed", {remote("1", "far", 3), remote("2", "other-version", 1)}, {}},
      {"a player joined far", {remote("1", "far", 4)}, {{"far", false}}},
      {"far's relay is gone", {}, {{"far", true}}},
  };
  for (const Step& step : steps) {
    wire.got[3].clear();
    t += 1;
    core->SetRemoteRooms(step.rooms);
    core->Tick();
    std::vector<std::pair<std::string, bool>> update;
    if (const ServerMessage* m = LastOf(3, MsgKind::RoomList))
      for (const RoomListEntry& e : m->rooms) update.emplace_back(e.name, e.removed);
    EXPECT_EQ(update, step.update) << step.what;
  }
  EXPECT_EQ(core->remoteRoomCount(), 0u);

  const std::vector<DirectoryRoom> published = core->ListedRooms();
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0].version, "1");
  EXPECT_EQ(published[0].entry.name, "here");
  EXPECT_EQ(published[0].entry.players, 1);

  // When the local "here" closes, the other relay's "here" it hid is listed in its place.
  core->SetRemoteRooms({remote("1", "here", 9)});
  t += 1;
  core->Tick();
  wire.got[3].clear();
  b.clear();
  EncodeSimple(b, MsgKind::LeaveRoom);
  Send(1, b);
  t += 1;
  core->Tick();
  std::vector<std::pair<bool, int32_t>> here;  // (removed, players) in the order sent
  for (const ServerMessage& m : wire.got[3])
    if (m.kind == MsgKind::RoomList)
      for (const RoomListEntry& e : m.rooms)
        if (e.name == "here") here.emplace_back(e.removed, e.players);
  EXPECT_EQ(here, (std::vector<std::pair<bool, int32_t>>{{true, 0}, {false, 9}}));
}

// Relays sharing one lobby: a client that follows redirects is sent to the relay that holds another
// relay's room it joins (that relay checks the password), to another relay's room a random join takes
// when none here matches, and to a less-loaded relay to create a room; a client from before redirects
// is served as by a relay alone, and a client handed over creates where it was sent.
TEST_F(Relay, SendsClientsThatFollowRedirectsToTheRelayThatHoldsOrShouldHoldTheRoom) {
  RelaySettings s = Settings();
  s.maxClients = 100;
  core = Start(s);
  auto remote = [](const std::string& address, const std::string& name, int32_t players, bool password) {
    DirectoryRoom r;
    r.version = "1";
    r.address = address;
    r.entry.name = name;
    r.entry.players = players;
    r.entry.maxPlayers = 10;
    r.entry.hasPassword = password;
    return r;
  };
  DirectoryRoom closed = remote("c:1", "shut", 1, false);
  closed.entry.open = false;
  core->SetRemoteRooms({remote("b:1", "far", 3, false), remote("c:1", "fuller", 7, false),
                        remote("c:1", "locked", 9, true), remote("b:1", "packed", 10, false), closed});
  core->SetOtherRelays({{"b:1", 50, 100}, {"c:1", 1, 100}});
  // The only room here is full: a random join finds nothing here.
  RoomOptionsMsg one;
  one.maxPlayers = 1;
  Connect(1, "host");
  Bytes b;
  EncodeCreateRoom(b, "full-here", one, {});
  Send(1, b);
  ASSERT_NE(LastOf(1, MsgKind::JoinedRoom), nullptr);

  constexpr int32_t kOld = 0, kFollows = kFeatureFollowsRedirects,
                    kHandedOver = kFollows | kFeatureHandedOver;
  struct Case {
    const char* what;
    int32_t features;
    MsgKind op;
    std::string room, password;
    MsgKind reply;
    std::string address, redirectRoom;  // Redirect
    NetError code;                      // *Failed
  };
  const MsgKind kCreate = MsgKind::CreateRoom, kJoin = MsgKind::JoinRoom, kRandom = MsgKind::JoinRandom;
  // clang-format off
  const std::vector<Case> cases = {
      {"join by name of another relay's room",     kFollows,    kJoin,   "far",    "",      MsgKind::Redirect, "b:1", "far", {}},
      {"the password is left to its relay",         kFollows,    kJoin,   "locked", "guess", MsgKind::Redirect, "c:1", "locked", {}},
      {"no such room anywhere",                     kFollows,    kJoin,   "nowhere", "",     MsgKind::JoinFailed, "", "", NetError::RoomNotFound},
      {"a client from before redirects",            kOld,        kJoin,   "far",    "",      MsgKind::JoinFailed, "", "", NetError::RoomNotFound},
      {"random: fullest open room with a place, no password", kFollows, kRandom, "", "",   MsgKind::Redirect, "c:1", "fuller", {}},
      {"random from before redirects",              kOld,        kRandom, "",       "",      MsgKind::JoinRandomFailed, "", "", NetError::NoMatch},
      {"create goes to the least-loaded relay",     kFollows,    kCreate, "new",    "",      MsgKind::Redirect, "c:1", "new", {}},
      {"create of a handed-over client stays",      kHandedOver, kCreate, "sent",   "",      MsgKind::JoinedRoom, "", "", {}},
      {"create from before redirects stays",        kOld,        kCreate, "old",    "",      MsgKind::JoinedRoom, "", "", {}},
      {"a taken name is refused here",              kFollows,    kCreate, "full-here", "",   MsgKind::CreateFailed, "", "", NetError::RoomExists},
  };
  // clang-format on
  PeerId peer = 10;
  for (const Case& c : cases) {
    ++peer;
    core->OnConnect(peer, "test");
    b.clear();
    EncodeHello(b, "p" + std::to_string(peer), "1", c.features);
    Send(peer, b);
    b.clear();
    if (c.op == kCreate)
      EncodeCreateRoom(b, c.room, {}, {});
    else if (c.op == kJoin)
      EncodeJoinRoom(b, c.room, c.password, {});
    else
      EncodeJoinRandom(b, {});
    Send(peer, b);
    ASSERT_FALSE(wire.got[peer].empty()) << c.what;
    const ServerMessage& reply = wire.got[peer].back();
    EXPECT_EQ(reply.kind, c.reply) << c.what << ": " << MsgKindName(reply.kind) << " " << reply.text;
    if (c.reply == MsgKind::Redirect) {
      EXPECT_EQ(reply.operation, c.op) << c.what;
      EXPECT_EQ(reply.address, c.address) << c.what;
      EXPECT_EQ(reply.name, c.redirectRoom) << c.what;
    } else if (c.reply != MsgKind::JoinedRoom) {
      EXPECT_EQ(static_cast<NetError>(reply.code), c.code) << c.what;
    }
  }
  EXPECT_TRUE(Logged("sent to relay c:1 for a new room \"new\"")) << log.back();

  // A handed-over client's first room operation uses the mark up: its next create may go elsewhere.
  ++peer;
  core->OnConnect(peer, "test");
  b.clear();
  EncodeHello(b, "again", "1", kHandedOver);
  Send(peer, b);
  b.clear();
  EncodeJoinRoom(b, "nowhere", "", {});
  Send(peer, b);
  b.clear();
  EncodeCreateRoom(b, "later", {}, {});
  Send(peer, b);
  EXPECT_EQ(wire.got[peer].back().kind, MsgKind::Redirect);

  // Fuller relays elsewhere: rooms are created here; an open room here wins a random join.
  core->SetOtherRelays({{"b:1", 90, 100}, {"c:1", 95, 100}});
  for (const char* name : {"busy-elsewhere", ""}) {
    ++peer;
    core->OnConnect(peer, "test");
    b.clear();
    EncodeHello(b, "p", "1", kFollows);
    Send(peer, b);
    b.clear();
    if (*name)
      EncodeCreateRoom(b, name, {}, {});
    else
      EncodeJoinRandom(b, {});
    Send(peer, b);
    ASSERT_NE(LastOf(peer, MsgKind::JoinedRoom), nullptr) << name;
    // The random join takes the oldest open room here.
    EXPECT_EQ(LastOf(peer, MsgKind::JoinedRoom)->joined.name, *name ? name : "sent");
  }
}

}  // namespace
}  // namespace vekt::net

namespace vekt::net {
namespace {

// A relay that keeps a lost client's place: peers 1..3 in room "r", each acknowledging its session.
class RelayGrace : public Relay {
 protected:
  void SetUp() override {
    RelaySettings s = Settings();
    s.reconnectGrace = 20;
    s.maxBufferedPerRoom = 100;
    core = Start(s);
    Room(3);
    for (PeerId p : {1u, 2u, 3u}) Ack(p, 0);
  }
  void Ack(PeerId p, int32_t received) {
    Bytes b;
    EncodeAck(b, MsgKind::Ack, received);
    Send(p, b);
  }
  void Rpc(PeerId from, const std::string& method) {
    Bytes b;
    EncodeRpc(b, Route::All, 0, 0, 1, method, {});
    Send(from, b);
  }
  // Peer `peer` greets as `nick` and asks for actor `actor` with `token`, having got `received`.
  void Resume(PeerId peer, const std::string& nick, int32_t actor, const std::string& token,
              int32_t received) {
    Connect(peer, nick);
    Bytes b;
    EncodeResume(b, "r", actor, token, received);
    Send(peer, b);
  }
  std::vector<std::string> Methods(PeerId p) {
    std::vector<std::string> out;
    for (auto& m : wire.got[p])
      if (m.kind == MsgKind::RpcFrom) out.push_back(m.name);
    return out;
  }
  bool Saw(PeerId p, MsgKind kind) { return LastOf(p, kind) != nullptr; }
};

TEST_F(RelayGrace, ALostClientTakesItsActorObjectsAndPropertiesBackAndMissesNothing) {
  // Actor 2 has an object and a property; then its link dies right after a call it never got.
  Bytes b;
  EncodeInstantiate(b, 200001, 1, false, "Player", {0, 0, 0}, math::Identity(), {});
  Send(2, b);
  b.clear();
  EncodeSetPlayerProps(b, 2, NetTable{{"Kills", NetValue(3)}});
  Send(2, b);
  Rpc(1, "Before");
  const int32_t got = wire.sessionMessages[2] - 1;  // "Before" was on its way when the link died
  const int32_t sentByTwo = 2;
  wire.got.clear();
  core->OnDisconnect(2, "connection lost", true);
  EXPECT_EQ(core->heldCount(), 1u);
  // The room goes on: calls and changes meant for actor 2 wait for it.
  Rpc(1, "During");
  b.clear();
  EncodeSetRoomProps(b, NetTable{{"zone", NetValue(4)}});
  Send(3, b);
  t += 15;
  core->Tick();

  Resume(12, "p2", 2, wire.tokens[2], got);
  const std::vector<MsgKind> back = Kinds(12);
  ASSERT_GE(back.size(), 5u);
  EXPECT_EQ(std::vector<MsgKind>(back.begin(), back.begin() + 3),
            (std::vector<MsgKind>{MsgKind::Welcome, MsgKind::Session, MsgKind::Resumed}));
  EXPECT_EQ(LastOf(12, MsgKind::Resumed)->received, sentByTwo) << "the relay had both of its messages";
  EXPECT_EQ(Methods(12), (std::vector<std::string>{"Before", "During"})) << "each missed call once, in order";
  EXPECT_EQ(LastOf(12, MsgKind::RoomPropsChanged)->props.Get<int32_t>("zone"), 4);
  EXPECT_EQ(core->heldCount(), 0u);
  for (PeerId p : {1u, 3u}) {
    EXPECT_FALSE(Saw(p, MsgKind::PlayerLeft)) << "peer " << p;
    EXPECT_FALSE(Saw(p, MsgKind::PlayerEntered)) << "peer " << p;
    EXPECT_FALSE(Saw(p, MsgKind::MasterSwitched)) << "peer " << p;
  }

  // The new connection is actor 2: its calls carry that sender, its object is still its own.
  wire.got.clear();
  Rpc(12, "Back");
  EXPECT_EQ(LastOf(1, MsgKind::RpcFrom)->sender, 2);
  b.clear();
  EncodeDestroy(b, 200001);
  Send(12, b);
  EXPECT_EQ(LastOf(3, MsgKind::DestroyFrom)->viewId, 200001);
  // A newcomer finds actor 2 with its properties.
  Connect(4, "p4");
  b.clear();
  EncodeJoinRoom(b, "r", "", {});
  Send(4, b);
  const ServerMessage* joined = LastOf(4, MsgKind::JoinedRoom);
  ASSERT_NE(joined, nullptr);
  ASSERT_EQ(joined->joined.players.size(), 4u);
  EXPECT_EQ(joined->joined.players[1].actor, 2);
  EXPECT_EQ(joined->joined.players[1].props.Get<int32_t>("Kills"), 3);

  // No token ever reached the log.
  for (auto& [peer, token] : wire.tokens)
    for (auto& line : log) EXPECT_EQ(line.find(token), std::string::npos) << line;
}

TEST_F(RelayGrace, ALostMasterHandsTheRoleOnAndIsNotMasterWhenItComesBack) {
  core->OnDisconnect(1, "connection lost", true);
  EXPECT_EQ(LastOf(2, MsgKind::MasterSwitched)->actor, 2);
  EXPECT_FALSE(Saw(2, MsgKind::PlayerLeft));
  Resume(11, "p1", 1, wire.tokens[1], wire.sessionMessages[1]);
  ASSERT_TRUE(Saw(11, MsgKind::Resumed));
  // What it missed tells it so, and the room keeps its new master.
  EXPECT_EQ(LastOf(11, MsgKind::MasterSwitched)->actor, 2);
  EXPECT_EQ(core->Rooms()[0].master, 2);
  EXPECT_EQ(core->Rooms()[0].players, 3);
}

TEST_F(RelayGrace, NobodyElsesTokenOrActorTakesAHeldPlace) {
  const std::string two = wire.tokens[2], three = wire.tokens[3];
  core->OnDisconnect(2, "connection lost", true);
  struct Case {
    const char* what;
    int32_t actor;
    std::string token;
  };
  const Case cases[] = {
      {"a wrong token", 2, "0123456789abcdef0123456789abcdef"},
      {"an empty token", 2, ""},
      {"its token for another actor", 3, two},
      {"another client's token", 2, three},
  };
  PeerId peer = 20;
  for (const Case& c : cases) {
    Resume(peer, "p2", c.actor, c.token, 0);
    const ServerMessage* failed = LastOf(peer, MsgKind::ResumeFailed);
    ASSERT_NE(failed, nullptr) << c.what;
    EXPECT_EQ(static_cast<NetError>(failed->code), NetError::NotAllowed) << c.what;
    EXPECT_FALSE(Saw(peer, MsgKind::Resumed)) << c.what;
    ++peer;
  }
  EXPECT_EQ(core->heldCount(), 1u);
  EXPECT_FALSE(Saw(1, MsgKind::PlayerLeft));
  EXPECT_EQ(core->Rooms()[0].players, 3);
  // A client that says it got more than was sent cannot be given what it missed: it leaves.
  Resume(30, "p2", 2, two, wire.sessionMessages[2] + 1);
  EXPECT_TRUE(Saw(30, MsgKind::ResumeFailed));
  EXPECT_EQ(LastOf(1, MsgKind::PlayerLeft)->actor, 2);
}

TEST_F(RelayGrace, PastTheGracePeriodTheClientLeavesAsAnyOther) {
  Bytes b;
  EncodeInstantiate(b, 200001, 1, false, "Player", {0, 0, 0}, math::Identity(), {});
  Send(2, b);
  core->OnDisconnect(2, "connection lost", true);
  t += 19.9;
  core->Tick();
  EXPECT_FALSE(Saw(1, MsgKind::PlayerLeft));
  t += 0.2;
  core->Tick();
  EXPECT_EQ(LastOf(1, MsgKind::PlayerLeft)->actor, 2);
  EXPECT_EQ(LastOf(3, MsgKind::PlayerLeft)->actor, 2);
  EXPECT_EQ(core->heldCount(), 0u);
  EXPECT_EQ(core->Rooms()[0].players, 2);
  EXPECT_EQ(core->Rooms()[0].buffered, 0u) << "its object went with it";
  Resume(12, "p2", 2, wire.tokens[2], wire.sessionMessages[2]);
  EXPECT_TRUE(Saw(12, MsgKind::ResumeFailed));
}

TEST_F(RelayGrace, WhoLeavesAtOnce) {
  // A goodbye, and a client that never acknowledged its session (one that does not know sessions),
  // leave as soon as their connection goes.
  core->OnDisconnect(2, "closed by the client", false);
  EXPECT_EQ(LastOf(1, MsgKind::PlayerLeft)->actor, 2);
  Connect(4, "old");
  Bytes b;
  EncodeJoinRoom(b, "r", "", {});
  Send(4, b);
  core->OnDisconnect(4, "connection lost", true);
  EXPECT_EQ(LastOf(1, MsgKind::PlayerLeft)->actor, 4);
  EXPECT_EQ(core->heldCount(), 0u);
}

TEST_F(RelayGrace, AHeldClientThatMissedMoreThanIsKeptLeaves) {
  RelaySettings s = Settings();
  s.reconnectGrace = 20;
  s.maxResumeBytes = 200;
  core = Start(s);
  Room(2);
  for (PeerId p : {1u, 2u}) Ack(p, 0);
  core->OnDisconnect(2, "connection lost", true);
  for (int i = 0; i < 40; ++i) Rpc(1, "Filler" + std::to_string(i));
  core->Tick();
  EXPECT_EQ(LastOf(1, MsgKind::PlayerLeft)->actor, 2);
  EXPECT_TRUE(Logged("before what it missed outgrew what the relay keeps"));
}

}  // namespace
}  // namespace vekt::net
