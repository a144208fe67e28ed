// The autopilot of the local player: a brain behind ScriptedPlayer that plays a battle royale the way
// a person does. It presses the spawn menu's jump at a point of the airplane's line it chose, steers
// the parachute toward a landing point, walks the navigation mesh to crates inside the safe zone and
// takes their first gun through the crate menu, then walks into the zone's current target, and turns
// to, fires at and reloads against an enemy it can see. Everything goes through the controller's and
// the guns' input: there is no second movement path.
//
//   Autopilot pilot(world);   // one per World, while the World lives
//   ... step the World; pilot.phase(), pilot.jumpPoint() tell what it does
//
// Its choices draw on its own generator, seeded from the World's when it is made, so the same World
// seed gives the same run.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "game/player/player_input.h"
#include "platform/engine.h"
#include "platform/random.h"

namespace vekt {

class AirplaneFunction;
class kz_FirstPersonController;
class kz_GunManager;
class PlayerInventory;

struct AutopilotSettings {
  float jumpSpread = 0.15f;      // fraction of the flight the jump point may stray from the best one
  float steerReach = 60;         // metres the landing point may lie from under the jump point
  float fireRange = 80;          // metres to an enemy it shoots at
  float knifeReach = 2;          // metres to an enemy it stabs at with a knife in hand
  float aimTolerance = 2;        // degrees off the enemy's aim point at which it fires
  float cornerReach = 0.7f;      // metres to a path corner at which it heads for the next one
  float repathSeconds = 2;       // a path older than this is looked for again
  float crateReach = 1.2f;       // metres from a crate at which it looks at it to open it
  float crateGiveUpSeconds = 6;  // time spent at a crate that would not open before it moves on
  float zoneMargin = 0.6f;       // inside the target when within this fraction of its radius
};

class Autopilot {
 public:
  enum class Phase { Waiting, Airplane, Falling, Ground, Dead };

  explicit Autopilot(World& world, AutopilotSettings settings = {});
  Autopilot(const Autopilot&) = delete;
  Autopilot& operator=(const Autopilot&) = delete;

  Phase phase() const { return phase_; }
  // The fraction of the players' flight at which it jumps; negative until the flight was seen.
  float jumpFraction() const { return jumpFraction_; }
  // Where the airplane was when it pressed the jump (valid once jumps() > 0).
  Vector3 jumpPoint() const { return jumpPoint_; }
  Vector3 landingPoint() const { return landingPoint_; }
  int jumps() const { return jumps_; }
  // The corners it follows on the ground (empty when it stands).
  const std::vector<Vector3>& path() const { return path_; }
  // The enemy it aims at this frame; null when none is in sight.
  Transform* target() const { return target_.get(); }
  int shotsPressed() const { return shotsPressed_; }
  int cratesOpened() const { return cratesOpened_; }
  ScriptedPlayer& player() { return pilot_; }

 private:
  void Think(ScriptedPlayer& p, const Time& t);
  void InAirplane(ScriptedPlayer& p, AirplaneFunction& plane);
  void Parachute(ScriptedPlayer& p, kz_FirstPersonController& body);
  void OnGround(ScriptedPlayer& p, kz_FirstPersonController& body, kz_GunManager* guns, const Time& t);
  bool Fight(ScriptedPlayer& p, Transform& body, kz_GunManager* guns);
  bool Loot(ScriptedPlayer& p, Transform& body, Transform* view, const Time& t);
  void Walk(ScriptedPlayer& p, Transform& body, const Vector3& goal, const Time& t);
  // Turns the view toward `point` over this frame; answers the angle left off it (degrees).
  float TurnToward(ScriptedPlayer& p, Transform& view, const Vector3& point, float sensitivity);
  void Steer(ScriptedPlayer& p, Transform& body, const Vector3& goal, float sensitivity);
  bool ZoneGoal(const Vector3& from, Vector3& goal, float& radius) const;

  World& world_;
  AutopilotSettings settings_;
  ScriptedPlayer pilot_;
  Random random_;
  Phase phase_ = Phase::Waiting;
  float jumpFraction_ = -1;
  Vector3 jumpPoint_{0, 0, 0};
  Vector3 landingPoint_{0, 0, 0};
  int jumps_ = 0;
  std::vector<Vector3> path_;
  size_t corner_ = 0;
  Vector3 pathGoal_{0, 0, 0};
  double pathTime_ = -1000;
  Ref<Transform> target_;
  int shotsPressed_ = 0;
  int cratesOpened_ = 0;
  std::set<const PlayerInventory*> looted_;
  Ref<PlayerInventory> crate_;
  double crateSince_ = 0;
  float sensitivity_ = 1;
};

}  // namespace vekt
