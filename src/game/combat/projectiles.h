// Grenades and launcher projectiles, and the explosion they end in: damage by distance to every
// player and bot within the catalogue's ExplosionRadius (full damage at the centre, none at the edge),
// with the cause Explosion. Like bullets, projectiles replayed for another player's shot (`isNetwork`)
// explode harmlessly.
#pragma once

#include <cstdint>

#include "game/combat/bullet.h"
#include "platform/engine.h"

namespace vekt {

// The explosion of a grenade or projectile at `center` with the record of the shot. Answers how many
// players and bots it hurt.
int Explode(World& world, const Vector3& center, const BulletData& data);

// A thrown grenade: a rigid body that bounces about and explodes when its catalogue fuse runs out.
class kz_Projectile : public Component {
 public:
  // Starts the fuse; the grenade leaves with `velocity` and spins with `angular`, passing through the
  // thrower's own colliders.
  void Throw(const BulletData& data, const Vector3& velocity, const Vector3& angular, Transform* thrower);
  // The same record without a throw (a replay sets its body itself).
  void SetUp(const BulletData& data);
  const BulletData& data() const { return data_; }
  bool exploded() const { return exploded_; }

 private:
  void Detonate();
  BulletData data_;
  bool exploded_ = false;
};

// A launcher's projectile: flies straight like a bullet and explodes where it hits (or when its flight
// time is over). Pooled.
class kz_GrenadeLauncherProjectile : public Component {
 public:
  float MaxFlightTime = 5;
  void SetInfo(const BulletData& data);
  const BulletData& data() const { return data_; }
  bool flying() const { return flying_; }
  int explosions() const { return explosions_; }

  // Casts in Update, moves in LateUpdate (as bullets do).
  void Update() override;
  void LateUpdate() override;

 private:
  void Detonate(const Vector3& at);
  BulletData data_;
  Vector3 velocity_{0, 0, 0};
  Vector3 position_{0, 0, 0};
  double stopAt_ = 0;
  bool flying_ = false;
  int explosions_ = 0;
  uint32_t mask_ = 0;
  Ref<Transform> shooter_;
};

}  // namespace vekt
