// Multi-client harness: one in-process relay and N client Worlds in one process, stepped together on
// one manual clock (the relay's clock too).
//
//   vekt::test::NetHarness net(3);                 // three Worlds named client0..client2
//   ASSERT_TRUE(net.ConnectAll());
//   ASSERT_TRUE(net.MeetInRoom("arena"));          // client0 creates, the others join
//   net.Step(5);                                   // 5 frames of 1/30 s: each World steps, then the relay
//   EXPECT_TRUE(net.client(1).IsMasterClient() == false);
//
// A frame: the clock moves by dt, every World steps in order (receiving at its start, sending at its
// end), then the relay handles everything sent. A message sent in frame N is therefore received in
// frame N+1. Templates registered with RegisterTemplate reach every World, present and future.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/inprocess.h"
#include "platform/engine.h"
#include "platform/network.h"

namespace vekt::test {

class NetHarness {
 public:
  struct Options {
    net::RelaySettings relay;  // the room list goes out on every pump unless a test says otherwise
    float dt = 1.0f / 30.0f;
    std::string gameVersion = "test";
    // Every client's link to the relay; client i draws from `link.seed + i`.
    net::LinkConditions link;
  };

  explicit NetHarness(int clients = 0);
  NetHarness(int clients, Options options);
  ~NetHarness();
  NetHarness(const NetHarness&) = delete;
  NetHarness& operator=(const NetHarness&) = delete;

  // Adds a World ("client<i>") with a networking service on the relay; nick name `nick` (default:
  // the World's name). Answers its index.
  int AddClient(std::string nick = {});
  // The same over a link of its own instead of the options' (its seed taken as it is).
  int AddClient(std::string nick, const net::LinkConditions& link);
  // Destroys client i's World without a goodbye (as a crash would); its index stays taken.
  void RemoveClient(int i);
  size_t size() const { return worlds_.size(); }
  World& world(int i) { return *worlds_.at(static_cast<size_t>(i)); }
  bool has(int i) const {
    return i >= 0 && static_cast<size_t>(i) < worlds_.size() && worlds_[static_cast<size_t>(i)];
  }
  NetworkService& client(int i) { return *NetworkService::Of(world(i)); }
  std::vector<World*> worlds() const;

  net::InProcessRelay& relay() { return *relay_; }
  // What the relay logged, one line per entry.
  const std::vector<std::string>& relayLog() const { return relayLog_; }
  double now() const { return clock_; }
  float dt() const { return options_.dt; }

  void Step(int frames = 1);
  bool StepUntil(const std::function<bool()>& done, int maxFrames = 600);

  void RegisterTemplate(std::string name, TemplateBuilder builder);

  // Connects every client and waits until all are connected.
  bool ConnectAll();
  // Client `creator` creates the room, then the listed clients join it one after the other (all the
  // others when `joiners` is empty).
  bool MeetInRoom(const std::string& room, RoomOptions options = {}, int creator = 0,
                  std::vector<int> joiners = {});
  bool Join(int i, const std::string& room, const std::string& password = {});

 private:
  Options options_;
  double clock_ = 1000.0;
  std::vector<std::string> relayLog_;
  std::unique_ptr<net::InProcessRelay> relay_;
  std::vector<std::unique_ptr<World>> worlds_;
  std::vector<std::pair<std::string, TemplateBuilder>> templates_;
};

// The object in `world` whose component C belongs to a network view owned by `actor` (a player's copy
// on that client), skipping objects on their way out; nullptr when there is none.
template <class C>
GameObject* FindCopyOwnedBy(World& world, int32_t actor) {
  for (C* c : world.FindObjectsOfType<C>(true)) {
    NetworkView* v = c->template GetComponent<NetworkView>();
    if (v && v->ownerActorNr() == actor && !c->gameObject().destroyPending()) return &c->gameObject();
  }
  return nullptr;
}

// Records what a client's callbacks saw, as short texts ("joined", "entered 2", "master 3", ...).
// Made with a harness and an index it survives RemoveClient of that client.
class NetRecorder : public NetCallbacks {
 public:
  explicit NetRecorder(NetworkService& service) : service_(&service) { service_->AddCallbackTarget(this); }
  NetRecorder(NetHarness& net, int client) : net_(&net), index_(client) {
    Service()->AddCallbackTarget(this);
  }
  ~NetRecorder() override {
    if (NetworkService* s = Service()) s->RemoveCallbackTarget(this);
  }

  std::vector<std::string> events;
  std::vector<std::vector<RoomInfo>> roomLists;
  struct Event {
    uint8_t code;
    NetTable payload;
    int32_t sender;
  };
  std::vector<Event> raised;
  bool Saw(const std::string& e) const;
  size_t Count(const std::string& e) const;

  void OnConnected() override { events.push_back("connected"); }
  void OnDisconnected(DisconnectCause cause) override {
    events.push_back("disconnected " + std::string(DisconnectCauseName(cause)));
  }
  void OnJoinedLobby() override { events.push_back("lobby"); }
  void OnRoomListUpdate(const std::vector<RoomInfo>& rooms) override;
  void OnCreatedRoom() override { events.push_back("created"); }
  void OnCreateRoomFailed(NetError code, const std::string&) override {
    events.push_back("create failed " + std::string(NetErrorName(code)));
  }
  void OnJoinedRoom() override { events.push_back("joined"); }
  void OnJoinRoomFailed(NetError code, const std::string&) override {
    events.push_back("join failed " + std::string(NetErrorName(code)));
  }
  void OnJoinRandomFailed(NetError code, const std::string&) override {
    events.push_back("random failed " + std::string(NetErrorName(code)));
  }
  void OnLeftRoom() override { events.push_back("left"); }
  void OnPlayerEnteredRoom(const NetPlayer& p) override {
    events.push_back("entered " + std::to_string(p.ActorNumber()));
  }
  void OnPlayerLeftRoom(const NetPlayer& p) override {
    events.push_back("gone " + std::to_string(p.ActorNumber()));
  }
  void OnPlayerPropertiesUpdate(const NetPlayer& p, const NetTable& changed) override {
    events.push_back("player " + std::to_string(p.ActorNumber()) + " " + NetValue(changed).ToString());
  }
  void OnRoomPropertiesUpdate(const NetTable& changed) override {
    events.push_back("room " + NetValue(changed).ToString());
  }
  void OnMasterClientSwitched(const NetPlayer& p) override {
    events.push_back("master " + std::to_string(p.ActorNumber()));
  }
  void OnEvent(uint8_t code, const NetTable& payload, const NetPlayer& sender) override {
    raised.push_back(Event{code, payload, sender.ActorNumber()});
  }
  void OnOperationRefused(NetError code, const std::string&) override {
    events.push_back("refused " + std::string(NetErrorName(code)));
  }

 private:
  NetworkService* Service() const;
  NetworkService* service_ = nullptr;
  NetHarness* net_ = nullptr;
  int index_ = -1;
};

}  // namespace vekt::test
