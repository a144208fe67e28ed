// The client service through the multi-client harness: rooms, master client, buffered replay,
// cleanup, queue pause, typed calls, streams, properties, events, time and offline mode.
#include <gtest/gtest.h>

#include "net/inprocess.h"
#include "net/protocol.h"
#include "platform/content.h"
#include "support/harness.h"
#include "support/net/harness.h"

namespace vekt {
namespace {

using test::NetHarness;
using test::NetRecorder;

// What happened in one World, in order.
struct Journal {
  // Kept in the World's statics, so each client of a harness has its own list and the lines of two
  // clients never mix.
  std::vector<std::string> lines;
};

// A networked test object: receives calls and writes (seq, position, flag) to its stream.
struct Probe : Component, NetObservable {
  std::vector<int32_t> counted;
  std::vector<int32_t> seqs;
  Vector3 received{0, 0, 0};
  // True only after a whole update was read. A read that ends early leaves it false, even though
  // the sequence number of that update has already been stored.
  bool gotUpdate = false;
  bool sendBadType = false;
  int32_t seq = 0;
  std::string hit;

  // The NetworkView has to be on the object before the probe wakes, because the calls are
  // registered on it here. That is why the templates add the view first and the test scene lists
  // it first.
  void Awake() override {
    NetworkView* v = GetComponent<NetworkView>();
    v->RegisterRpc("Say", this, &Probe::Say);
    v->RegisterRpc("Count", this, &Probe::Count);
    v->RegisterRpc("Hit", this, &Probe::Hit);
    // Written while the object wakes, so a call that ran on it can only come later in the journal.
    // The late joiner test relies on this to check the order of objects and calls.
    Note("made " + std::to_string(v->viewId()) + (v->IsMine() ? " mine" : ""));
  }
  void OnDestroy() override { Note("gone " + std::to_string(GetComponent<NetworkView>()->viewId())); }
  void Note(std::string line) { world().Statics<Journal>().lines.push_back(std::move(line)); }

  // The message info is filled in by the receiving side and is not one of the sent arguments:
  // callers pass the text alone.
  void Say(const std::string& text, const NetMessageInfo& info) {
    Note("say " + text + " from " + std::to_string(info.sender.ActorNumber()));
  }
  void Count(int32_t n) { counted.push_back(n); }
  // Takes one parameter of each kind the tests send. The last is a player reference, which must
  // arrive as a player that can give its nickname; a plain actor number is refused.
  void Hit(int32_t damage, const std::string& killer, Vector3 direction, bool head, NetPlayer sender) {
    hit = std::to_string(damage) + " " + killer + " " + math::ToString(direction) +
          (head ? " head " : " body ") + sender.NickName();
  }

  void OnSerializeView(NetStream& s, const NetMessageInfo&) override {
    if (s.IsWriting()) {
      // Raised before each write, so the first update carries 1. A gap in what a receiver stores
      // means a lost update, and a smaller number after a larger one would mean a stale update was
      // let through.
      s.SendNext(++seq);
      // The count of values stays the same and only the type of the second one changes, so the
      // reader fails on its type and not on a missing value.
      if (sendBadType)
        s.SendNext(1.5f);
      else
        s.SendNext(transform().position());
      s.SendNext(true);
      return;
    }
    // Cleared before the first read and set after the last one. The reads must follow the order of
    // the writes: number, position, flag.
    gotUpdate = false;
    seqs.push_back(s.ReceiveNext<int32_t>());
    received = s.ReceiveNext<Vector3>();
    s.ReceiveNext<bool>();
    gotUpdate = true;
  }
};

// Lists the probe as observed by hand. The template has to be registered on the harness before the
// first Instantiate of "Probe".
void RegisterProbe(NetHarness& net) {
  net.RegisterTemplate("Probe", [](GameObject& root) {
    auto& view = root.AddComponent<NetworkView>();
    view.AddObserved(&root.AddComponent<Probe>());
  });
}

// Null until the client has made the object, which makes it usable as a wait condition: StepUntil
// polls it until the object has arrived.
Probe* ProbeOf(NetHarness& net, int client, int32_t viewId) {
  NetworkView* v = net.client(client).GetView(viewId);
  return v ? v->GetComponent<Probe>() : nullptr;
}

// A null object gives 0, so a failed Instantiate shows up as a zero id in the caller's check
// instead of a crash.
int32_t ViewIdOf(GameObject* go) {
  return go ? go->GetComponent<NetworkView>()->viewId() : 0;
}

// Two clients in room "r"; client 0 owns a probe that client 1 has made too. Its view id, 0 on failure.
int32_t ProbeSeenByBoth(NetHarness& net) {
  RegisterProbe(net);
  if (!net.ConnectAll() || !net.MeetInRoom("r")) return 0;
  // Made only once both clients are in the room, so client 1 gets the object live and not through
  // the replay for late joiners.
  int32_t a = ViewIdOf(net.client(0).Instantiate("Probe", {0, 0, 0}, math::Identity()));
  return net.StepUntil([&] { return ProbeOf(net, 1, a) != nullptr; }) ? a : 0;
}

// Returns the journal itself and not a copy, so a test can clear it to drop the lines of its
// setup.
std::vector<std::string>& JournalOf(NetHarness& net, int client) {
  return net.world(client).Statics<Journal>().lines;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string s;
  for (auto& l : lines) s += l + "\n";
  return s;
}

TEST(NetClient, MasterIsTheLowestActorAndRoomObjectsFollowIt) {
  NetHarness net(3);
  RegisterProbe(net);
  ASSERT_TRUE(net.ConnectAll());
  ASSERT_TRUE(net.MeetInRoom("arena"));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(net.client(i).MasterClient().ActorNumber(), 1) << i;
    // Actor numbers start at 1 and follow the order of joining, so client i is actor i + 1 in a
    // room that all clients enter in order.
    EXPECT_EQ(net.client(i).LocalPlayer().ActorNumber(), i + 1);
    EXPECT_EQ(net.client(i).IsMasterClient(), i == 0);
  }
  // A room object belongs to the room and not to actor 1, so it must outlive the master that made
  // it. An object from plain Instantiate would go with its owner.
  int32_t bot = ViewIdOf(net.client(0).InstantiateRoomObject("Probe", {1, 0, 1}, math::Identity()));
  ASSERT_NE(bot, 0);
  ASSERT_TRUE(net.StepUntil([&] { return ProbeOf(net, 1, bot) && ProbeOf(net, 2, bot); }));

  // The recorders start after the room is full, so their lists hold only what follows from the
  // departure and can be compared whole.
  NetRecorder seen1(net, 1), seen2(net, 2);
  net.client(0).LeaveRoom();
  ASSERT_TRUE(net.StepUntil([&] { return net.client(1).IsMasterClient(); }));
  // The wait ends as soon as client 1 knows it is master; these steps give client 2 time to hear
  // the same.
  net.Step(2);
  EXPECT_EQ(seen1.events, (std::vector<std::string>{"gone 1", "master 2"}));
  EXPECT_EQ(seen2.events, (std::vector<std::string>{"gone 1", "master 2"}));
  EXPECT_FALSE(net.client(2).IsMasterClient());

  // The room object stays and its new controller's stream is the one the others read.
  ASSERT_NE(ProbeOf(net, 1, bot), nullptr);
  EXPECT_TRUE(net.client(1).GetView(bot)->IsMine());
  EXPECT_FALSE(net.client(2).GetView(bot)->IsMine());
  Probe* remote = ProbeOf(net, 2, bot);
  // Drops the updates that came from the old master, so whatever is in the list afterwards was
  // written by client 1.
  remote->seqs.clear();
  net.Step(10);
  EXPECT_FALSE(remote->seqs.empty());

  // A master that vanishes without a goodbye is replaced too.
  net.RemoveClient(1);
  ASSERT_TRUE(net.StepUntil([&] { return net.client(2).IsMasterClient(); }));
  // Only the last event is compared, since this recorder still holds the events of the first
  // change of master.
  EXPECT_EQ(seen2.events.back(), "master 3");
  EXPECT_NE(ProbeOf(net, 2, bot), nullptr);
}

TEST(NetClient, LateJoinerGetsBufferedCallsAndObjectsBeforeAnythingNewer) {
  NetHarness net(3);
  RegisterProbe(net);
  ASSERT_TRUE(net.ConnectAll());
  // Only client 1 joins client 0 here. Client 2 is connected but stays outside until there is
  // something to replay.
  ASSERT_TRUE(net.MeetInRoom("r", {}, 0, {1}));
  GameObject* a = net.client(0).Instantiate("Probe", {0, 0, 0}, math::Identity(), NetArgs(3, "Team1"));
  ASSERT_NE(a, nullptr);
  int32_t aid = ViewIdOf(a);
  NetworkView* av = a->GetComponent<NetworkView>();
  // Of these two calls only the first may reach client 2 later. The second is missing from the
  // expected journal because it ran before client 2 came in and was not buffered.
  av->RPC("Say", Rpc::AllBuffered(), "first");
  av->RPC("Say", Rpc::All(), "unbuffered");
  ASSERT_TRUE(net.StepUntil([&] { return ProbeOf(net, 1, aid) != nullptr; }));
  // Sent by client 1 on an object that client 0 owns: the replay must name the sender, actor 2,
  // and not the owner of the view.
  net.client(1).GetView(aid)->RPC("Say", Rpc::OthersBuffered(), "second");
  net.Step(1);
  // Made after the calls on the first object, so its replay must come after them as well: objects
  // and calls share one order and are not sent as two separate groups.
  GameObject* r = net.client(0).InstantiateRoomObject("Probe", {0, 0, 0}, math::Identity());
  int32_t rid = ViewIdOf(r);
  r->GetComponent<NetworkView>()->RPC("Say", Rpc::AllBufferedViaServer(), "room");
  net.Step(2);

  net.client(2).JoinRoom("r");
  av->RPC("Say", Rpc::All(), "live");  // sent after the join request, in the same frame
  // Waits for the six expected lines and then steps twice more, so that a call delivered twice or
  // a wrongly buffered one would show up as a seventh line.
  ASSERT_TRUE(net.StepUntil([&] { return JournalOf(net, 2).size() >= 6; }));
  net.Step(2);
  const std::vector<std::string> expected = {
      "made " + std::to_string(aid), "say first from 1", "say second from 2",
      "made " + std::to_string(rid), "say room from 1",  "say live from 1",
  };
  EXPECT_EQ(JournalOf(net, 2), expected) << Joined(JournalOf(net, 2));
  // The data given to Instantiate must reach someone who was not in the room at the time, with the
  // types it was sent with.
  EXPECT_EQ(net.client(2).GetView(aid)->InstantiationData(), NetArgs(3, "Team1"));
  EXPECT_EQ(net.client(2).GetView(aid)->ownerActorNr(), 1);
  EXPECT_TRUE(net.client(2).GetView(rid)->IsRoomView());
}

TEST(NetClient, LeaverTakesItsObjectsAndBufferedCallsAlong) {
  NetHarness net(3);
  RegisterProbe(net);
  ASSERT_TRUE(net.ConnectAll());
  ASSERT_TRUE(net.MeetInRoom("r", {}, 0, {1}));
  int32_t a = ViewIdOf(net.client(0).Instantiate("Probe", {0, 0, 0}, math::Identity()));
  int32_t b = ViewIdOf(net.client(1).Instantiate("Probe", {0, 0, 0}, math::Identity()));
  ASSERT_TRUE(net.StepUntil([&] { return ProbeOf(net, 0, b) && ProbeOf(net, 1, a); }));
  // Three buffered calls cover the cases: the leaver's call on its own object, the leaver's call
  // on somebody else's object, and a call by the player who stays. Only the last may survive.
  net.client(1).GetView(b)->RPC("Say", Rpc::AllBuffered(), "on b");
  net.client(1).GetView(a)->RPC("Say", Rpc::AllBuffered(), "by one on a");
  net.client(0).GetView(a)->RPC("Say", Rpc::AllBuffered(), "on a");
  net.Step(2);
  // Two objects and three calls.
  ASSERT_EQ(net.relay().core().Rooms().at(0).buffered, 5u);

  net.client(1).LeaveRoom();
  ASSERT_TRUE(net.StepUntil([&] { return net.client(0).PlayerList().size() == 1; }));
  net.Step(1);
  EXPECT_EQ(net.client(0).GetView(b), nullptr);
  EXPECT_EQ(net.world(0).FindObjectsOfType<Probe>().size(), 1u);
  // Three of the five entries went: object b, the call on it, and actor 2's call on object a,
  // which goes with its sender even though the object stays.
  EXPECT_EQ(net.relay().core().Rooms().at(0).buffered, 2u);  // object a and the call on it by actor 1

  // A newcomer shows what the relay really replays, where the count alone could hide that the
  // wrong entries were kept.
  ASSERT_TRUE(net.Join(2, "r"));
  net.Step(2);
  EXPECT_EQ(JournalOf(net, 2), (std::vector<std::string>{"made " + std::to_string(a), "say on a from 1"}))
      << Joined(JournalOf(net, 2));
}

TEST(NetClient, SceneViewsAreAddressedByTheirFixedIds) {
  NetHarness net(2);
  ASSERT_TRUE(net.ConnectAll());
  ASSERT_TRUE(net.MeetInRoom("r"));
  // Both objects claim view id 5 on purpose. The first one loaded keeps the id and the second is
  // only logged, so GetView(5) must give Manager's view, the one with the probe.
  const char* scene = R"({"objects": [
      {"name": "Manager", "components": [{"type": "NetworkView", "viewId": 5}, {"type": "Probe"}]},
      {"name": "Copy", "components": [{"type": "NetworkView", "viewId": 5}]}]})";
  for (int i = 0; i < 2; ++i) {
    // The scene names its components by type, so each World has to know "Probe" before the scene
    // is loaded.
    net.world(i).content().Register<Probe>("Probe");
    test::LoadScene(net.world(i), scene);
    EXPECT_TRUE(net.world(i).log().HasFragment("View id 5 of Copy is already used by Manager"));
  }
  NetworkView* master = net.client(0).GetView(5);
  ASSERT_NE(master, nullptr);
  EXPECT_TRUE(master->IsMine());
  EXPECT_FALSE(net.client(1).GetView(5)->IsMine());
  // Nobody instantiated this view, so it has no owning player: the master, actor 1, controls it,
  // and both clients must agree on that without exchanging any message about it.
  EXPECT_EQ(net.client(1).GetView(5)->Controller().ActorNumber(), 1);
  master->RPC("Say", Rpc::All(), "state");
  net.Step(2);
  EXPECT_EQ(JournalOf(net, 1).back(), "say state from 1");
  EXPECT_EQ(JournalOf(net, 0).back(), "say state from 1");
}

TEST(NetClient, PasswordRoomsAskForTheirPasswordAndListOnlyLobbyKeys) {
  NetHarness net(2);
  ASSERT_TRUE(net.ConnectAll());
  RoomOptions options;
  options.password = "letmein";
  options.passwordFlagKey = "rPsw";
  // The "rTr" entry is left out of the lobby keys below, so it must not turn up in the room list,
  // while "rGm" must.
  options.customRoomProperties = NetTable{{"rGm", NetValue("FFA")}, {"rTr", NetValue(600)}};
  options.customRoomPropertiesForLobby = {"rGm", "rPsw"};
  // Added before the lobby is joined, so that no room list can arrive unrecorded.
  NetRecorder lobby(net.client(1));
  net.client(1).JoinLobby();
  ASSERT_TRUE(net.StepUntil([&] { return net.client(1).InLobby(); }));
  net.client(0).CreateRoom("locked", options);
  // An empty list may come first, when the room does not exist yet. The wait therefore looks at
  // the latest list and asks for an entry in it.
  ASSERT_TRUE(net.StepUntil([&] { return !lobby.roomLists.empty() && !lobby.roomLists.back().empty(); }));
  const RoomInfo& info = lobby.roomLists.back().at(0);
  EXPECT_EQ(info.name, "locked");
  EXPECT_TRUE(info.hasPassword);
  // The flag key carries only a "*", which tells a player that a password is needed without
  // telling which one.
  EXPECT_EQ(info.customProperties, (NetTable{{"rGm", NetValue("FFA")}, {"rPsw", NetValue("*")}}));

  // A refused join must leave the client able to try again: the next attempt, with the right
  // password, is made by the same client on the same connection.
  EXPECT_FALSE(net.Join(1, "locked", "wrong"));
  EXPECT_TRUE(lobby.Saw("join failed WrongPassword"));
  EXPECT_TRUE(net.Join(1, "locked", "letmein"));
  EXPECT_EQ(net.client(1).CurrentRoom()->CustomProperties().Get<std::string>("rPsw"), "*");
}

// Creates a room whenever a random join finds none, as the lobby's quick match does.
struct QuickMatch : NetCallbacks {
  NetworkService& net;
  // Registers for as long as the object lives; the destructor takes it off again, so the service
  // is not left with a pointer to a destroyed target. The service must therefore outlive it.
  explicit QuickMatch(NetworkService& n) : net(n) { net.AddCallbackTarget(this); }
  ~QuickMatch() override { net.RemoveCallbackTarget(this); }
  void OnJoinRandomFailed(NetError, const std::string&) override {
    RoomOptions o;
    // Room for three, so the room still has a free place when client 2 looks for one. Its failure
    // further down can then only come from the room being closed.
    o.maxPlayers = 3;
    net.CreateRoom("[PUBLIC] " + net.NickName(), o);
  }
};

TEST(NetClient, RandomJoinCreatesARoomWhenNoneIsOpen) {
  NetHarness net(4);
  ASSERT_TRUE(net.ConnectAll());
  // This target is added before the recorder and creates the room from inside the failure
  // callback. The recorder must still see the failure first and the creation after it.
  QuickMatch quick(net.client(0));
  NetRecorder seen(net.client(0));
  net.client(0).JoinRandomRoom();
  ASSERT_TRUE(net.StepUntil([&] { return net.client(0).InRoom(); }));
  EXPECT_EQ(seen.events, (std::vector<std::string>{"random failed NoMatch", "created", "joined"}));

  net.client(1).JoinRandomRoom();
  ASSERT_TRUE(net.StepUntil([&] { return net.client(1).InRoom(); }));
  EXPECT_EQ(net.client(1).CurrentRoom()->Name(), "[PUBLIC] client0");

  // A room closed to newcomers is not offered.
  net.client(0).CurrentRoom()->SetIsOpen(false);
  net.Step(2);
  EXPECT_FALSE(net.client(1).CurrentRoom()->IsOpen());
  NetRecorder third(net.client(2));
  net.client(2).JoinRandomRoom();
  ASSERT_TRUE(net.StepUntil([&] { return third.Saw("random failed NoMatch"); }));
  // A failed random join puts the client back to Connected, from where it can ask for another
  // room.
  EXPECT_EQ(net.client(2).State(), ClientState::Connected);
}

// Writes room property changes and events into the World's journal, beside the calls.
struct JournalCallbacks : NetCallbacks {
  World& world;
  // Needs the service to be installed in the World already, and must be destroyed before the World
  // goes, since the destructor looks the service up again.
  explicit JournalCallbacks(World& w) : world(w) { NetworkService::Of(w)->AddCallbackTarget(this); }
  ~JournalCallbacks() override { NetworkService::Of(world)->RemoveCallbackTarget(this); }
  void OnRoomPropertiesUpdate(const NetTable& changed) override {
    world.Statics<Journal>().lines.push_back("room " + NetValue(changed).ToString());
  }
  void OnEvent(uint8_t code, const NetTable&, const NetPlayer& sender) override {
    world.Statics<Journal>().lines.push_back("event " + std::to_string(code) + " from " +
                                             std::to_string(sender.ActorNumber()));
  }
};

TEST(NetClient, PausedQueueHoldsEverythingAndDeliversItInOrder) {
  NetHarness net(2);
  int32_t a = ProbeSeenByBoth(net);
  ASSERT_NE(a, 0);
  // Declared after the harness, so it is destroyed first and can still reach the service to remove
  // itself.
  JournalCallbacks journal(net.world(1));
  // Drops the line the probe wrote when it was made, so the journal holds only what comes after
  // the pause.
  JournalOf(net, 1).clear();

  net.client(1).SetMessageQueueRunning(false);
  ProbeOf(net, 1, a)->seqs.clear();
  NetworkView* v = net.client(0).GetView(a);
  // Calls, a property change and an event are interleaved on purpose: a queue for each kind would
  // keep its own order but mix up the kinds against each other.
  v->RPC("Say", Rpc::Others(), "1");
  net.client(0).CurrentRoom()->SetCustomProperties(NetTable{{"rTs1", NetValue(2)}});
  v->RPC("Say", Rpc::Others(), "2");
  net.client(0).RaiseEvent(106, NetTable{{"mt", NetValue(0)}});
  v->RPC("Say", Rpc::Others(), "3");
  // A full second, far longer than a message needs, so an empty journal means that messages are
  // held and not just still on their way.
  net.Step(30);
  EXPECT_TRUE(JournalOf(net, 1).empty()) << Joined(JournalOf(net, 1));
  // The pause holds the state as well as the callback: reading the property directly must not show
  // a value that no callback has announced yet.
  EXPECT_FALSE(net.client(1).CurrentRoom()->CustomProperties().Has("rTs1"));
  EXPECT_TRUE(ProbeOf(net, 1, a)->seqs.empty());  // streams wait too

  net.client(1).SetMessageQueueRunning(true);
  net.Step(1);
  std::vector<std::string> lines = JournalOf(net, 1);
  // Compares the first five lines at most. The min keeps resize from padding a shorter journal
  // with empty strings, which would make a failure harder to read.
  lines.resize(std::min<size_t>(lines.size(), 5));
  EXPECT_EQ(lines, (std::vector<std::string>{"say 1 from 1", "room {rTs1: 2}", "say 2 from 1",
                                             "event 106 from 1", "say 3 from 1"}));
  EXPECT_EQ(net.client(1).CurrentRoom()->CustomProperties().Get<int32_t>("rTs1"), 2);
  EXPECT_FALSE(ProbeOf(net, 1, a)->seqs.empty());
}

TEST(NetClient, CallsWithTheWrongArgumentsAreLoggedAndDropped) {
  NetHarness net(2);
  int32_t a = ProbeSeenByBoth(net);
  ASSERT_NE(a, 0);
  NetworkView* v = net.client(0).GetView(a);
  Probe* remote = ProbeOf(net, 1, a);

  struct Case {
    const char* method;
    NetValues args;
    const char* logged;
  };
  // Types must match exactly, with no conversion: even a byte holding 3 is refused where an int32
  // is expected. The table also covers too many arguments, too few, a wrong player reference and
  // an unknown name.
  const Case cases[] = {
      {"Count", NetArgs("three"), "argument 1 is string, its receiver takes int32; dropped"},
      {"Count", NetArgs(2.5f), "argument 1 is float, its receiver takes int32; dropped"},
      {"Count", NetArgs(uint8_t{3}), "argument 1 is byte, its receiver takes int32; dropped"},
      {"Count", NetArgs(1, 2), "came with 2 arguments, its receiver takes 1 (int32); dropped"},
      {"Count", {}, "came with 0 arguments"},
      {"Hit", NetArgs(25, "Ann", Vector3(0, 0, 1), true, 1),
       "argument 5 is int32, its receiver takes player"},
      {"Nobody", NetArgs(1), "The call \"Nobody\" has no receiver on view"},
  };
  for (const Case& c : cases) {
    // Cleared for each case, because several cases share parts of their text and an old message
    // could satisfy a later check.
    net.world(1).log().Clear();
    // SendRpc takes a ready list of values, so one loop can send every argument list of the table;
    // RPC packs the arguments written at the call.
    v->SendRpc(c.method, Rpc::Others(), c.args);
    net.Step(2);
    EXPECT_TRUE(net.world(1).log().HasFragment(c.logged))
        << c.method << ": " << test::Dump(net.world(1).log());
    // Nothing clears these fields between the cases, so a call that got through in one case also
    // fails the cases after it.
    EXPECT_TRUE(remote->counted.empty()) << c.method;
    EXPECT_TRUE(remote->hit.empty()) << c.method;
  }
  // Calls that match are delivered, player references included.
  v->RPC("Count", Rpc::Others(), 7);
  v->RPC("Hit", Rpc::Others(), 25, "Ann", Vector3(0, 0, 1), true, net.client(0).LocalPlayer());
  net.Step(2);
  EXPECT_EQ(remote->counted, std::vector<int32_t>{7});
  // Only a reference was sent; the nickname at the end shows that client 1 turned it into its own
  // record of the player.
  EXPECT_EQ(remote->hit, "25 Ann (0.00, 0.00, 1.00) head client0");
}

TEST(NetClient, ObservedStreamArrivesInOrderAndStopsAtAnInvalidCast) {
  NetHarness net(2);
  // Observed without being listed: the view finds its object's stream writers when it wakes.
  net.RegisterTemplate("Probe", [](GameObject& root) {
    // No AddObserved here, unlike in RegisterProbe: the updates checked below arrive only if the
    // view finds the probe by itself.
    root.AddComponent<NetworkView>();
    root.AddComponent<Probe>();
  });
  ASSERT_TRUE(net.ConnectAll());
  ASSERT_TRUE(net.MeetInRoom("r"));
  GameObject* mine = net.client(0).Instantiate("Probe", {0, 0, 0}, math::Identity());
  int32_t a = ViewIdOf(mine);
  ASSERT_TRUE(net.StepUntil([&] { return ProbeOf(net, 1, a) != nullptr; }));
  Probe* remote = ProbeOf(net, 1, a);
  remote->seqs.clear();
  for (int f = 0; f < 30; ++f) {  // one second at 30 frames per second
    mine->transform().setPosition({f * 0.5f, 1.25f, -3.0f});
    net.Step(1);
  }
  // Thirty frames at 20 updates a second give about 20; the range leaves room for where the send
  // times fall against the first and last frame.
  ASSERT_GE(remote->seqs.size(), 18u);
  EXPECT_LE(remote->seqs.size(), 21u);  // the default send rate is 20 per second
  // On this clean link every update must arrive, so each number is exactly one above the last. The
  // lossy test further down only asks for growth.
  for (size_t i = 1; i < remote->seqs.size(); ++i) EXPECT_EQ(remote->seqs[i], remote->seqs[i - 1] + 1);
  // The object has stopped at x = 14.5 (29 * 0.5); these steps let an update with the final
  // position come through before it is compared.
  net.Step(3);
  Vector3 sent = mine->transform().position();
  EXPECT_NEAR(remote->received.x, sent.x, 0.002);
  EXPECT_NEAR(remote->received.y, sent.y, 0.002);
  EXPECT_TRUE(remote->gotUpdate);
  EXPECT_FALSE(net.world(1).log().HasFragment("Invalid cast"));

  mine->GetComponent<Probe>()->sendBadType = true;
  // The size before the bad updates: the number is read ahead of the position, so the list must
  // still grow although no update completes any more.
  size_t before = remote->seqs.size();
  net.Step(3);
  EXPECT_GT(remote->seqs.size(), before);  // the value read before the bad one stays
  EXPECT_FALSE(remote->gotUpdate);
  EXPECT_TRUE(net.world(1).log().HasFragment("Invalid cast reading the stream of view " + std::to_string(a) +
                                             " (Probe): value 2 should be 3D vector, but it is float"))
      << test::Dump(net.world(1).log());
}

TEST(NetClient, OverALaggyLossyLinkCallsArriveOnceInOrderAndStreamsOnlyMoveForward) {
  NetHarness::Options o;
  o.relay.roomListInterval = 0;
  o.link = net::LinkConditions::Both({0.1, 0.03, 0.05, 0.05, 0.05}, 3);
  NetHarness net(2, o);
  const int32_t a = ProbeSeenByBoth(net);
  ASSERT_NE(a, 0);
  Probe* remote = ProbeOf(net, 1, a);
  NetworkView* mine = net.client(0).GetView(a);
  remote->seqs.clear();
  std::vector<int32_t> sent;
  // One numbered call per frame. Comparing the received list with the sent one then catches a
  // lost, a repeated and a reordered call at once.
  for (int32_t f = 0; f < 90; ++f) {  // three seconds
    mine->RPC("Count", Rpc::Others(), f);
    sent.push_back(f);
    net.Step(1);
  }
  net.Step(15);  // half a second: more than the latest a message can be
  EXPECT_EQ(remote->counted, sent);
  // Some lost or late, most through, never one older than the last.
  ASSERT_GE(remote->seqs.size(), 30u);
  // How many updates were written between the first and the last one received. From 5 to 60, for
  // example, that is 56: fewer than 56 stored shows that the link really lost some, and more than
  // 28 that most came through.
  const size_t span = static_cast<size_t>(remote->seqs.back() - remote->seqs.front() + 1);
  EXPECT_LT(remote->seqs.size(), span);
  EXPECT_GT(remote->seqs.size(), span / 2);
  // Strictly greater, not one apart: gaps are fine on this link, but a late or doubled update must
  // be dropped, or a remote object would jump back.
  for (size_t i = 1; i < remote->seqs.size(); ++i) ASSERT_GT(remote->seqs[i], remote->seqs[i - 1]);
}

TEST(NetClient, NetworkTimeAgreesAcrossClients) {
  NetHarness net(3);
  ASSERT_TRUE(net.ConnectAll());
  // A second of steps gives each client time to settle its estimate of the relay's clock before
  // the clocks are compared.
  net.Step(30);
  double relayTime = net.relay().core().Now();
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(net.client(i).Time(), net.client(0).Time(), 0.001) << i;
    // Messages wait one frame in the harness, so the estimate is within half a frame of the relay.
    EXPECT_NEAR(net.client(i).Time(), relayTime, net.dt() / 2 + 0.001) << i;
    // In milliseconds: one frame of 1/30 s is about 33.
    EXPECT_NEAR(net.client(i).Ping(), 1000 * net.dt(), 2) << i;
  }
  double t0 = net.client(1).Time();
  net.Step(30);
  // Thirty more steps are one second, and the shared time must run at that rate without a jump
  // from a new estimate.
  EXPECT_NEAR(net.client(1).Time() - t0, 1.0, 0.001);
}

TEST(NetClient, PropertiesReachEveryoneAndEachPlayerWritesOnlyItsOwn) {
  NetHarness net(3);
  ASSERT_TRUE(net.ConnectAll());
  ASSERT_TRUE(net.MeetInRoom("r"));
  NetRecorder seen0(net.client(0)), seen2(net.client(2));
  net.client(0).CurrentRoom()->SetCustomProperties(NetTable{{"rTs1", NetValue(0)}, {"rTs2", NetValue(0)}});
  // Set by client 1 on its own player, so it is accepted; its copy changes at once and the others
  // hear of it through the relay.
  ASSERT_TRUE(net.client(1).LocalPlayer().SetCustomProperties(
      NetTable{{"Kills", NetValue(1)}, {"Team", NetValue("All")}}));
  EXPECT_EQ(net.client(1).LocalPlayer().CustomProperties().Get<int32_t>("Kills"), 1);  // at once, locally
  net.Step(2);
  for (NetRecorder* r : {&seen0, &seen2}) {
    EXPECT_TRUE(r->Saw("room {rTs1: 0, rTs2: 0}"));  // the setter hears it back too
    EXPECT_TRUE(r->Saw("player 2 {Kills: 1, Team: \"All\"}"));
  }
  EXPECT_EQ(net.client(2).PlayerByActor(2).CustomProperties().Get<std::string>("Team"), "All");

  // Another player's properties are not this client's to write.
  EXPECT_FALSE(net.client(0).PlayerByActor(2).SetCustomProperties(NetTable{{"Kills", NetValue(50)}}));
  EXPECT_TRUE(net.world(0).log().HasFragment("Only the local player's properties can be set"));
  net.Step(2);
  // Client 0 is part of this check as well: a refused write must not change its own copy either,
  // or it would disagree with the others.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(net.client(i).PlayerByActor(2).CustomProperties().Get<int32_t>("Kills"), 1);

  // Removing a key with a none value.
  net.client(0).CurrentRoom()->SetCustomProperties(NetTable{{"rTs2", NetValue()}});
  net.Step(2);
  // The key must be gone, not present with an empty value, on a client that did not do the
  // removing.
  EXPECT_FALSE(net.client(2).CurrentRoom()->CustomProperties().Has("rTs2"));
}

TEST(NetClient, EventsReachTheirTargets) {
  NetHarness net(3);
  ASSERT_TRUE(net.ConnectAll());
  ASSERT_TRUE(net.MeetInRoom("r"));
  NetRecorder r0(net.client(0)), r1(net.client(1)), r2(net.client(2));
  NetTable kill{{"killer", NetValue("client0")}, {"killed", NetValue("Bot 3")}, {"gunid", NetValue(22)},
                {"team", NetValue(3)},           {"headshot", NetValue(true)},  {"mt", NetValue(0)}};
  // Without a target an event goes to the others only, so client 0 is missing its own 106 in the
  // lists below. Target All includes the sender, and Player takes an actor number, here 1 for
  // client 0.
  net.client(0).RaiseEvent(106, kill);
  net.client(1).RaiseEvent(105, NetTable{{"text", NetValue("hi")}}, RpcTarget::All);
  net.client(2).RaiseEvent(101, {}, RpcTarget::Player, 1);
  net.Step(2);
  auto codes = [](const NetRecorder& r) {
    std::vector<int> c;
    for (auto& e : r.raised) c.push_back(e.code);
    return c;
  };
  // Each list follows the order of sending across different senders: 106, then 105, then 101, less
  // the ones not meant for that client.
  EXPECT_EQ(codes(r0), (std::vector<int>{105, 101}));
  EXPECT_EQ(codes(r1), (std::vector<int>{106, 105}));
  EXPECT_EQ(codes(r2), (std::vector<int>{106, 105}));
  EXPECT_EQ(r2.raised[0].payload, kill);
  EXPECT_EQ(r2.raised[0].sender, 1);
}

TEST(NetClient, OfflineModeIsALocalRoom) {
  auto w = test::MakeWorld("offline");
  // The service is installed with no transport and no relay, so everything up to being in a room
  // has to come from the client itself.
  NetworkService& net = NetworkService::Install(*w);
  w->RegisterTemplate("Probe", [](GameObject& root) {
    auto& view = root.AddComponent<NetworkView>();
    view.AddObserved(&root.AddComponent<Probe>());
  });
  // Added before offline mode is switched on, so the list starts with "connected": the game gets
  // the same callbacks in the same order as with a relay.
  NetRecorder seen(net);
  net.SetNickName("solo");
  ASSERT_TRUE(net.SetOfflineMode(true));
  ASSERT_TRUE(test::StepUntil(
      *w, [&] { return net.IsConnected(); }, 10));
  net.CreateRoom("local");
  ASSERT_TRUE(test::StepUntil(
      *w, [&] { return net.InRoom(); }, 10));
  EXPECT_TRUE(net.IsMasterClient());
  EXPECT_EQ(seen.events, (std::vector<std::string>{"connected", "created", "joined"}));
  GameObject* a = net.Instantiate("Probe", {0, 0, 0}, math::Identity());
  ASSERT_NE(a, nullptr);
  NetworkView* v = a->GetComponent<NetworkView>();
  EXPECT_TRUE(v->IsMine());
  v->RPC("Say", Rpc::All(), "now");
  v->RPC("Say", Rpc::AllViaServer(), "back");
  // Rpc::All runs on the sender inside the call. The call through the server was already made too,
  // but it waits for a step even offline, so "now" is still the last line here.
  EXPECT_EQ(w->Statics<Journal>().lines.back(), "say now from 1");
  test::Step(*w, 2);
  EXPECT_EQ(w->Statics<Journal>().lines.back(), "say back from 1");
  double t = net.Time();
  test::Step(*w, 30);
  EXPECT_NEAR(net.Time() - t, 1.0, 0.01);
}

TEST(NetClient, LosingTheRelayReachesTheGameWithItsCause) {
  NetHarness net(2);
  int32_t a = ProbeSeenByBoth(net);
  ASSERT_NE(a, 0);
  // Recorders on both sides, since the two clients lose the connection for different reasons and
  // each must be told its own.
  NetRecorder r0(net.client(0)), r1(net.client(1));

  // Client 1 goes first and by its own wish, then the relay shuts down. Client 0 has to hear of
  // both, in that order.
  net.client(1).Disconnect();
  net.relay().core().Shutdown();
  net.Step(2);
  EXPECT_EQ(r0.events, (std::vector<std::string>{"gone 2", "disconnected RelayShutdown"}));
  EXPECT_EQ(r1.events, std::vector<std::string>{"disconnected ClientRequest"});
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(net.client(i).State(), ClientState::Disconnected);
    EXPECT_TRUE(net.world(i).FindObjectsOfType<Probe>().empty()) << i;  // networked objects go with the room
  }
  EXPECT_EQ(net.client(0).LastDisconnectCause(), DisconnectCause::RelayShutdown);
}

// Goes back to the relay as soon as a player leaves: disconnects and connects again from the callback.
struct Reconnector : NetCallbacks {
  NetworkService& net;
  explicit Reconnector(NetworkService& n) : net(n) { net.AddCallbackTarget(this); }
  ~Reconnector() override { net.RemoveCallbackTarget(this); }
  // Runs while the service is still handing out messages of the old connection, so the connection
  // is replaced in the middle of that loop.
  void OnPlayerLeftRoom(const NetPlayer&) override {
    net.Disconnect();
    net.Connect();
  }
};

TEST(NetClient, ACallbackMayConnectAgainWhileTheOldConnectionCloses) {
  NetHarness net(2);
  ASSERT_TRUE(net.ConnectAll());
  ASSERT_TRUE(net.MeetInRoom("r"));
  Reconnector reconnector(net.client(0));
  NetRecorder seen(net.client(0));
  // Client 0 reads that client 1 left and that the relay closed its connection in one frame (the
  // in-process relay still takes new connections after its shutdown).
  net.client(1).LeaveRoom();
  net.Step(1);
  net.relay().core().Shutdown();
  ASSERT_TRUE(net.StepUntil([&] { return net.client(0).State() == ClientState::Connected; }, 30));
  // One disconnection only, with the client's own request as its cause. If the shutdown message of
  // the old connection were still applied after the callback, a second one would follow and the
  // new connection would be dropped.
  EXPECT_EQ(seen.events, (std::vector<std::string>{"gone 2", "disconnected ClientRequest", "connected"}));
}

TEST(NetClient, AReconnectionTakesTheNewRelaysClock) {
  // The relays and the client all read this one variable, so time passes only in step().
  double now = 100;
  net::InProcessRelay first({}, [&] { return now; });
  std::unique_ptr<net::InProcessRelay> second;
  auto w = test::MakeWorld("client");
  NetworkSettings settings;
  // Asked again for each connection, so filling `second` is enough to send the next Connect to the
  // other relay.
  settings.transport = [&] { return second ? second->CreateTransport() : first.CreateTransport(); };
  settings.clock = [&] { return now; };
  NetworkService& client = NetworkService::Install(*w, settings);
  const float dt = 1.0f / 30.0f;
  // Advances the clock, steps the World, then lets the relay work on every pumpEvery-th frame.
  // With 2 the relay answers only on even frames, which lengthens the round trip.
  auto step = [&](int frames, net::InProcessRelay& relay, int pumpEvery) {
    for (int f = 1; f <= frames; ++f) {
      now += dt;
      w->Step(dt);
      if (f % pumpEvery == 0) relay.Pump();
    }
  };
  ASSERT_TRUE(client.Connect());
  // Ten seconds at 30 frames a second.
  step(300, first, 1);
  EXPECT_NEAR(client.Time(), first.core().Now(), 0.05);

  // Ten seconds in, the client moves to a relay that has just started, and that answers more slowly.
  client.Disconnect();
  second = std::make_unique<net::InProcessRelay>(net::RelaySettings{}, [&] { return now; });
  ASSERT_TRUE(client.Connect());
  step(60, *second, 2);
  ASSERT_TRUE(client.IsConnected());
  // The tolerance is twice that of the first check, because replies from a relay pumped on every
  // other frame come later and make the estimate coarser.
  EXPECT_NEAR(client.Time(), second->core().Now(), 0.1);
}

// A connection to the in-process relay that can be made to misbehave: a message the relay never
// wrote arrives with the next poll, and it reports reliable messages it could not queue.
class TamperedTransport : public net::ClientTransport {
 public:
  explicit TamperedTransport(std::unique_ptr<net::ClientTransport> inner) : inner_(std::move(inner)) {}
  bool Connect() override { return inner_->Connect(); }
  void Send(net::Channel c, const uint8_t* data, size_t size) override { inner_->Send(c, data, size); }
  void Flush() override { inner_->Flush(); }
  // Adds the planted messages behind the real ones and then empties the list, so each is delivered
  // exactly once.
  void Poll(std::vector<net::TransportEvent>& out) override {
    inner_->Poll(out);
    for (net::Bytes& bytes : garbage) {
      net::TransportEvent e;
      e.data = std::move(bytes);
      out.push_back(std::move(e));
    }
    garbage.clear();
  }
  void Disconnect() override { inner_->Disconnect(); }
  std::string Describe() const override { return "tampered"; }
  // Gives the test's number in place of the inner transport's, so the count depends on nothing but
  // what the test has set.
  uint64_t reliableUnsent() const override { return unsent; }

  std::vector<net::Bytes> garbage;
  uint64_t unsent = 0;

 private:
  std::unique_ptr<net::ClientTransport> inner_;
};

TEST(NetClient, ReliableDeliveryErrorsAddUpUnreadableAndUnsentMessagesOverEveryConnection) {
  double now = 0;
  net::InProcessRelay relay({}, [&] { return now; });
  auto w = test::MakeWorld("client");
  // Borrowed: the service owns the transport. It points at the newest one, as the factory below
  // sets it anew for each connection, and may be used only while that connection's transport
  // lives.
  TamperedTransport* link = nullptr;
  NetworkSettings settings;
  settings.transport = [&] {
    auto t = std::make_unique<TamperedTransport>(relay.CreateTransport());
    link = t.get();
    return t;
  };
  settings.clock = [&] { return now; };
  NetworkService& client = NetworkService::Install(*w, settings);
  auto step = [&](int frames) {
    for (int f = 0; f < frames; ++f) {
      now += 1.0 / 30;
      w->Step(1.0f / 30.0f);
      relay.Pump();
    }
  };
  ASSERT_TRUE(client.Connect());
  step(10);
  ASSERT_TRUE(client.IsConnected());
  EXPECT_EQ(client.ReliableDeliveryErrors(), 0u);

  // Two messages, each unreadable on its own, so each must add one to the count.
  link->garbage = {
      {0xc1}, {static_cast<uint8_t>(net::MsgKind::RoomPropsChanged), 0x01}};  // no such bytes from a relay
  step(2);
  EXPECT_EQ(client.ReliableDeliveryErrors(), 2u);
  EXPECT_TRUE(client.IsConnected()) << "an unreadable message is dropped, not the connection";
  link->unsent = 3;
  // Two unreadable and three unsent make 5. No step lies between, so the transport's count is read
  // when asked for.
  EXPECT_EQ(client.ReliableDeliveryErrors(), 5u);

  // A new connection starts its own count; the service keeps the old one's.
  client.Disconnect();
  // Checked right after the disconnection: the three unsent messages must not vanish together with
  // the transport that counted them.
  EXPECT_EQ(client.ReliableDeliveryErrors(), 5u);
  ASSERT_TRUE(client.Connect());
  step(10);
  ASSERT_TRUE(client.IsConnected());
  link->unsent = 1;
  // The 5 kept from the first connection plus 1 from the new transport, whose own count started at
  // zero.
  EXPECT_EQ(client.ReliableDeliveryErrors(), 6u);
}

TEST(NetSmoothers, PositionFollowsTheUpdatesAsConfigured) {
  // Passes a position through a writing and a reading stream, as an update from the owner would
  // arrive. The send time matters: the smoother gets its speed estimate from two updates, here 1 m
  // in 0.05 s.
  auto update = [](PositionSmoother& s, Vector3 p, double t) {
    NetStream w(true);
    w.SendNext(p);
    NetStream r(w.TakeValues(), nullptr);
    NetMessageInfo info;
    info.sentServerTime = t;
    s.Serialize({0, 0, 0}, r, info);
  };
  using I = PositionSmoothing::Interpolate;
  using E = PositionSmoothing::Extrapolate;
  struct Case {
    const char* what;
    I interpolate;
    E extrapolate;
    Vector3 current;
    float dt;
    double now;
    Vector3 expected;
  };
  // Updates: (0,0,0) at t=10, then (1,0,0) at t=10.05 (20 m/s along x).
  // clang-format off
  const Case cases[] = {
      {"no interpolation jumps to the last update",  I::Disabled,   E::Disabled,        {0, 0, 0},   0.01f, 10.05, {1, 0, 0}},
      {"fixed speed moves 5 m/s",                    I::FixedSpeed, E::Disabled,        {0, 0, 0},   0.1f,  10.05, {0.5f, 0, 0}},
      {"lerp moves a share of the gap",              I::Lerp,       E::Disabled,        {0, 0, 0},   0.05f, 10.05, {0.5f, 0, 0}},
      {"extrapolation runs ahead at the estimate",   I::Disabled,   E::FromLastUpdates, {1, 0, 0},   0.01f, 10.1,  {2, 0, 0}},
      {"extrapolation stops after its limit",        I::Disabled,   E::FromLastUpdates, {1, 0, 0},   0.01f, 20.0,  {11, 0, 0}},
      {"farther than the teleport distance jumps",   I::FixedSpeed, E::Disabled,        {-50, 0, 0}, 0.01f, 10.05, {1, 0, 0}},
  };
  // clang-format on
  for (const Case& c : cases) {
    PositionSmoothing settings;
    settings.interpolate = c.interpolate;
    settings.extrapolate = c.extrapolate;
    // Caps how far ahead of the last update a position may run. In the case at t = 20 almost ten
    // seconds have passed, but only 0.5 s count: 1 + 20 * 0.5 = 11. At t = 10.1 the 0.05 s are
    // within the limit: 1 + 20 * 0.05 = 2.
    settings.maxExtrapolationTime = 0.5f;
    // In the last case the object is 51 m from its target, far over 3, so it jumps there. The
    // other cases start at most 1 m away and move as their settings say.
    settings.teleportDistance = 3;
    PositionSmoother s(settings);
    // Before the first update there is no target, and the object must stay where it is instead of
    // being drawn to the origin.
    EXPECT_EQ(s.Smooth(c.current, c.dt, c.now, 20), c.current) << c.what << " (before any update)";
    update(s, {0, 0, 0}, 10.0);
    update(s, {1, 0, 0}, 10.05);
    Vector3 got = s.Smooth(c.current, c.dt, c.now, 20);
    EXPECT_NEAR(got.x, c.expected.x, 1e-3) << c.what;
    EXPECT_NEAR(got.y, c.expected.y, 1e-3) << c.what;
  }
  // The estimated-speed catch-up covers a 2.5 m gap within one send interval of the owner's rate:
  // 50 m/s at 20 updates a second, 25 m/s at 10 (the 20 m/s estimate is slower than both).
  for (auto [rate, expected] : {std::pair{20, -1.0f}, std::pair{10, -1.25f}}) {
    // Uses the default settings. The gap from -1.5 to 1 is 2.5 m, so at 20 updates a second 0.01 s
    // covers 50 * 0.01 = 0.5 m and ends at -1; at 10 it covers 0.25 m and ends at -1.25.
    PositionSmoother s;
    update(s, {0, 0, 0}, 10.0);
    update(s, {1, 0, 0}, 10.05);
    EXPECT_NEAR(s.Smooth({-1.5f, 0, 0}, 0.01f, 10.05, rate).x, expected, 1e-3) << rate << " updates a second";
  }
  RotationSmoothing rs;
  // Degrees per second: in the half second smoothed below the object turns 45 of the 90 degrees to
  // its target.
  rs.rotateTowardsSpeed = 90;
  RotationSmoother rot(rs);
  NetStream w(true);
  w.SendNext(math::Euler(0, 90, 0));
  NetStream r(w.TakeValues(), nullptr);
  rot.Serialize(math::Identity(), r, {});
  // Compares the angle between the two rotations and not their components, since a quaternion and
  // its negative are the same rotation.
  EXPECT_NEAR(math::Angle(rot.Smooth(math::Identity(), 0.5f), math::Euler(0, 45, 0)), 0, 0.5);
}

}  // namespace
}  // namespace vekt
