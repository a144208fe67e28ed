// Combat tests: clients of one in-process relay in a room, each with a small flat map (match manager,
// ground, the combat HUD and kill feed), and the real character templates spawned where a test puts
// them. Stand-ins cover the subsystems combat hands over to (placement list, bots' roster, crate
// system, pick-up manager, kill camera, game mode).
#pragma once

#include <array>
#include <string>
#include <vector>

#include "game/combat/gun.h"
#include "game/combat/gun_manager.h"
#include "game/combat/health_manager.h"
#include "game/combat/kill_feed.h"
#include "game/combat/links.h"
#include "game/match/damage.h"
#include "game/match/game_manager.h"
#include "game/match/game_mode.h"
#include "support/harness.h"
#include "support/net/harness.h"

namespace vekt::test {

class RecordingMode : public Component, public IGameMode {
 public:
  GameMode mode = GameMode::FFA;
  int kills = 0, deaths = 0;
  void Awake() override {
    if (kz_GameManager* m = world().Instance<kz_GameManager>()) m->IsGameMode(mode, this);
  }
  void Initialize() override {}
  void OnFinishTime(bool) override {}
  void OnLocalPoint(int, Team) override {}
  void OnLocalPlayerKill() override { ++kills; }
  void OnLocalPlayerDeath() override { ++deaths; }
  void OnOtherPlayerEnter(const NetPlayer&) override {}
  void OnOtherPlayerLeave(const NetPlayer&) override {}
  void OnRoomPropertiesUpdate(const NetTable&) override {}
  bool isLocalPlayerWinner() const override { return false; }
};

class FakePlacement : public Component, public IPlacementList {
 public:
  std::vector<std::string> dead;
  void AddToList(const VektPlayerPtr& p) override { dead.push_back(p ? p->Name : "?"); }
};

class FakeRoster : public Component, public IBotRoster {
 public:
  std::vector<std::string> kills;
  void SetBotKill(const std::string& killer) override { kills.push_back(killer); }
};

class FakeCrates : public Component, public ICrateSystem {};

class FakeDropper : public Component, public IGunDropper {
 public:
  struct Drop {
    int32_t gun;
    Vector3 point;
    std::array<int32_t, 2> ammo;
    bool flag;  // auto-destroy (loose) or keep-crate (crate)
    int32_t slot;
  };
  std::vector<Drop> loose, crate;
  void TrownGun(int32_t id, const Vector3& p, std::array<int32_t, 2> a, bool autoDestroy) override {
    loose.push_back({id, p, a, autoDestroy, -1});
  }
  void TrownAllGunsInInventory(int32_t id, const Vector3& p, std::array<int32_t, 2> a, bool keep,
                               int32_t slot) override {
    crate.push_back({id, p, a, keep, slot});
  }
};

// A bot's body: a capsule tagged "AI" whose health records what it was dealt.
class FakeBot : public Component, public IBotDamageTarget {
 public:
  Team team = Team::None;
  struct Hit {
    int32_t damage;
    std::string weapon;
    bool fromBot;
  };
  std::vector<Hit> hits;
  void DoDamage(int32_t damage, const std::string& weapon, const Vector3&, int32_t, bool fromBot, Team, bool,
                int32_t) override {
    hits.push_back({damage, weapon, fromBot});
  }
  Team BotTeam() const override { return team; }
  int32_t BotHealth() const override { return 100; }
};

class CombatRoom {
 public:
  // `nicks.size()` clients named so, set up as game clients; `mode` is the room's mode.
  explicit CombatRoom(std::vector<std::string> nicks, GameMode mode = GameMode::FFA);

  NetHarness net;
  World& world(int i) { return net.world(i); }
  NetworkService& client(int i) { return net.client(i); }
  kz_GameManager& manager(int i);
  int size() const { return static_cast<int>(net.size()); }
  const std::string& nick(int i) const { return nicks_[static_cast<size_t>(i)]; }

  // Everyone in the room with the map loaded (only the creator and `joiners` when given).
  bool Meet(std::vector<int> joiners = {});
  // Client i joins the room later, as a game does: the message queue paused while its map loads.
  bool JoinLate(int i);
  // Client i's character at `position` facing `yaw` degrees, in `team`; waits until every client has
  // its copy. Answers the owner's copy.
  GameObject* Spawn(int i, Vector3 position, float yaw = 0, Team team = Team::All,
                    const std::string& character = "Player1");
  // Client `viewer`'s copy of client `owner`'s player (null when it has none).
  GameObject* CopyOf(int viewer, int owner);
  kz_PlayerHealthManager& Health(int viewer, int owner);
  kz_GunManager& Guns(int i);
  // Spawn protection ended on every copy.
  void Unprotect();
  // The gun `gunID` taken into client i's hands (the player must be spawned).
  kz_Gun& Give(int i, int32_t gunID);
  // Client i's player looks at `point` (yaw on the body, pitch on the head).
  void LookAt(int i, const Vector3& point);

  int32_t Prop(int viewer, int owner, const char* key);
  // Kill feed lines on client i, oldest first.
  std::vector<std::string> Feed(int i);

  void Step(int frames = 1) { net.Step(frames); }
  void StepSeconds(float seconds) { net.Step(static_cast<int>(seconds / net.dt() + 0.5f)); }
  bool StepUntil(const std::function<bool()>& done, int maxFrames = 600) {
    return net.StepUntil(done, maxFrames);
  }

 private:
  void LoadMap(int i);
  std::vector<std::string> nicks_;
  GameMode mode_;
};

// A damage record from `dealer` (the dealer's record on the detecting client).
DamageData Hit(int32_t damage, const VektPlayerPtr& dealer, DamageCause cause = DamageCause::Player,
               bool head = false, int32_t gun = 1);

}  // namespace vekt::test
