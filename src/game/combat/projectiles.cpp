/*
 * Deals explosion damage and runs the two kinds of projectile that cause it. kz_Projectile is
 * moved by physics and explodes when its fuse ends; kz_GrenadeLauncherProjectile moves itself,
 * casting along each frame's path, and explodes on a hit or when its flight time is over. Both
 * keep the BulletData they were given and pass it to Explode, so SetUp or SetInfo must come first.
 */
#include "game/combat/projectiles.h"

#include <cmath>
#include <vector>

#include "game/combat/body_parts.h"
#include "game/combat/health_manager.h"
#include "game/combat/links.h"
#include "game/match/game_data.h"
#include "platform/physics.h"
#include "platform/presentation.h"

namespace vekt {

namespace {
template <class T>
struct Nearest {
  T* target;
  float distance;
};

// A character can have several colliders in the blast; keeping one record with the smallest
// distance hurts it once, by its nearest part.
template <class T>
void Keep(std::vector<Nearest<T>>& list, T* target, float distance) {
  for (auto& n : list)
    if (n.target == target) {
      n.distance = std::min(n.distance, distance);
      return;
    }
  list.push_back({target, distance});
}
}  // namespace

int Explode(World& world, const Vector3& center, const BulletData& data) {
  PresentationLog::Of(world).Record(world, "effect", "explosion", nullptr, center);
  // Networked data stops after the effect, so damage and pushes come only from data without this
  // flag.
  if (data.isNetwork) return 0;
  const kz_GunInfo& info = kz_GameData::Of(world).GetWeapon(data.WeaponID);
  float radius = info.ExplosionRadius;
  if (radius <= 0 || data.Damage <= 0) return 0;
  std::vector<Nearest<kz_PlayerHealthManager>> players;
  std::vector<Nearest<IBotDamageTarget>> bots;
  for (Collider* c : world.physics().OverlapSphere(center, radius, kAllLayers, QueryTriggers::Ignore)) {
    float d = math::Distance(center, c->ClosestPoint(center));
    if (kz_PlayerHealthManager* h = c->GetComponentInParent<kz_PlayerHealthManager>())
      Keep(players, h, d);
    else if (IBotDamageTarget* b = c->GetComponentInParent<IBotDamageTarget>())
      Keep(bots, b, d);
    // The direction is normalised before scaling, so the push does not weaken with distance as the
    // damage does.
    if (data.ImpactForce > 0)
      if (Rigidbody* rb = c->attachedRigidbody(); rb && !rb->isKinematic())
        rb->AddForce(math::Normalize(c->transform().position() - center) * data.ImpactForce,
                     ForceMode::Impulse);
  }
  int hurt = 0;
  auto damageAt = [&](float distance) {
    // Falls off linearly and rounds down: 100 damage with radius 4 gives 75 at distance 1 and 0 at
    // 4 or beyond.
    return math::FloorToInt(data.Damage * (1.0f - std::min(distance / radius, 1.0f)));
  };
  for (auto& p : players) {
    int32_t damage = damageAt(p.distance);
    // Targets skipped here are not counted in the returned number.
    if (damage <= 0 || p.target->dead) continue;
    DamageData e = HitDispatch::Record(data, damage);
    e.Cause = DamageCause::Explosion;
    // For an explosion this holds the blast's centre, a point in the world, and not a unit vector;
    // bots get the same below.
    e.Direction = center;
    p.target->GetDamage(e);
    ++hurt;
  }
  for (auto& b : bots) {
    int32_t damage = damageAt(b.distance);
    if (damage <= 0) continue;
    bool fromBot = HitDispatch::FromBot(data);
    b.target->DoDamage(damage, data.WeaponName, center, data.ActorViewID, fromBot,
                       data.VektActor ? data.VektActor->Team : Team::None, false, -1);
    ++hurt;
  }
  return hurt;
}

// ---------------------------------------------------------------------------------------------
// Grenades

void kz_Projectile::SetUp(const BulletData& data) {
  data_ = data;
  exploded_ = false;
  float fuse = kz_GameData::Of(world()).GetWeapon(data.WeaponID).FuseTime;
  // Drops a fuse still running, so a repeated SetUp starts the countdown anew.
  CancelInvoke("Detonate");
  Invoke("Detonate", std::max(fuse, 0.0f), [this] { Detonate(); });
}

void kz_Projectile::Throw(const BulletData& data, const Vector3& velocity, const Vector3& angular,
                          Transform* thrower) {
  if (thrower) {
    Physics& physics = world().physics();
    // Pairs are switched off before the velocity is set, so the grenade does not bounce off its
    // thrower on leaving the hand.
    for (Collider* mine : gameObject().GetComponentsInChildren<Collider>(true))
      for (Collider* theirs : thrower->gameObject().GetComponentsInChildren<Collider>(true))
        physics.IgnoreCollision(*mine, *theirs, true);
  }
  if (Rigidbody* rb = GetComponent<Rigidbody>()) {
    rb->setVelocity(velocity);
    rb->setAngularVelocity(angular);
  }
  SetUp(data);
}

void kz_Projectile::Detonate() {
  if (exploded_) return;
  exploded_ = true;
  Explode(world(), transform().position(), data_);
  world().Destroy(&gameObject());
}

// ---------------------------------------------------------------------------------------------
// Launcher projectiles

void kz_GrenadeLauncherProjectile::SetInfo(const BulletData& data) {
  data_ = data;
  World& w = world();
  mask_ = BulletMask(w, {});
  velocity_ = transform().forward() * data.Speed;
  stopAt_ = w.time().timeAsDouble + MaxFlightTime;
  position_ = transform().position();
  flying_ = true;
  shooter_ = HitDispatch::Shooter(w, data);
}

void kz_GrenadeLauncherProjectile::Update() {
  if (!flying_) return;
  World& w = world();
  Vector3 from = position_;
  // Checked before the move, so a flight that runs out explodes at the last position reached.
  if (w.time().timeAsDouble >= stopAt_) {
    Detonate(from);
    return;
  }
  Vector3 to = from + velocity_ * w.time().deltaTime;
  RaycastHit hit;
  // Casting over the whole step keeps a fast projectile from skipping a thin wall: at speed 50 and
  // a 0.02 s frame it covers 1 m at once.
  if (CastSegment(w, from, to, mask_, shooter_.get(), hit)) {
    transform().setPosition(hit.point);
    // The centre is drawn back 0.05 along the flight path, so the blast starts in front of the
    // surface and not on it.
    Detonate(hit.point - math::Normalize(velocity_) * 0.05f);
    return;
  }
  position_ = to;
}

void kz_GrenadeLauncherProjectile::LateUpdate() {
  // The flight is reckoned in position_ and the transform follows here, after Update.
  if (flying_) transform().setPosition(position_);
}

void kz_GrenadeLauncherProjectile::Detonate(const Vector3& at) {
  flying_ = false;
  ++explosions_;
  Explode(world(), at, data_);
  // Switched off and not destroyed, so the object can fly again after another SetInfo.
  gameObject().SetActive(false);
}

}  // namespace vekt
