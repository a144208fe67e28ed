// The same three-client scenario over the in-process transport and over ENet on 127.0.0.1, and the
// relay program with three client processes meeting through it over UDP.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "net/enet_transport.h"
#include "support/child_process.h"
#include "support/harness.h"
#include "support/net/harness.h"


namespace vekt {
namespace {

struct Journal {
  std::vector<std::string> lines;
};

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
  ASSERT_TRUE(c.StepUntil([&] { return c.client(1).InRoom() && c.client(0).PlayerList().size() == 2; }));

  GameObject* object = c.client(0).Instantiate("Greeter", {1, 2, 3}, math::Identity(), NetArgs("Ann"));
  ASSERT_NE(object, nullptr);
  int32_t id = object->GetComponent<NetworkView>()->viewId();
  object->GetComponent<NetworkView>()->RPC("Say", Rpc::AllBuffered(), "hello");
  ASSERT_TRUE(c.StepUntil([&] { return c.client(1).GetView(id) != nullptr; }));
  c.client(1).GetView(id)->RPC("Say", Rpc::AllBufferedViaServer(), "hi");
  ASSERT_TRUE(c.StepUntil([&] { return c.world(0).Statics<Journal>().lines.size() == 3; }));

  ASSERT_TRUE(c.client(2).Connect());
  ASSERT_TRUE(c.StepUntil([&] { return c.client(2).IsConnected(); }));
  c.client(2).JoinRoom("trio");
  ASSERT_TRUE(c.StepUntil([&] { return c.client(2).InRoom(); }));
  c.client(0).GetView(id)->RPC("Say", Rpc::Others(), "after");
  ASSERT_TRUE(c.StepUntil([&] { return c.world(2).Statics<Journal>().lines.size() >= 4; }));

  EXPECT_EQ(c.world(2).Statics<Journal>().lines,
            (std::vector<std::string>{"made by 1", "hello from 1", "hi from 2", "after from 1"}));
  EXPECT_EQ(c.client(2).GetView(id)->InstantiationData(), NetArgs("Ann"));
  EXPECT_EQ(c.client(2).CurrentRoom()->CustomProperties().Get<std::string>("rGm"), "FFA");
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(c.StepUntil([&] { return c.client(i).PlayerList().size() == 3; })) << i;
    EXPECT_EQ(c.client(i).MasterClient().ActorNumber(), 1) << i;
  }
  // A fourth does not fit.
  EXPECT_EQ(c.client(2).CurrentRoom()->MaxPlayers(), 3);
}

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
  UdpClients() {
    net::EnetServerOptions server;
    server.host = "127.0.0.1";
    server.port = 0;
    relay_ = std::make_unique<net::EnetRelayServer>(net::RelaySettings{}, server, net::SteadySeconds);
    std::string error;
    started_ = relay_->Start(error);
    EXPECT_TRUE(started_) << error;
    uint16_t port = relay_->port();
    thread_ = std::thread([this] {
      while (!stop_) relay_->Service(2);
      relay_->Stop();
    });
    for (int i = 0; i < 3; ++i) {
      worlds_.push_back(test::MakeWorld("udp" + std::to_string(i)));
      NetworkSettings s;
      s.transport = [port] { return net::MakeEnetClientTransport("127.0.0.1", port, 5000); };
      s.clock = net::SteadySeconds;
      NetworkService& n = NetworkService::Install(*worlds_.back(), s);
      n.SetNickName("udp" + std::to_string(i));
      worlds_.back()->RegisterTemplate("Greeter", BuildGreeter);
    }
  }
  ~UdpClients() override {
    for (auto& w : worlds_) NetworkService::Of(*w)->Disconnect();
    worlds_.clear();
    stop_ = true;
    thread_.join();
  }
  NetworkService& client(int i) override { return *NetworkService::Of(*worlds_.at(static_cast<size_t>(i))); }
  World& world(int i) override { return *worlds_.at(static_cast<size_t>(i)); }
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
  std::unique_ptr<net::EnetRelayServer> relay_;
  bool started_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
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

// ---------------------------------------------------------------------------------------------
// Separate processes

using test::ChildProcess;

#ifdef VEKT_PROGRAM
TEST(NetTransports, RelayProgramBringsThreeProcessesTogether) {
  ChildProcess relay({VEKT_PROGRAM, "relay", "--listen", "127.0.0.1:0"});
  ASSERT_TRUE(relay.running());
  const std::string marker = "Relay listening on 127.0.0.1:";
  ASSERT_TRUE(relay.WaitFor(
      [&](const std::string& out) {
        size_t at = out.find(marker);
        return at != std::string::npos && out.find(' ', at + marker.size()) != std::string::npos;
      },
      20))
      << relay.output();
  size_t at = relay.output().find(marker) + marker.size();
  std::string port = relay.output().substr(at, relay.output().find(' ', at) - at);
  std::string address = "127.0.0.1:" + port;

  std::vector<std::unique_ptr<ChildProcess>> probes;
  const char* nicks[] = {"Ann", "Bo", "Cy"};
  for (int i = 0; i < 3; ++i) {
    std::vector<std::string> args = {VEKT_NET_PROBE, "--relay",   address, "--nick",    nicks[i], "--room",
                                     "trio",         "--players", "3",     "--timeout", "40"};
    if (i == 0) args.push_back("--create");
    probes.push_back(std::make_unique<ChildProcess>(args));
  }
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(ChildProcess::ExitCode(probes[i]->Wait(60)), 0) << probes[i]->output() << "\nrelay:\n"
                                                              << relay.output();
    EXPECT_NE(probes[i]->output().find("met"), std::string::npos) << probes[i]->output();
  }
  relay.Signal(SIGTERM);
  EXPECT_EQ(ChildProcess::ExitCode(relay.Wait(20)), 0) << relay.output();
  for (const char* expected :
       {"created room \"trio\"", "joined room \"trio\"", "Stopping on SIGTERM", "Relay stopped"})
    EXPECT_NE(relay.output().find(expected), std::string::npos) << expected << "\n" << relay.output();
}
#endif

}  // namespace
}  // namespace vekt
