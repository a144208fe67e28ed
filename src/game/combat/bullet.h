// A simulated bullet: flies in a straight line with a little spread, casts a ray along the segment it
// travelled each frame, and hands what it hits to the hit dispatch (by the hit collider's tag). Only
// bullets that are not `isNetwork` deal damage: those replayed for other players' shots are harmless.
//
// Bullets, decals and death icons come from the scene's object pool (object_pool.h) and are switched
// off rather than destroyed.
#pragma once

#include <cstdint>
#include <string>

#include "game/match/types.h"
#include "platform/engine.h"
#include "platform/physics.h"

namespace vekt {

// The bullet record, filled by the gun for each shot.
struct BulletData {
  std::string WeaponName;
  float Damage = 0;
  Vector3 Position{0, 0, 0};  // the shooter's position (the damage's direction)
  float ImpactForce = 0;
  float MaxSpread = 0;
  float Spread = 0;
  float Speed = 0;
  float LifeTime = 0;
  int32_t WeaponID = 0;
  bool isNetwork = false;  // a replay of another player's shot: no damage
  int32_t ActorViewID = 0;
  VektPlayerPtr VektActor;
};

// What a hit of a shot, stab or explosion does, by the tag of the collider hit. Shared by bullets, the
// knife and projectiles.
struct HitDispatch {
  // Damage for a hit on `collider` (at `point`, travelling along `direction`). Answers whether the
  // collider took damage (a body part, a bot or a bot's target).
  static bool Damage(World& world, Collider& collider, const BulletData& data, int32_t damage);
  // The impact: decal and hit count by surface tag, push of a loose rigid body. Answers the hit count
  // the surface adds (0 for bodies and projectiles).
  static int Impact(World& world, const RaycastHit& hit, const Vector3& direction, float impactForce);
  // The participant record's damage cause: a real player, or a bot.
  static bool FromBot(const BulletData& data) { return data.VektActor && !data.VektActor->isRealPlayer; }
};

class kz_Bullet : public Component {
 public:
  // Layers a bullet can hit (names, resolved when it is first set up). Empty: every layer but
  // "Ignore Raycast" and "Character".
  std::vector<std::string> HittableLayers;
  float MaxFlightTime = 5;  // seconds after set-up at the latest the bullet is switched off
  Ref<GameObject> Trail;    // removed unless the game settings keep bullet tracers

  // Starts a flight from this object's pose with `data`.
  void SetUp(const BulletData& data);

  const BulletData& data() const { return data_; }
  int hitCount() const { return hitCount_; }
  Vector3 velocity() const { return velocity_; }
  bool flying() const { return flying_; }

  void Update() override;
  void OnDisable() override;

 private:
  void Hit(const RaycastHit& hit, const Vector3& direction);
  void Stop();

  BulletData data_;
  Vector3 velocity_{0, 0, 0};
  Vector3 offset_{0, 0, 0};
  uint32_t mask_ = 0;
  bool maskReady_ = false;
  bool flying_ = false;
  int hitCount_ = 0;
  double stopAt_ = 0;
  Ref<Transform> shooter_;  // the shooter's object, whose own colliders the flight passes through
};

// The layer mask for a list of layer names; the default bullet mask when the list is empty.
uint32_t BulletMask(const World& world, const std::vector<std::string>& layers);

// The first hit of a segment that is not a collider of `ignore` (the shooter); false when none.
bool CastSegment(World& world, const Vector3& from, const Vector3& to, uint32_t mask, Transform* ignore,
                 RaycastHit& hit);

}  // namespace vekt
