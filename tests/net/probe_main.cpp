// A client process for the multi-process test: connects to a relay over UDP, meets the others in one
// room, greets them with a buffered call, and (the creator) makes a networked object that the others
// must see. Exits 0 once it has met everyone, 1 on timeout.
//
//   vekt_net_probe --relay 127.0.0.1:7350 --nick Ann --room trio --players 3 --create
#include <chrono>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "common/host_port.h"
#include "net/enet_transport.h"
#include "platform/network.h"

namespace {

// Collects the nicknames of the other players that greeted this one. Being a set, it counts equal
// nicknames once, so each process needs a nickname of its own to be counted.
struct Greeter : vekt::Component {
  std::set<std::string> met;
  void Awake() override { GetComponent<vekt::NetworkView>()->RegisterRpc("Hello", this, &Greeter::Hello); }
  void Hello(const std::string& nick, const vekt::NetMessageInfo& info) {
    // The greeting goes to all players, the sender included, so the own one is left out.
    if (!info.sender.IsLocal()) met.insert(nick);
  }
};

// Carries no data; its type alone lets a joiner find the creator's object in its world.
struct Token : vekt::Component {};

}  // namespace

int main(int argc, char** argv) {
  std::string relay, nick = "probe", room = "trio";
  int players = 3;
  bool create = false;
  double timeout = 30;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Moves i past the value so that the loop does not read it as an option; gives an empty string
    // when nothing follows.
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--relay")
      relay = next();
    else if (a == "--nick")
      nick = next();
    else if (a == "--room")
      room = next();
    else if (a == "--players")
      players = std::stoi(next());
    else if (a == "--create")
      create = true;
    else if (a == "--timeout")
      timeout = std::stod(next());
  }
  const std::optional<vekt::HostPort> address = vekt::ParseHostPort(relay);
  if (!address) {
    std::fprintf(stderr, "usage: %s --relay HOST:PORT --nick NAME [--room R] [--players N] [--create]\n",
                 argv[0]);
    // Distinct from 1, so the calling test can tell a bad command line from a failed meeting.
    return 2;
  }

  vekt::WorldOptions wo;
  wo.name = nick;
  vekt::World world(wo);
  vekt::NetworkSettings settings;
  settings.transport = [address] {
    return vekt::net::MakeEnetClientTransport(address->host, address->port, 5000);
  };
  settings.clock = vekt::net::SteadySeconds;
  vekt::NetworkService& net = vekt::NetworkService::Install(world, settings);
  net.SetNickName(nick);
  net.SetGameVersion("probe");
  // Every process registers the template, joiners too, since they have to end up with a Token that
  // another process made.
  world.RegisterTemplate("Token", [](vekt::GameObject& root) {
    root.AddComponent<vekt::NetworkView>();
    root.AddComponent<Token>();
  });
  Greeter* greeter = nullptr;
  {
    vekt::World::Batch batch(world);
    vekt::GameObject& go = world.CreateObject("Greeter");
    // The view comes before Greeter, whose Awake looks it up to register the call. The fixed id is
    // the same in every process, which ties their Greeter objects together.
    go.AddComponent<vekt::NetworkView>().SetSceneViewId(1);
    greeter = &go.AddComponent<Greeter>();
  }

  net.Connect();
  const double start = vekt::net::SteadySeconds();
  double last = start, retryAt = 0;
  bool asked = false, greeted = false, made = false;
  std::string outcome = "timed out";
  // What remains if the loop runs out of time; a disconnect changes only the text, and success
  // sets both.
  int code = 1;
  while (vekt::net::SteadySeconds() - start < timeout) {
    double now = vekt::net::SteadySeconds();
    world.Step(static_cast<float>(now - last));
    last = now;
    // The first request goes out as soon as the client is connected, later ones at least 0.2 s
    // apart.
    if (net.State() == vekt::ClientState::Connected && (!asked || now >= retryAt)) {
      asked = true;
      retryAt = now + 0.2;  // a joiner may come before the room exists; it asks again
      if (create) {
        vekt::RoomOptions o;
        o.maxPlayers = players;
        net.CreateRoom(room, o);
      } else {
        net.JoinRoom(room);
      }
    }
    if (net.State() == vekt::ClientState::Disconnected && asked) {
      outcome = "disconnected: " + std::string(vekt::DisconnectCauseName(net.LastDisconnectCause()));
      break;
    }
    if (!net.InRoom()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    if (create && !made) {
      // A null result leaves made false, so the next turn tries again.
      made = net.Instantiate("Token", {1, 2, 3}, vekt::math::Identity(), vekt::NetArgs(nick)) != nullptr;
    }
    // The list includes this player: with three players it waits for 3 entries here, and for 2
    // names in met below.
    if (!greeted && static_cast<int>(net.PlayerList().size()) == players) {
      world.Find("Greeter")->GetComponent<vekt::NetworkView>()->RPC("Hello", vekt::Rpc::AllBuffered(), nick);
      greeted = true;
    }
    // The creator made the token itself, so only joiners have to look for it.
    bool seesToken = create || !world.FindObjectsOfType<Token>().empty();
    if (greeted && static_cast<int>(greeter->met.size()) == players - 1 && seesToken) {
      std::string names;
      for (auto& n : greeter->met) names += " " + n;
      outcome =
          "met" + names + " in room " + room + " as actor " + std::to_string(net.LocalPlayer().ActorNumber());
      code = 0;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Stay a little so that the others receive what was sent, then leave politely.
  double linger = vekt::net::SteadySeconds() + 0.5;
  // The world keeps stepping, since sleeping alone would not move any network traffic. After a
  // failure there is nothing to wait for.
  while (code == 0 && vekt::net::SteadySeconds() < linger) {
    double now = vekt::net::SteadySeconds();
    world.Step(static_cast<float>(now - last));
    last = now;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  net.Disconnect();
  world.Step(0.01f);
  std::printf("probe %s: %s\n", nick.c_str(), outcome.c_str());
  return code;
}
