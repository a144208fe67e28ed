// A simulated bullet: flies in a straight line with a little spread, casts a ray along the segment it
// travelled each frame, and hands what it hits to the hit dispatch (by the hit collider's tag). Only
// bullets that are not `isNetwork` deal damage: those replayed for other players' shots are harmless.
//
// Bullets, decals and death icons come from the scene's object pool (object_pool.h) and are switched
// off rather than destroyed.
#pragma once

#include <cstdint>
#include <string>

#include "game/match/damage.h"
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
  // The damage record of a hit by the shot: the dealer's record, view and gun, the shot's origin as
  // direction, cause Player (Bot for a bot's shot).
  static DamageData Record(const BulletData& data, int32_t damage);
  // The shooter's object (by its view, else by its participant record), whose own colliders the shot
  // passes through; null when neither is known.
  static Transform* Shooter(World& world, const BulletData& data);
};

class kz_BulletFlights;

class kz_Bullet : public Component {
  // What a frame reads of a bullet in flight lies first, beside the component's own state.
  bool flying_ = false;
  bool maskReady_ = false;
  int hitCount_ = 0;
  size_t flight_ = 0;  // place in the flights' list
  Ref<kz_BulletFlights> flights_;
  BulletData data_;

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

  void OnEnable() override;
  void OnDisable() override;
  void OnDestroy() override;

 private:
  friend class kz_BulletFlights;
  void Stop();

  Vector3 velocity_{0, 0, 0};
  uint32_t mask_ = 0;
};

// Flies every bullet of a World in one pass: in Update each flight casts a ray along the segment it
// travels this frame and deals the damage of what it hit; in LateUpdate every bullet object moves
// to its flight's place and the impacts of the frame are placed. So the casts of one frame see no
// transform moved since the frame began (the physics scene syncs once a frame, not once a bullet),
// and a frame of bullets is one walk over one list. Made when the first bullet flies.
class kz_BulletFlights : public Component {
 public:
  static kz_BulletFlights& Of(World& world);
  size_t flying() const { return flights_.size(); }

  void Update() override;
  void LateUpdate() override;

 private:
  friend class kz_Bullet;
  struct Flight {
    Vector3 position;
    Vector3 step;  // metres per second: the velocity and the spread offset
    double stopAt;
    uint32_t mask;
    float impactForce;  // the bullet's, with what deals damage: an impact reads no bullet
    bool harmless;      // a replayed shot
    kz_Bullet* bullet;
    Transform* transform;
    Ref<Transform> shooter;  // the shooter's object, whose own colliders the flight passes through
  };
  // A hit of this frame, applied in LateUpdate. The bullet is emptied when it is destroyed before.
  struct Impact {
    kz_Bullet* bullet;
    RaycastHit hit;
    Vector3 direction;
    float impactForce;
    bool harmless;
  };
  void Add(kz_Bullet& bullet, Flight flight);
  void Remove(kz_Bullet& bullet);
  // The bullet goes for good: its flight and its impacts of this frame with it.
  void Forget(kz_Bullet& bullet);

  std::vector<Flight> flights_;
  std::vector<Impact> impacts_;
  std::vector<Ref<kz_Bullet>> expired_;
};

// The layer mask for a list of layer names; the default bullet mask when the list is empty.
uint32_t BulletMask(const World& world, const std::vector<std::string>& layers);

// The first hit of a segment that is not a collider of `ignore` (the shooter); false when none.
bool CastSegment(World& world, const Vector3& from, const Vector3& to, uint32_t mask, Transform* ignore,
                 RaycastHit& hit);
// The same, with the shooter looked at only when something was hit.
bool CastSegment(World& world, const Vector3& from, const Vector3& to, uint32_t mask,
                 const Ref<Transform>& ignore, RaycastHit& hit);

}  // namespace vekt
