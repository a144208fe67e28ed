// Relays sharing one lobby through the room directory on PostgreSQL: three `vekt relay` processes on
// loopback list each other's rooms, hand clients over to the relay that holds (or should hold) a room,
// a relay killed without a word drops out of the others' lists within its expiry, and a relay whose
// database is unreachable goes on alone.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

#include "net/directory.h"
#include "net/enet_transport.h"
#include "net/raw_client.h"
#include "platform/network.h"
#include "support/harness.h"

namespace vekt {
namespace {

// The cluster's URL, from the file the PostgreSQL fixture wrote.
std::string PgUrl() {
  const char* file = std::getenv("VEKT_PG_URL_FILE");
  if (file == nullptr) return {};
  std::ifstream in(file);
  std::string url;
  std::getline(in, url);
  return url;
}

// A relay learns of another relay's rooms together with that relay's load, never before it: a relay
// that listed a room of a relay it did not yet know would send a new room to a busier relay.
TEST(NetDirectory, AnotherRelaysRoomsArriveWithItsLoad) {
  const std::string url = PgUrl();
  ASSERT_FALSE(url.empty()) << "VEKT_PG_URL_FILE names no cluster";
  auto settings = [&](const std::string& id, int64_t capacity) {
    net::DirectorySettings d;
    d.url = url;
    d.relayId = id + "/news";
    d.address = id + ":1";
    d.capacity = capacity;
    d.heartbeat = 0.05;
    d.expiry = 1;
    return d;
  };
  net::RoomDirectory a(settings("a", 40), {});
  a.Publish(3, {});
  // Each round a fresh relay opens a room at once, so its first heartbeat carries both.
  for (int round = 0; round < 5; ++round) {
    const std::string c = "c" + std::to_string(round);
    net::RoomDirectory other(settings(c, 4000), {});
    net::DirectoryRoom room;
    room.version = "news";
    room.address = c + ":1";
    room.entry.name = "room-" + c;
    room.entry.maxPlayers = 8;
    room.entry.open = true;
    other.Publish(1, {room});
    std::vector<net::RelayLoad> others;
    bool listed = false;
    const double deadline = net::SteadySeconds() + 10;
    while (!listed && net::SteadySeconds() < deadline) {
      net::RoomDirectory::News news = a.TakeNews();
      if (news.others) others = std::move(*news.others);
      if (news.rooms)
        listed = std::ranges::any_of(*news.rooms,
                                     [&](const net::DirectoryRoom& r) { return r.address == c + ":1"; });
      std::this_thread::yield();
    }
    ASSERT_TRUE(listed) << c;
    EXPECT_TRUE(std::ranges::any_of(
        others, [&](const net::RelayLoad& r) { return r.address == c + ":1" && r.capacity == 4000; }))
        << c << " listed before its load was known";
    EXPECT_FALSE(std::ranges::any_of(others, [](const net::RelayLoad& r) { return r.address == "a:1"; }));
  }
}

#ifdef VEKT_PROGRAM
using nettest::RawClient;
using nettest::StartedPort;
using test::ChildProcess;
using Rooms = std::map<std::string, net::RoomListEntry>;

// A client in one relay's lobby keeping the room list as the full list and its updates build it.
class Lobby {
 public:
  explicit Lobby(uint16_t port, std::string version = "1") : client_(port), version_(std::move(version)) {}
  bool Enter(const std::string& nick) {
    if (!client_.Greet(nick, version_)) return false;
    net::Bytes b;
    net::EncodeSimple(b, net::MsgKind::JoinLobby);
    client_.Send(b);
    return true;
  }
  // Reads until `done(rooms)` holds or `seconds` pass.
  bool Until(const std::function<bool(const Rooms&)>& done, double seconds) {
    if (done(rooms_)) return true;
    return client_.ReadUntil(
        [&](const net::TransportEvent&, const net::ServerMessage* m) {
          if (!m || m->kind != net::MsgKind::RoomList) return false;
          for (const net::RoomListEntry& e : m->rooms) {
            if (e.removed)
              rooms_.erase(e.name);
            else
              rooms_[e.name] = e;
          }
          return done(rooms_);
        },
        seconds);
  }
  const Rooms& rooms() const { return rooms_; }

 private:
  RawClient client_;
  std::string version_;
  Rooms rooms_;
};

// Creates `name` (lobby-visible "rGm" = `mode`) through a new client of the relay on `port`.
// The host greets as a client from before redirects, so the room is made on that relay.
std::unique_ptr<RawClient> Host(uint16_t port, const std::string& name, const std::string& mode,
                                int32_t maxPlayers = 8, const std::string& password = {},
                                const std::string& version = "1") {
  auto host = std::make_unique<RawClient>(port);
  if (!host->Greet("host of " + name, version)) return nullptr;
  net::RoomOptionsMsg o;
  o.maxPlayers = maxPlayers;
  o.password = password;
  o.lobbyKeys = {"rGm"};
  o.props = NetTable{{"rGm", NetValue(mode)}, {"secret", NetValue("not for the lobby")}};
  net::Bytes b;
  net::EncodeCreateRoom(b, name, o, {});
  host->Send(b);
  return host->ReadUntilKind(net::MsgKind::JoinedRoom) ? std::move(host) : nullptr;
}

std::string Names(const Rooms& rooms) {
  std::string out;
  for (auto& [name, e] : rooms) out += name + " ";
  return out;
}

// Three `vekt relay --directory` processes on loopback with 0.25 s heartbeats; `extra[i]` are more
// options of relay i.
struct ThreeRelays {
  std::vector<std::unique_ptr<ChildProcess>> relays;
  std::vector<uint16_t> ports;

  // Empty when all three started; else the output of the one that did not.
  std::string Start(const std::string& url, const std::vector<std::vector<std::string>>& extra = {}) {
    for (size_t i = 0; i < 3; ++i) {
      std::vector<std::string> args{VEKT_PROGRAM,  "relay", "--listen",    "127.0.0.1:0",
                                    "--directory", url,     "--heartbeat", "0.25"};
      if (i < extra.size()) args.insert(args.end(), extra[i].begin(), extra[i].end());
      relays.push_back(std::make_unique<ChildProcess>(args));
      const std::string port = StartedPort(*relays.back());
      if (port.empty()) return "relay " + std::to_string(i) + " did not start:\n" + relays.back()->output();
      ports.push_back(static_cast<uint16_t>(std::stoi(port)));
    }
    return {};
  }
  std::string outputs() const {
    std::string all;
    for (size_t i = 0; i < relays.size(); ++i)
      all += "relay " + std::to_string(i) + ":\n" + relays[i]->output();
    return all;
  }
};

constexpr double kHeartbeat = 0.25;
// A relay's rooms outlive its last heartbeat by 4 heartbeats; the others look again at least once a
// heartbeat. The rest is slack for a loaded machine.
constexpr double kGoneBound = 4 * kHeartbeat + kHeartbeat + 3;

TEST(NetDirectory, ThreeRelaysShareOneLobbyAndADeadRelaysRoomsVanish) {
  const std::string url = PgUrl();
  ASSERT_FALSE(url.empty()) << "VEKT_PG_URL_FILE names no cluster";
  ThreeRelays three;
  ASSERT_EQ(three.Start(url), "");
  auto& relays = three.relays;
  const std::vector<uint16_t>& ports = three.ports;
  auto outputs = [&] { return three.outputs(); };

  const char* modes[] = {"FFA", "BR", "TDM"};
  std::vector<std::unique_ptr<RawClient>> hosts;
  for (int i = 0; i < 3; ++i) {
    hosts.push_back(Host(ports[static_cast<size_t>(i)], "room-" + std::to_string(i), modes[i]));
    ASSERT_NE(hosts.back(), nullptr) << outputs();
  }
  std::vector<std::unique_ptr<Lobby>> lobbies;
  for (int i = 0; i < 3; ++i) {
    lobbies.push_back(std::make_unique<Lobby>(ports[static_cast<size_t>(i)]));
    ASSERT_TRUE(lobbies.back()->Enter("lobby " + std::to_string(i)));
    auto all = [](const Rooms& r) { return r.size() == 3; };
    ASSERT_TRUE(lobbies.back()->Until(all, 10))
        << "lobby " << i << ": " << Names(lobbies.back()->rooms()) << "\n"
        << outputs();
    for (int j = 0; j < 3; ++j) {
      const net::RoomListEntry& e = lobbies.back()->rooms().at("room-" + std::to_string(j));
      EXPECT_EQ(e.players, 1);
      EXPECT_EQ(e.maxPlayers, 8);
      EXPECT_EQ(e.props.Get<std::string>("rGm"), modes[j]);
      EXPECT_EQ(e.props.Find("secret"), nullptr);
    }
  }

  // Killed without a word: its entries stay in the database until they expire.
  relays[2]->Signal(SIGKILL);
  relays[2]->Wait(20);
  for (int i = 0; i < 2; ++i) {
    auto gone = [](const Rooms& r) { return !r.contains("room-2"); };
    EXPECT_TRUE(lobbies[static_cast<size_t>(i)]->Until(gone, kGoneBound))
        << "lobby " << i << ": " << Names(lobbies[static_cast<size_t>(i)]->rooms()) << "\n"
        << outputs();
  }

  // The others go on: a room opened now on relay 1 reaches relay 0's lobby, and nothing else left.
  hosts.push_back(Host(ports[1], "room-late", "FFA"));
  ASSERT_NE(hosts.back(), nullptr) << outputs();
  auto late = [](const Rooms& r) { return r.contains("room-late"); };
  EXPECT_TRUE(lobbies[0]->Until(late, 10)) << Names(lobbies[0]->rooms()) << "\n" << outputs();
  EXPECT_EQ(Names(lobbies[0]->rooms()), "room-0 room-1 room-late ");

  for (int i = 0; i < 2; ++i) {
    relays[static_cast<size_t>(i)]->Signal(SIGTERM);
    EXPECT_EQ(ChildProcess::ExitCode(relays[static_cast<size_t>(i)]->Wait(20)), 0) << outputs();
  }
  EXPECT_NE(relays[0]->output().find("Sharing rooms through the room directory"), std::string::npos)
      << outputs();
  // One of the two that go on deletes the dead relay's rows.
  EXPECT_NE(outputs().find("stopped heart-beating"), std::string::npos) << outputs();
}

// The hand-over test's game version: its lobby is apart from the other test's, whose killed relay's
// rooms may still be in the directory for a moment.
constexpr const char* kVersion = "hand-over";

// Game clients over UDP that start on one relay and follow its redirects to the others.
class Players {
 public:
  explicit Players(uint16_t home) : home_(home) {}
  ~Players() {
    for (auto& w : worlds_) NetworkService::Of(*w)->Disconnect();
  }
  NetworkService& Add(const std::string& nick) {
    worlds_.push_back(test::MakeWorld(nick));
    NetworkSettings s;
    const uint16_t home = home_;
    s.transport = [home] { return net::MakeEnetClientTransport("127.0.0.1", home, 5000); };
    s.relayAt = [](const std::string& address) -> std::unique_ptr<net::ClientTransport> {
      const size_t colon = address.rfind(':');
      if (colon == std::string::npos) return nullptr;
      return net::MakeEnetClientTransport(address.substr(0, colon),
                                          static_cast<uint16_t>(std::stoi(address.substr(colon + 1))), 5000);
    };
    s.clock = net::SteadySeconds;
    NetworkService& n = NetworkService::Install(*worlds_.back(), s);
    n.SetNickName(nick);
    n.SetGameVersion(kVersion);
    return n;
  }
  bool StepUntil(const std::function<bool()>& done, double seconds = 10) {
    const double deadline = net::SteadySeconds() + seconds;
    while (!done()) {
      if (net::SteadySeconds() > deadline) return false;
      for (auto& w : worlds_) w->Step(1.0f / 60.0f);
      std::this_thread::yield();
    }
    return true;
  }
  // Connected and in the lobby of the home relay.
  bool Lobby(NetworkService& n) {
    if (!n.Connect() || !StepUntil([&] { return n.IsConnected(); })) return false;
    n.JoinLobby();
    return StepUntil([&] { return n.InLobby(); });
  }
  std::string Room(NetworkService& n) { return n.CurrentRoom() ? n.CurrentRoom()->Name() : "(none)"; }

 private:
  uint16_t home_;
  std::vector<std::unique_ptr<World>> worlds_;
};

struct Failures : NetCallbacks {
  std::vector<NetError> join;
  void OnJoinRoomFailed(NetError code, const std::string&) override { join.push_back(code); }
};

TEST(NetDirectory, ClientsAreHandedOverToTheRelayThatHoldsOrShouldHoldTheRoom) {
  const std::string url = PgUrl();
  ASSERT_FALSE(url.empty()) << "VEKT_PG_URL_FILE names no cluster";
  // Relay C has by far the most room: new rooms go there.
  ThreeRelays three;
  ASSERT_EQ(three.Start(url, {{"--max-clients", "40"}, {"--max-clients", "40"}, {"--max-clients", "4000"}}),
            "");
  auto& relays = three.relays;
  const std::vector<uint16_t>& ports = three.ports;
  auto outputs = [&] { return three.outputs(); };
  // A's only room is full; B's is open; C's has a password.
  std::vector<std::unique_ptr<RawClient>> hosts;
  hosts.push_back(Host(ports[0], "full-a", "FFA", 1, "", kVersion));
  hosts.push_back(Host(ports[1], "open-b", "BR", 8, "", kVersion));
  hosts.push_back(Host(ports[2], "locked-c", "TDM", 8, "pw", kVersion));
  for (auto& h : hosts) ASSERT_NE(h, nullptr) << outputs();
  Lobby lobby(ports[0], kVersion);
  ASSERT_TRUE(lobby.Enter("watcher"));
  ASSERT_TRUE(lobby.Until([](const Rooms& r) { return r.size() == 3; }, 10)) << Names(lobby.rooms()) << "\n"
                                                                             << outputs();

  Players players(ports[0]);
  NetworkService& picker = players.Add("picker");
  NetworkService& named = players.Add("named");
  NetworkService& guesser = players.Add("guesser");
  NetworkService& creator = players.Add("creator");
  Failures guesses;
  guesser.AddCallbackTarget(&guesses);
  for (NetworkService* n : {&picker, &named, &guesser, &creator}) ASSERT_TRUE(players.Lobby(*n)) << outputs();

  picker.JoinRandomRoom();
  ASSERT_TRUE(players.StepUntil([&] { return picker.InRoom(); })) << outputs();
  EXPECT_EQ(players.Room(picker), "open-b");

  named.JoinRoom("locked-c", "pw");
  ASSERT_TRUE(players.StepUntil([&] { return named.InRoom(); })) << outputs();
  EXPECT_EQ(players.Room(named), "locked-c");
  EXPECT_EQ(named.CurrentRoom()->PlayerCount(), 2);

  guesser.JoinRoom("locked-c", "guess");
  ASSERT_TRUE(players.StepUntil([&] { return !guesses.join.empty(); })) << outputs();
  EXPECT_EQ(guesses.join, std::vector<NetError>{NetError::WrongPassword});
  EXPECT_TRUE(guesser.InLobby());
  // The refusal can reach the client before the relay's log line reaches this test through its pipe.
  EXPECT_TRUE(relays[2]->WaitFor(
      [](const std::string& out) {
        return out.find("\"guesser\") gave a wrong password for room \"locked-c\"") != std::string::npos;
      },
      5))
      << outputs();

  creator.CreateRoom("made", RoomOptions{});
  ASSERT_TRUE(players.StepUntil([&] { return creator.InRoom(); })) << outputs();
  EXPECT_TRUE(relays[2]->WaitFor(
      [](const std::string& out) {
        return out.find("\"creator\") created room \"made\"") != std::string::npos;
      },
      5))
      << outputs();
  ASSERT_TRUE(lobby.Until([](const Rooms& r) { return r.contains("made"); }, 10)) << Names(lobby.rooms());

  // C dies: its rooms leave A's list, and the room on B goes on.
  relays[2]->Signal(SIGKILL);
  relays[2]->Wait(20);
  EXPECT_TRUE(
      lobby.Until([](const Rooms& r) { return !r.contains("made") && !r.contains("locked-c"); }, kGoneBound))
      << Names(lobby.rooms()) << "\n"
      << outputs();
  EXPECT_EQ(Names(lobby.rooms()), "full-a open-b ");
  EXPECT_TRUE(picker.InRoom());
  EXPECT_EQ(players.Room(picker), "open-b");
  guesser.RemoveCallbackTarget(&guesses);
  for (int i = 0; i < 2; ++i) {
    relays[static_cast<size_t>(i)]->Signal(SIGTERM);
    EXPECT_EQ(ChildProcess::ExitCode(relays[static_cast<size_t>(i)]->Wait(20)), 0) << outputs();
  }
}

// A database that cannot be reached is logged once, and the relay serves its own lobby meanwhile.
TEST(NetDirectoryOutage, ARelayWhoseDirectoryIsUnreachableGoesOnAlone) {
  ChildProcess relay({VEKT_PROGRAM, "relay", "--listen", "127.0.0.1:0", "--directory",
                      "postgresql://vekt@127.0.0.1:1/postgres", "--heartbeat", "0.25"});
  const std::string port = StartedPort(relay);
  ASSERT_FALSE(port.empty()) << relay.output();
  const auto p = static_cast<uint16_t>(std::stoi(port));
  auto host = Host(p, "alone", "FFA");
  ASSERT_NE(host, nullptr) << relay.output();
  Lobby lobby(p);
  ASSERT_TRUE(lobby.Enter("lobby"));
  EXPECT_TRUE(lobby.Until([](const Rooms& r) { return r.contains("alone"); }, 10)) << relay.output();
  EXPECT_TRUE(relay.WaitFor(
      [](const std::string& out) { return out.find("Room directory unreachable") != std::string::npos; }, 10))
      << relay.output();
  relay.Signal(SIGTERM);
  EXPECT_EQ(ChildProcess::ExitCode(relay.Wait(20)), 0) << relay.output();
  const std::string out = relay.output();
  const size_t first = out.find("Room directory unreachable");
  EXPECT_EQ(out.find("Room directory unreachable", first + 1), std::string::npos) << "logged once\n" << out;
}
#endif

}  // namespace
}  // namespace vekt
