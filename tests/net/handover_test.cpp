// The client handed over between relays that share one lobby: a join, a random join or a create
// that another relay answers with a Redirect reconnects there and completes, and the game sees only
// the callbacks of what it asked for; a refusal there leaves it in the lobby; a client sent on and on
// gives up after a bounded number of relays, and one sent to a relay it cannot reach comes back.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "support/harness.h"
#include "support/net/harness.h"

namespace vekt {
namespace {

using test::NetRecorder;

// Two in-process relays "a" and "b" on one manual clock, and client Worlds that reach either by
// address (a client starts on "a").
class TwoRelays {
 public:
  TwoRelays() {
    // Relay b started 100 s before relay a: their clocks differ by that much.
    for (const char* name : {"b", "a"}) {
      relays_[name] = std::make_unique<net::InProcessRelay>(net::RelaySettings{.roomListInterval = 0},
                                                            [this] { return now_; });
      now_ += 100;
    }
  }
  net::InProcessRelay& relay(const std::string& address) { return *relays_.at(address); }

  NetworkService& AddClient(const std::string& nick, const std::string& home = "a") {
    worlds_.push_back(test::MakeWorld(nick));
    NetworkSettings s;
    s.transport = [this, home] { return relay(home).CreateTransport(); };
    s.relayAt = [this](const std::string& address) -> std::unique_ptr<net::ClientTransport> {
      if (address == "down") {
        net::InProcessRelay stopped;  // gone before the client connects: its connection fails
        return stopped.CreateTransport();
      }
      auto it = relays_.find(address);
      return it == relays_.end() ? nullptr : it->second->CreateTransport();
    };
    s.clock = [this] { return now_; };
    NetworkService& n = NetworkService::Install(*worlds_.back(), s);
    n.SetNickName(nick);
    return n;
  }

  bool StepUntil(const std::function<bool()>& done, int maxFrames = 300) {
    for (int f = 0; f < maxFrames; ++f) {
      if (done()) return true;
      now_ += test::kDt;
      for (auto& w : worlds_) w->Step(test::kDt);
      for (auto& [name, r] : relays_) r->Pump();
    }
    return done();
  }
  void Step(int frames) {
    StepUntil([] { return false; }, frames);
  }

  // Room `name` opened on relay `address` by a client of its own, and listed by the other relay.
  bool Host(const std::string& address, const std::string& name, const std::string& password = {}) {
    NetworkService& host = AddClient("host-" + name, address);
    if (!host.Connect() || !StepUntil([&] { return host.IsConnected(); })) return false;
    RoomOptions o;
    o.maxPlayers = 8;
    o.password = password;
    host.CreateRoom(name, o);
    if (!StepUntil([&] { return host.InRoom(); })) return false;
    Share();
    return true;
  }
  // What the room directory would do: each relay lists the other's rooms, with the holder's address.
  void Share() {
    for (auto& [address, r] : relays_) {
      std::vector<net::DirectoryRoom> others;
      for (auto& [otherAddress, other] : relays_) {
        if (otherAddress == address) continue;
        for (net::DirectoryRoom d : other->core().ListedRooms()) {
          d.address = otherAddress;
          others.push_back(std::move(d));
        }
      }
      r->core().SetRemoteRooms(std::move(others));
    }
  }

 private:
  double now_ = 500;
  std::map<std::string, std::unique_ptr<net::InProcessRelay>> relays_;
  std::vector<std::unique_ptr<World>> worlds_;
};

// What the game was told, room lists aside (the lobby of the relay a client reaches sends its own).
std::vector<std::string> Told(const NetRecorder& seen) {
  std::vector<std::string> out;
  for (const std::string& e : seen.events)
    if (e.rfind("rooms ", 0) != 0) out.push_back(e);
  return out;
}

NetworkService& InLobby(TwoRelays& relays, const std::string& nick) {
  NetworkService& n = relays.AddClient(nick);
  EXPECT_TRUE(n.Connect());
  EXPECT_TRUE(relays.StepUntil([&] { return n.IsConnected(); }));
  n.JoinLobby();
  EXPECT_TRUE(relays.StepUntil([&] { return n.InLobby(); }));
  return n;
}

TEST(NetHandOver, AJoinOfAnotherRelaysRoomLandsThereAndItsRelayChecksThePassword) {
  TwoRelays relays;
  ASSERT_TRUE(relays.Host("b", "far", "pw"));
  NetworkService& client = InLobby(relays, "ann");
  NetRecorder seen(client);
  client.LocalPlayer().SetCustomProperties(NetTable{{"team", NetValue(2)}});

  client.JoinRoom("far", "guess");
  ASSERT_TRUE(relays.StepUntil([&] { return seen.Saw("join failed WrongPassword"); }));
  EXPECT_EQ(client.State(), ClientState::InLobby);
  EXPECT_TRUE(client.world().log().Has("Handed over to relay b for room \"far\""));
  relays.Step(5);  // quiet: nothing more to tell the game

  client.JoinRoom("far", "pw");  // asked of relay b now, which holds the room
  ASSERT_TRUE(relays.StepUntil([&] { return client.InRoom(); }));
  ASSERT_NE(client.CurrentRoom(), nullptr);
  EXPECT_EQ(Told(seen), (std::vector<std::string>{"join failed WrongPassword", "joined"}));
  EXPECT_EQ(client.CurrentRoom()->Name(), "far");
  EXPECT_EQ(client.CurrentRoom()->PlayerCount(), 2);
  EXPECT_EQ(client.LocalPlayer().CustomProperties().Get<int32_t>("team"), 2);
  EXPECT_NEAR(client.Time(), relays.relay("b").core().Now(), 0.1) << "the clock of the relay it is on";
  EXPECT_EQ(relays.relay("a").core().clientCount(), 0u);
}

TEST(NetHandOver, ARandomJoinAndACreateGoWhereTheOtherRelaySendsThem) {
  TwoRelays relays;
  ASSERT_TRUE(relays.Host("b", "open"));
  NetworkService& joiner = InLobby(relays, "joiner");
  NetRecorder joined(joiner);
  joiner.JoinRandomRoom();
  ASSERT_TRUE(relays.StepUntil([&] { return joiner.InRoom(); }));
  ASSERT_NE(joiner.CurrentRoom(), nullptr);
  EXPECT_EQ(joiner.CurrentRoom()->Name(), "open");
  EXPECT_EQ(Told(joined), (std::vector<std::string>{"joined"}));

  // Relay b is the emptier one: a create on relay a is made there.
  relays.relay("a").core().SetOtherRelays({{"b", 0, 1000}});
  NetworkService& creator = InLobby(relays, "creator");
  NetRecorder created(creator);
  creator.CreateRoom("made", RoomOptions{});
  ASSERT_TRUE(relays.StepUntil([&] { return creator.InRoom(); }));
  EXPECT_EQ(Told(created), (std::vector<std::string>{"created", "joined"}));
  bool onB = false;
  for (const net::RelayRoomStats& r : relays.relay("b").core().Rooms()) onB = onB || r.name == "made";
  EXPECT_TRUE(onB);
  EXPECT_EQ(relays.relay("a").core().roomCount(), 0u);
}

TEST(NetHandOver, AClientSentOnAndOnOrToNowhereGivesUpAndStaysInItsLobby) {
  TwoRelays relays;
  // Each relay believes the other holds "ghost" (lists out of date): the client would go round.
  net::DirectoryRoom ghost;
  ghost.version = "1";
  ghost.entry.name = "ghost";
  ghost.entry.maxPlayers = 4;
  ghost.address = "b";
  relays.relay("a").core().SetRemoteRooms({ghost});
  ghost.address = "a";
  relays.relay("b").core().SetRemoteRooms({ghost});
  NetworkService& client = InLobby(relays, "lost");
  NetRecorder seen(client);
  client.JoinRoom("ghost");
  ASSERT_TRUE(relays.StepUntil([&] { return seen.Saw("join failed Unreachable"); }));
  EXPECT_EQ(client.State(), ClientState::InLobby);
  EXPECT_EQ(seen.Count("disconnected"), 0u);

  ghost.address = "nowhere";
  relays.relay("a").core().SetRemoteRooms({ghost});
  relays.relay("b").core().SetRemoteRooms({ghost});
  client.JoinRandomRoom();
  ASSERT_TRUE(relays.StepUntil([&] { return seen.Saw("random failed Unreachable"); }));
  EXPECT_EQ(client.State(), ClientState::InLobby);

  // A relay listed still but gone: the client comes back to its first relay, the join fails there.
  ghost.address = "down";
  relays.relay("a").core().SetRemoteRooms({ghost});
  const size_t onA = relays.relay("a").core().clientCount();
  client.JoinRoom("ghost");
  ASSERT_TRUE(relays.StepUntil([&] { return seen.Count("join failed Unreachable") == 2; }));
  EXPECT_EQ(client.State(), ClientState::InLobby);
  relays.Step(5);
  EXPECT_TRUE(client.world().log().HasFragment("could not be reached; back to the first relay"));
  EXPECT_EQ(relays.relay("a").core().clientCount(), onA);
  EXPECT_EQ(Told(seen), (std::vector<std::string>{"join failed Unreachable", "random failed Unreachable",
                                                  "join failed Unreachable"}));

  // Back in relay a's lobby: a room opened there now reaches its list.
  ASSERT_TRUE(relays.Host("a", "fresh"));
  ASSERT_TRUE(relays.StepUntil([&] {
    return !seen.roomLists.empty() && std::any_of(seen.roomLists.back().begin(), seen.roomLists.back().end(),
                                                  [](const RoomInfo& r) { return r.name == "fresh"; });
  }));
}

}  // namespace
}  // namespace vekt
