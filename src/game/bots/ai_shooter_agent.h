// The behaviour of one bot (runs on the master client; the other clients see the bot through its
// observed stream). It walks the navigation mesh with the runtime's character capsule toward the safe
// zone's target, chooses the nearest enemy it can see (a line-of-sight ray to the enemy's aim point),
// turns toward it, and after its reaction time fires the catalogue gun of its template through the
// same bullets and hit rules as a player's shots (cause Bot), missing by up to its aim error. The
// skill values (aim error, reaction time, view distance, speeds) are fields of the bot templates.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "game/match/types.h"
#include "platform/engine.h"
#include "platform/network.h"

namespace vekt {

class CharacterController;
class kz_AIShooterHealth;

class kz_AIShooterAgent : public Component, public NetObservable {
 public:
  // Template fields: skill and gun ------------------------------------------------------------------
  float AimError = 3.0f;       // degrees: the largest miss of a shot around the target's aim point
  float ReactionTime = 0.6f;   // seconds from choosing a target to the first shot
  float ViewDistance = 90.0f;  // metres a bot can see
  float FireDistance = 70.0f;  // metres from which it shoots
  float KeepDistance = 12.0f;  // metres it stops short of a target
  float WalkSpeed = 3.5f, RunSpeed = 5.5f;
  float TurnSpeed = 360.0f;         // degrees per second
  float ThinkInterval = 0.25f;      // seconds between target checks
  float MoveInterval = 0.2f;        // seconds between moves of the capsule while fighting (0: every frame)
  float TravelMoveInterval = 0.4f;  // the same while it only travels (no target)
  int32_t GunID = 1;                // weapon catalogue entry
  int32_t MagazineSize = 30;
  float LootReach = 2.5f;             // metres: crates it passes this close are looted
  int32_t BurstLength = 5;            // shots in a row before it settles its aim again
  float BurstPause = 0.5f;            // seconds between bursts
  std::string BulletName = "bullet";  // pool key of the bullets
  Ref<Transform> AimTarget;           // where others aim at this bot ("AimPosition" when empty)
  Ref<Transform> Eyes;                // where it looks and shoots from (the aim target when empty)

  // State -------------------------------------------------------------------------------------------
  std::string AIName;
  Team AITeam = Team::None;
  bool death = false;
  bool focused = false;       // it chases the attacker that hit it last
  Ref<Transform> Target;      // the enemy it fights
  Ref<Transform> LastTarget;  // the last enemy it fought
  VektPlayerPtr Record;       // its participant record
  int32_t bulletsLeft = 0;
  int shotsFired() const { return shots_; }
  const std::vector<Vector3>& path() const { return path_; }

  // What the roster and the bot's health call ------------------------------------------------------
  // Starts the periodic update, names the object and builds the participant record (every client).
  void Init();
  // Makes and announces this copy's participant record unless it has one; answers whether it did.
  bool MakeRecord();
  // Chooses the target: the nearest visible enemy (keeps a focused attacker while it is visible).
  void CheckTargets();
  // The target was killed.
  void KillTheTarget();
  // Hit by somebody: look for targets now.
  void OnGetHit();
  // Stops everything at the bot's death.
  void StopAll();
  Transform* AimTransform() const;
  // The network view identifier of this bot's object (0 without one).
  int32_t ViewID() const;

  void Awake() override;
  void Start() override;
  void Update() override;
  void OnSerializeView(NetStream& stream, const NetMessageInfo& info) override;

 private:
  bool Controls() const;  // this client moves the bot (the master)
  void Think();
  void Move(float dt);
  void Aim(float dt);
  void Fire();
  // Where the bot walks without a target: its spot in the zone; on a map without a zone, the nearest
  // living enemy (else where it stands).
  Vector3 Goal() const;
  // Whether the participant is a living enemy of this bot (not itself, not a team mate in a team mode).
  bool IsEnemy(const VektPlayerPtr& r, bool teams) const;
  bool Sees(const Transform& enemy) const;
  void Repath(const Vector3& goal);
  void Loot();

  Ref<CharacterController> body_;
  std::vector<Vector3> path_;
  size_t corner_ = 0;
  Vector3 pathGoal_{0, 0, 0};
  double repathAt_ = 0;
  double fireAt_ = 0;  // not before: reaction time and fire rate
  double reloadedAt_ = 0;
  float moveClock_ = 0;  // time gathered since the last capsule move
  float fallSpeed_ = 0;  // metres per second, downward negative
  Vector3 streamPos_{0, 0, 0};
  Quaternion streamRot_{1, 0, 0, 0};
  bool hasStream_ = false;
  bool initialized_ = false;
  int shots_ = 0;
  int burst_ = 0;  // shots of the current burst
};

}  // namespace vekt
