// Match tests: clients of one in-process relay that meet in a room and load a real map scene, with
// stand-ins for the subsystems around the match manager (clock, airplane, mode, gun manager, feed).
#pragma once

#include <string>
#include <vector>

#include "game/match/collaborators.h"
#include "game/match/game_manager.h"
#include "game/match/game_mode.h"
#include "support/harness.h"
#include "support/net/harness.h"

namespace vekt::test {

class FakeClock : public Component, public IMatchClock {
 public:
  bool initialized = false;
  int inits = 0, initAfterWaits = 0, finishes = 0;
  std::vector<RoomTimeState> states;
  bool Initialized() const override { return initialized; }
  void Init() override { ++inits; }
  void InitAfterWait() override { ++initAfterWaits; }
  void SetTimeState(RoomTimeState state, bool) override { states.push_back(state); }
  void FinishRound() override { ++finishes; }
};

class FakeAirplane : public Component, public IMatchAirplane {
 public:
  int initializes = 0;
  bool spawned = false;
  Vector3 at{10, 300, -20};
  void initialize() override { ++initializes; }
  bool PlayerSpawned() const override { return spawned; }
  void SetPlayerSpawned(bool s) override { spawned = s; }
  Vector3 JumpPosition() const override { return at; }
  // What "ThrowPlayers" does on each client: bring out the local player unless it has left already.
  void ThrowPlayers() {
    if (!spawned) kz_GameManager::Instance()->SpawnPlayerModel();
  }
};

class FakeMode : public Component, public IGameMode {
 public:
  explicit FakeMode(GameMode m = GameMode::FFA) : mode(m) {}
  GameMode mode;
  bool bound = false;
  std::vector<std::string> calls;
  void Awake() override {
    if (kz_GameManager* m = world().Instance<kz_GameManager>()) bound = m->IsGameMode(mode, this);
  }
  void Initialize() override {}
  void OnFinishTime(bool gameOver) override { calls.push_back(gameOver ? "finish over" : "finish"); }
  void OnLocalPoint(int points, Team team) override {
    calls.push_back("point " + std::to_string(points) + " " + EnumName(team));
  }
  void OnLocalPlayerKill() override { calls.push_back("kill"); }
  void OnLocalPlayerDeath() override { calls.push_back("death"); }
  void OnOtherPlayerEnter(const NetPlayer& p) override { calls.push_back("enter " + p.NickName()); }
  void OnOtherPlayerLeave(const NetPlayer& p) override { calls.push_back("leave " + p.NickName()); }
  void OnRoomPropertiesUpdate(const NetTable&) override { calls.push_back("room"); }
  bool isLocalPlayerWinner() const override { return true; }
};

class FakeGuns : public Component, public IGunReceiver {
 public:
  std::vector<int32_t> taken;
  void PickUpGun(const GunPickUpData& data) override { taken.push_back(data.ID); }
};

class FakeAim : public Component, public IAimPositionSource {
 public:
  Transform* AimPositionReference() const override {
    Transform* t = transform().Find("AimPosition");
    return t ? t : &transform();
  }
};

// The lines of the map's kill feed on one client, each with the team it names: "client0 Joined in the
// match [All]".
std::vector<std::string> FeedLines(World& w);

// Room properties as the lobby writes them for a map.
NetTable RoomFor(const std::string& map, GameMode mode, bool autoTeams,
                 RoundStyle style = RoundStyle::OneMacht, int goal = 10);

class MatchRoom {
 public:
  // `clients` Worlds set up as game clients; each player template carries the stand-in gun manager
  // and aim point. Nothing is connected yet.
  explicit MatchRoom(int clients);

  NetHarness net;
  // Maps keep their own match clock instead of the stand-in.
  bool realClock = false;

  World& world(int i) { return net.world(i); }
  NetworkService& client(int i) { return net.client(i); }
  kz_GameManager& manager(int i);
  FakeClock& clock(int i);

  // Client 0 creates the room with `props`, the others join; every one loads `scene` when it is in.
  bool Meet(const NetTable& props, const std::string& scene, int inRoom = -1);
  // Client 0 creates the room with `props` but never loads `scene`, as a master lost in the room
  // before its map started; the others join and load it.
  bool MeetWithoutTheMaster(const NetTable& props, const std::string& scene, int maxPlayers = 16);
  // Client i joins the room and loads the map the way the lobby does (queue paused while loading).
  bool JoinAndLoad(int i, const std::string& scene);
  // Loads the map on client i now, with the stand-in clock beside it.
  void LoadMap(int i, const std::string& scene);

  void Step(int frames = 1) { net.Step(frames); }
  bool StepUntil(const std::function<bool()>& done, int maxFrames = 600) {
    return net.StepUntil(done, maxFrames);
  }

 private:
  bool Gather(const NetTable& props, const std::string& scene, int inRoom, int maxPlayers, bool masterLoads);
  std::string room_ = "match";
};

}  // namespace vekt::test
