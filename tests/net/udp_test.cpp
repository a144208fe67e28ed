// The same three-client scenario over the in-process transport and over ENet on 127.0.0.1, and the
// relay program with three client processes meeting through it over UDP.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "net/enet_transport.h"
#include "net/raw_client.h"
#include "support/child_process.h"
#include "support/harness.h"
#include "support/net/harness.h"

namespace vekt {
namespace {

// Statics<Journal>() gives each World its own copy, so the journals of three clients in one
// process stay apart and can be compared one by one.
struct Journal {
  std::vector<std::string> lines;
};

// The creation line is written in Awake, before this copy can run a call, so a correct journal
// starts with "made by N". "Say" is registered there too, and the owner's number has to be known
// to the view by then.
struct Greeter : Component {
  void Awake() override {
    NetworkView* v = GetComponent<NetworkView>();
    v->RegisterRpc("Say", this, &Greeter::Say);
    world().Statics<Journal>().lines.push_back("made by " + std::to_string(v->ownerActorNr()));
  }
  void Say(const std::string& text, const NetMessageInfo& info) {
    world().Statics<Journal>().lines.push_back(text + " from " + std::to_string(info.sender.ActorNumber()));
  }
};

// The view has to be on the object by the time Greeter's Awake runs, because Awake looks it up and
// uses it straight away.
void BuildGreeter(GameObject& root) {
  root.AddComponent<NetworkView>();
  root.AddComponent<Greeter>();
}

// What the scenario needs from a set of clients, whatever carries their messages.
class Clients {
 public:
  virtual ~Clients() = default;
  virtual NetworkService& client(int i) = 0;
  virtual World& world(int i) = 0;
  // Steps the clients until `done` holds and returns whether it did. Each implementation sets its
  // own limit, a number of steps or a span of real time, so a scenario that hangs fails instead of
  // blocking the run.
  virtual bool StepUntil(const std::function<bool()>& done) = 0;
};

// Two clients meet; the first makes an object and greets with a buffered call, the second answers;
// a third joins late and must get the object and both calls, in order, before a newer one.
void ThreeClientsMeet(Clients& c) {
  ASSERT_TRUE(c.client(0).Connect());
  ASSERT_TRUE(c.client(1).Connect());
  ASSERT_TRUE(c.StepUntil([&] { return c.client(0).IsConnected() && c.client(1).IsConnected(); }));
  RoomOptions options;
  options.maxPlayers = 3;
  options.customRoomProperties = NetTable{{"rGm", NetValue("FFA")}};
  c.client(0).CreateRoom("trio", options);
  ASSERT_TRUE(c.StepUntil([&] { return c.client(0).InRoom(); }));
  c.client(1).JoinRoom("trio");
  // The two sides learn of the join separately, so both are awaited: the joiner that it is in, and
  // the creator that its list holds two players.
  ASSERT_TRUE(c.StepUntil([&] { return c.client(1).InRoom() && c.client(0).PlayerList().size() == 2; }));

  // "Ann" is the instantiation data; the late joiner must find it on its own copy of the object.
  GameObject* object = c.client(0).Instantiate("Greeter", {1, 2, 3}, math::Identity(), NetArgs("Ann"));
  ASSERT_NE(object, nullptr);
  // The id is the same on every client, which is how the others find their copy through GetView.
  int32_t id = object->GetComponent<NetworkView>()->viewId();
  object->GetComponent<NetworkView>()->RPC("Say", Rpc::AllBuffered(), "hello");
  // The second client can only call on a view it has, so its answer waits until the object has
  // reached it.
  ASSERT_TRUE(c.StepUntil([&] { return c.client(1).GetView(id) != nullptr; }));
  c.client(1).GetView(id)->RPC("Say", Rpc::AllBufferedViaServer(), "hi");
  // Three lines in the first client's journal: "made by 1", its own "hello" and the answer "hi".
  // Once they are there, everything the third client should catch up on was sent before it joins.
  ASSERT_TRUE(c.StepUntil([&] { return c.world(0).Statics<Journal>().lines.size() == 3; }));

  ASSERT_TRUE(c.client(2).Connect());
  ASSERT_TRUE(c.StepUntil([&] { return c.client(2).IsConnected(); }));
  c.client(2).JoinRoom("trio");
  ASSERT_TRUE(c.StepUntil([&] { return c.client(2).InRoom(); }));
  // Sent only when the third client is in the room, so this call reaches it live, behind the ones
  // it has to catch up on.
  c.client(0).GetView(id)->RPC("Say", Rpc::Others(), "after");
  // At least 4, not exactly 4: a repeated line ends the wait as well, and the comparison below
  // then shows the whole journal.
  ASSERT_TRUE(c.StepUntil([&] { return c.world(2).Statics<Journal>().lines.size() >= 4; }));

  EXPECT_EQ(c.world(2).Statics<Journal>().lines,
            (std::vector<std::string>{"made by 1", "hello from 1", "hi from 2", "after from 1"}));
  EXPECT_EQ(c.client(2).GetView(id)->InstantiationData(), NetArgs("Ann"));
  EXPECT_EQ(c.client(2).CurrentRoom()->CustomProperties().Get<std::string>("rGm"), "FFA");
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(c.StepUntil([&] { return c.client(i).PlayerList().size() == 3; })) << i;
    // Actor 1 made the room and stays master on every client, however many join after it.
    EXPECT_EQ(c.client(i).MasterClient().ActorNumber(), 1) << i;
  }
  // A fourth does not fit.
  EXPECT_EQ(c.client(2).CurrentRoom()->MaxPlayers(), 3);
}

// A relay behind ENet on 127.0.0.1, serviced on its own thread; keeps its log lines and the most it
// ever had queued for its clients.
class RelayThread {
 public:
  explicit RelayThread(net::EnetServerOptions options = {}, net::RelaySettings settings = {}) {
    options.host = "127.0.0.1";
    // Port 0 lets the system pick a free port, so tests running side by side do not collide. The
    // real number is read back once Start has bound it.
    options.port = 0;
    server_ = std::make_unique<net::EnetRelayServer>(settings, options, net::SteadySeconds,
                                                     [this](net::RelayLogLevel, const std::string& line) {
                                                       // Lines are added on the service thread while the
                                                       // test thread searches them in Logged, so both take
                                                       // the lock.
                                                       std::lock_guard lock(mu_);
                                                       lines_.push_back(line);
                                                     });
    std::string error;
    // An ASSERT cannot be used here, since it returns a value-less `return` that a constructor
    // does not allow in gtest.
    EXPECT_TRUE(server_->Start(error)) << error;
    // Read before the thread starts and never changed afterwards, so port() needs no lock.
    port_ = server_->port();
    // From here until the join only this thread calls into the server: it services it, reads its
    // queue size and finally stops it.
    thread_ = std::thread([this] {
      while (!stop_) {
        server_->Service(2);
        // Load and store are two separate steps, which is enough because this thread is the only
        // writer; the atomic is for the test thread that reads the value.
        maxQueued_ = std::max(maxQueued_.load(), server_->queuedBytes());
      }
      server_->Stop();
    });
  }
  // The flag has to be set before the join, or the loop would never end. Stop() runs on the
  // service thread before the join returns, so lines logged while stopping still find the lock and
  // the list alive.
  ~RelayThread() {
    stop_ = true;
    thread_.join();
  }
  uint16_t port() const { return port_; }
  size_t maxQueued() const { return maxQueued_; }
  // Gives the first line that contains `text`, or an empty string if there is none, which callers
  // use as "not logged yet". It returns a copy because the list may grow and move its strings once
  // the lock is released.
  std::string Logged(const std::string& text) const {
    std::lock_guard lock(mu_);
    for (const std::string& l : lines_)
      if (l.find(text) != std::string::npos) return l;
    return {};
  }

 private:
  std::unique_ptr<net::EnetRelayServer> server_;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> maxQueued_{0};
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

using nettest::RawClient;

class InProcessClients : public Clients {
 public:
  InProcessClients() : net_(3) { net_.RegisterTemplate("Greeter", BuildGreeter); }
  NetworkService& client(int i) override { return net_.client(i); }
  World& world(int i) override { return net_.world(i); }
  bool StepUntil(const std::function<bool()>& done) override { return net_.StepUntil(done, 600); }

 private:
  test::NetHarness net_;
};

// A relay on its own thread behind ENet, and client Worlds on this one with real time.
class UdpClients : public Clients {
 public:
  // relay_ is declared before worlds_, so it is already listening when its port is read here and
  // is destroyed only after the clients are gone.
  UdpClients() {
    uint16_t port = relay_.port();
    for (int i = 0; i < 3; ++i) {
      worlds_.push_back(test::MakeWorld("udp" + std::to_string(i)));
      NetworkSettings s;
      // The port is captured by value because the transport may be made after this constructor has
      // returned.
      s.transport = [port] { return net::MakeEnetClientTransport("127.0.0.1", port, 5000); };
      // Real datagrams take real time, so the clients use the same steady clock as the relay
      // instead of a stepped one.
      s.clock = net::SteadySeconds;
      NetworkService& n = NetworkService::Install(*worlds_.back(), s);
      n.SetNickName("udp" + std::to_string(i));
      worlds_.back()->RegisterTemplate("Greeter", BuildGreeter);
    }
  }
  // All clients disconnect before the first World is destroyed, and the relay is still being
  // serviced while they do.
  ~UdpClients() override {
    for (auto& w : worlds_) NetworkService::Of(*w)->Disconnect();
    worlds_.clear();
  }
  NetworkService& client(int i) override { return *NetworkService::Of(*worlds_.at(static_cast<size_t>(i))); }
  World& world(int i) override { return *worlds_.at(static_cast<size_t>(i)); }
  // The limit is 10 s of real time, not a number of steps. Passes are not paced: each advances
  // every World by 1/60 s however quickly it runs, and the yield gives the relay thread its turn.
  // The last check counts a condition that the final pass fulfilled just as time ran out.
  bool StepUntil(const std::function<bool()>& done) override {
    const double deadline = net::SteadySeconds() + 10;
    while (net::SteadySeconds() < deadline) {
      if (done()) return true;
      for (auto& w : worlds_) w->Step(1.0f / 60.0f);
      std::this_thread::yield();
    }
    return done();
  }

 private:
  RelayThread relay_;
  std::vector<std::unique_ptr<World>> worlds_;
};

TEST(NetTransports, ThreeClientsMeetInProcess) {
  InProcessClients clients;
  ThreeClientsMeet(clients);
}

TEST(NetTransports, ThreeClientsMeetOverUdp) {
  UdpClients clients;
  ThreeClientsMeet(clients);
}

TEST(NetTransports, AClientThatStopsReadingIsDroppedWithItsCauseAndTheRoomGoesOn) {
  net::EnetServerOptions options;
  options.maxQueuedPerClient = 256 * 1024;  // the grace as shipped: a busy machine does not drop the reader
  RelayThread relay(options);
  RawClient sender(relay.port()), reader(relay.port()), stalled(relay.port());
  ASSERT_TRUE(sender.Enter("sender", true));
  ASSERT_TRUE(reader.Enter("reader", false));
  ASSERT_TRUE(stalled.Enter("stalled", false));  // and never reads again

  // Each call carries 8000 characters and four go out per pass, about 32,000 bytes. A client that
  // takes nothing passes 262,144 bytes of queue in the ninth pass.
  net::Bytes call;
  net::EncodeRpc(call, net::Route::Others, 0, 0, 100001, "Say", {NetValue(std::string(8000, 'x'))});
  int received = 0;
  bool stalledLeft = false;
  // Used both in the flood and after it, so it keeps its findings outside: the calls received, and
  // whether the leave was seen. Actor 3 is the stalled client, the third to enter. `m` is null for
  // events that carry no message.
  auto count = [&](const net::TransportEvent&, const net::ServerMessage* m) {
    received += m && m->kind == net::MsgKind::RpcFrom;
    stalledLeft = stalledLeft || (m && m->kind == net::MsgKind::PlayerLeft && m->actor == 3);
    return stalledLeft;
  };
  const double deadline = net::SteadySeconds() + 15;
  std::string dropped;
  while (dropped.empty() && net::SteadySeconds() < deadline) {
    for (int i = 0; i < 4; ++i) sender.Send(call);
    sender.ReadUntil([](auto&, auto) { return true; }, 0);
    reader.ReadUntil(count, 0);
    // The closing quote and bracket are part of the search, so only a line about the client named
    // "stalled" matches.
    dropped = relay.Logged("\"stalled\") dropped: not reading");
  }
  ASSERT_FALSE(dropped.empty()) << "the stalled client was not dropped for not reading";
  EXPECT_NE(dropped.find("over the limit of 262144"), std::string::npos) << dropped;
  // Checks the relay's whole queue, not one client's: it may reach 2,097,152 bytes, eight times
  // the limit for a single client.
  EXPECT_LE(relay.maxQueued(), 2 * 4 * options.maxQueuedPerClient);

  // The others carry on: the reader hears of the leave and still gets what the sender sends.
  ASSERT_TRUE(stalledLeft || reader.ReadUntil(count)) << relay.Logged("\"reader\") dropped");
  EXPECT_EQ(relay.Logged("\"reader\") dropped"), "");
  EXPECT_GT(received, 0);
  net::Bytes hello;
  net::EncodeRpc(hello, net::Route::Others, 0, 0, 100001, "Say", {NetValue("still here")});
  sender.Send(hello);
  bool heard = false;
  // Padded calls may still be on their way ahead of this one, so the reader goes on until the text
  // matches. Both clients are read without waiting, in turn: blocking on the reader alone would
  // hold up what the sender has yet to send.
  for (const double until = net::SteadySeconds() + 10; !heard && net::SteadySeconds() < until;) {
    sender.ReadUntil([](auto&, auto) { return true; }, 0);  // what it sent before still leaves
    heard = reader.ReadUntil(
        [](const net::TransportEvent&, const net::ServerMessage* m) {
          return m && m->kind == net::MsgKind::RpcFrom && m->values == NetValues{NetValue("still here")};
        },
        0);
  }
  EXPECT_TRUE(heard);
}

// A client that vanishes without a goodbye is noticed lost at the peer timeout and keeps its place; a
// new connection with its session's token takes the actor back and gets what it missed, and the client
// that stayed never hears of a leave.
TEST(NetTransports, AClientThatVanishedTakesItsActorBackOverUdp) {
  net::EnetServerOptions options;
  // A short timeout makes the relay notice the loss well within the 10 s wait below, while the
  // grace of 20 keeps the place until the new connection asks for it.
  options.peerTimeout = 1;
  net::RelaySettings settings;
  settings.reconnectGrace = 20;
  RelayThread relay(options, settings);
  RawClient stays(relay.port());
  ASSERT_TRUE(stays.Enter("stays", true));
  bool left = false;
  // Never returns true, so a read with it lasts its full time and only notes whether a leave came
  // by.
  auto watch = [&](const net::TransportEvent&, const net::ServerMessage* m) {
    left = left || (m && m->kind == net::MsgKind::PlayerLeft);
    return false;
  };

  // Greets, keeps its token, acknowledges, joins; counts what carries its session.
  auto greet = [](RawClient& c, std::string& token) {
    return c.Greet("vanishes") && c.ReadUntil([&](const net::TransportEvent&, const net::ServerMessage* m) {
      if (m && m->kind == net::MsgKind::Session) token = m->text;
      return !token.empty();
    });
  };
  RawClient vanishes(relay.port());
  std::string token;
  ASSERT_TRUE(greet(vanishes, token));
  net::Bytes b;
  net::EncodeAck(b, net::MsgKind::Ack, 0);
  vanishes.Send(b);
  b.clear();
  net::EncodeJoinRoom(b, "r", "", {});
  vanishes.Send(b);
  int32_t got = 0;
  ASSERT_TRUE(vanishes.ReadUntil([&](const net::TransportEvent& e, const net::ServerMessage* m) {
    // Counts the reliable messages that belong to the session, including the one that ends this
    // read if it is of such a kind. The resume below sends this count to say how far the client
    // had got; a wrong one would repeat messages or skip some.
    got += m && e.channel == net::kReliable && net::CarriesSession(m->kind);
    return m && m->kind == net::MsgKind::JoinedRoom;
  }));
  vanishes.transport().Abandon();

  const double deadline = net::SteadySeconds() + 10;
  // The client that stays is read in short slices, which keeps its connection served, looks out
  // for a leave and returns to the log often.
  while (relay.Logged("lost its connection").empty() && net::SteadySeconds() < deadline)
    stays.ReadUntil(watch, 0.05);
  ASSERT_FALSE(relay.Logged("\"vanishes\") lost its connection").empty());
  b.clear();
  net::EncodeRpc(b, net::Route::Others, 0, 0, 100001, "Say", {NetValue("while away")});
  // Sent while the actor is away, so it can reach it only if the relay keeps it for the place.
  stays.Send(b);

  RawClient back(relay.port());
  std::string fresh;
  ASSERT_TRUE(greet(back, fresh));
  // The new connection gets a session of its own; a different token shows that the resume below
  // really names the old one.
  EXPECT_NE(fresh, token);
  b.clear();
  // Asks for actor 2, the second to enter the room, with the token of the lost session and the
  // count of messages it had read.
  net::EncodeResume(b, "r", 2, token, got);
  back.Send(b);
  std::vector<net::MsgKind> kinds;
  EXPECT_TRUE(back.ReadUntil([&](const net::TransportEvent&, const net::ServerMessage* m) {
    if (m) kinds.push_back(m->kind);
    return m && m->kind == net::MsgKind::RpcFrom && m->values == NetValues{NetValue("while away")};
  })) << relay.Logged("vanishes");
  // The exact list shows that nothing already read is sent again and nothing comes between the
  // resume and the missed call.
  EXPECT_EQ(kinds, (std::vector<net::MsgKind>{net::MsgKind::Resumed, net::MsgKind::RpcFrom}));
  // Half a second more for a leave that might come late; the result is unused because `watch`
  // never ends the read itself.
  stays.ReadUntil(watch, 0.5);
  EXPECT_FALSE(left);
  EXPECT_FALSE(relay.Logged("came back as actor 2").empty());
}

TEST(NetTransports, HalfOpenConnectsGiveAnAddressItsSlotsBackWithinSeconds) {
  net::EnetServerOptions options;
  options.peersPerAddress = 4;  // the handshake timeout as shipped
  RelayThread relay(options);
  // Connects that send their first datagram and are never heard of again take every slot of 127.0.0.1.
  for (int i = 0; i < 8; ++i) RawClient(relay.port()).transport().Connect();
  const double start = net::SteadySeconds();
  bool connected = false;
  // Every try uses a new client and ends at its first event or after the wait. Anything but
  // Connected counts as a refusal and leads to the next try.
  while (!connected && net::SteadySeconds() < start + 10) {
    RawClient honest(relay.port(), 500);
    honest.transport().Connect();
    honest.ReadUntil(
        [&](const net::TransportEvent& e, const net::ServerMessage*) {
          connected = e.type == net::TransportEvent::Type::Connected;
          return true;
        },
        1);
  }
  EXPECT_TRUE(connected);
  EXPECT_LT(net::SteadySeconds() - start, 6.0);
  // Shows that the slots were taken and came back through the handshake timeout, not that the
  // connect got through because some were free.
  EXPECT_FALSE(relay.Logged("did not complete their handshake in time").empty());
}

// ---------------------------------------------------------------------------------------------
// Separate processes

using test::ChildProcess;

#ifdef VEKT_PROGRAM
using nettest::StartedPort;

TEST(NetTransports, RelayProgramBringsThreeProcessesTogether) {
  ChildProcess relay({VEKT_PROGRAM, "relay", "--listen", "127.0.0.1:0"});
  ASSERT_TRUE(relay.running());
  // The relay was told port 0, so the port the probes need has to be learned from the running
  // program.
  std::string port = StartedPort(relay);
  ASSERT_FALSE(port.empty()) << relay.output();
  std::string address = "127.0.0.1:" + port;

  std::vector<std::unique_ptr<ChildProcess>> probes;
  const char* nicks[] = {"Ann", "Bo", "Cy"};
  for (int i = 0; i < 3; ++i) {
    std::vector<std::string> args = {VEKT_NET_PROBE, "--relay",   address, "--nick",    nicks[i], "--room",
                                     "trio",         "--players", "3",     "--timeout", "40"};
    // One probe creates the room and the others join it. All three are started without waiting for
    // one another.
    if (i == 0) args.push_back("--create");
    probes.push_back(std::make_unique<ChildProcess>(args));
  }
  for (int i = 0; i < 3; ++i) {
    // The probes run at the same time, so waiting for them in turn costs no more than the slowest.
    // Their own limit of 40 is below this 60, so one that meets nobody can end by itself and leave
    // its output to show.
    EXPECT_EQ(ChildProcess::ExitCode(probes[i]->Wait(60)), 0) << probes[i]->output() << "\nrelay:\n"
                                                              << relay.output();
    EXPECT_NE(probes[i]->output().find("met"), std::string::npos) << probes[i]->output();
  }
  relay.Signal(SIGTERM);
  // Waits for the exit before the output is searched, since "Relay stopped" is among the last
  // things written.
  EXPECT_EQ(ChildProcess::ExitCode(relay.Wait(20)), 0) << relay.output();
  for (const char* expected :
       {"created room \"trio\"", "joined room \"trio\"", "Stopping on SIGTERM", "Relay stopped"})
    EXPECT_NE(relay.output().find(expected), std::string::npos) << expected << "\n" << relay.output();
}

TEST(NetTransports, RelayProgramRefusesABusyPortAndOptionsOutOfRange) {
  // Stays running through all the cases: it holds the port that the first one tries to take, and
  // its own log is examined afterwards.
  ChildProcess relay({VEKT_PROGRAM, "relay", "--listen", "127.0.0.1:0"});
  std::string port = StartedPort(relay);
  ASSERT_FALSE(port.empty()) << relay.output();

  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string says;
  };
  // Exit code 1 stands for a relay that could not start listening, 2 for options it refused. Where
  // the text stops at "not in range", the limits themselves are left open.
  const Case cases[] = {
      {{"--listen", "127.0.0.1:" + port}, 1, "cannot listen on 127.0.0.1:" + port + ": the port is in use"},
      {{"--max-clients", "-5"}, 2, "--max-clients: Value -5 not in range 1 to 4095"},
      {{"--max-players", "0"}, 2, "--max-players: Value 0 not in range 1 to 21000"},
      {{"--max-total-buffer", "-1"}, 2, "--max-total-buffer: Value -1 not in range"},
      {{"--handshake-timeout", "0"}, 2, "--handshake-timeout: Value 0 not in range"},
      {{"--reconnect-grace", "-1"}, 2, "--reconnect-grace: Value -1 not in range"},
      {{"--listen", "7350"}, 2, "--listen: takes HOST:PORT, not 7350"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {VEKT_PROGRAM, "relay"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ChildProcess bad(args);
    EXPECT_EQ(ChildProcess::ExitCode(bad.Wait(20)), c.exitCode) << c.args[0] << "\n" << bad.output();
    EXPECT_NE(bad.output().find(c.says), std::string::npos) << bad.output();
  }

  // Help and start line give the same client limit; every line the relay logs has the one format.
  ChildProcess help({VEKT_PROGRAM, "relay", "--help"});
  help.Wait(20);
  // The match results point into this string, so it has to be a named copy that outlives them.
  const std::string helpText = help.output();
  std::smatch limit;
  ASSERT_TRUE(std::regex_search(helpText, limit, std::regex(R"(--max-clients [^=\n]*=(\d+))")))
      << help.output();
  // This relay was started without --max-clients, so its start line must show the default that the
  // help prints.
  EXPECT_NE(relay.output().find("at most " + limit[1].str() + " clients"), std::string::npos)
      << relay.output();
  relay.Signal(SIGTERM);
  EXPECT_EQ(ChildProcess::ExitCode(relay.Wait(20)), 0);
  // The whole line has to match: a time in UTC with milliseconds, a level, "relay: " and some
  // text. A message broken over two lines would fail on its second one.
  const std::regex line(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (info|warning|error) relay: \S.*)");
  std::istringstream lines(relay.output());
  int count = 0;
  for (std::string l; std::getline(lines, l); ++count) EXPECT_TRUE(std::regex_match(l, line)) << l;
  // Without this an empty log would pass, as the loop above would have nothing to check.
  EXPECT_GE(count, 3);

  // Quiet: nothing but warnings and errors.
  ChildProcess quiet({VEKT_PROGRAM, "relay", "--listen", "127.0.0.1:0", "--quiet"});
  EXPECT_FALSE(quiet.WaitFor([](const std::string& out) { return !out.empty(); }, 1));
  quiet.Signal(SIGTERM);
  EXPECT_EQ(ChildProcess::ExitCode(quiet.Wait(20)), 0);
  // Read after the exit, so the lines about stopping must be missing as well, not just those about
  // starting.
  EXPECT_EQ(quiet.output(), "");
}
#endif

}  // namespace
}  // namespace vekt
