/*
 * Flies bullets as records in one list and turns their hits into damage, decals and pushes. SetUp
 * builds a Flight from the bullet's pose and hands it to kz_BulletFlights, whose Update casts each
 * flight's segment, queues the hits and then deals damage. LateUpdate moves the objects, places
 * the queued impacts and switches the spent bullets off, which takes their flights out of the
 * list. A bullet keeps its index in flights_ and the flight points back to it, so both must change
 * together. HitDispatch needs no flight: it works from the collider's tag and a BulletData.
 */
#include "game/combat/bullet.h"

#include <cmath>
#include <string_view>

#include "game/combat/body_parts.h"
#include "game/combat/health_manager.h"
#include "game/combat/links.h"
#include "game/combat/object_pool.h"
#include "game/match/damage.h"
#include "game/match/game_data.h"
#include "game/match/game_manager.h"
#include "platform/network.h"

namespace vekt {

namespace {
// The impact decal and hit count of a surface tag.
struct Surface {
  std::string_view tag;  // compared by length first: most tags differ in it
  const char* decal;
  int hits;
};
// A tag missing from this table gets the plain "decal" and one hit; Dirt and Water have their own
// decals but add no hits.
constexpr Surface kSurfaces[] = {{"Wood", "decalw", 1},
                                 {"Concrete", "decalc", 2},
                                 {"Metal", "decalm", 3},
                                 {"Dirt", "decals", 0},
                                 {"Water", "decalwt", 0}};

bool IsBodyTag(std::string_view tag) {
  using namespace std::string_view_literals;
  return tag == "BodyPart"sv || tag == "AI"sv || tag == "Player"sv || tag == "Projectile"sv;
}

}  // namespace

// A shot without a participant record gets an empty From and the cause Player, because FromBot
// needs a record to answer true.
DamageData HitDispatch::Record(const BulletData& data, int32_t damage) {
  DamageData e;
  e.Damage = damage;
  e.Direction = data.Position;
  e.VektActor = data.VektActor;
  e.ActorViewID = data.ActorViewID;
  e.GunID = data.WeaponID;
  e.From = data.VektActor ? data.VektActor->Name : std::string();
  e.Cause = FromBot(data) ? DamageCause::Bot : DamageCause::Player;
  return e;
}

// With view id 0 no view is asked for, and the participant's Actor is tried instead. The view's
// root is taken so that colliders anywhere on the shooter's body count as its own.
Transform* HitDispatch::Shooter(World& world, const BulletData& data) {
  if (NetworkService* n = NetworkService::Of(world))
    if (NetworkView* v = data.ActorViewID ? n->GetView(data.ActorViewID) : nullptr)
      return &v->transform().root();
  return data.VektActor && data.VektActor->Actor ? data.VektActor->Actor.get() : nullptr;
}

// An unknown layer name yields a negative index and is passed over, since shifting by it would be
// undefined. Layers 0 and 8 give 1 | 256 = 257; a list of unknown names alone gives 0, not the
// default mask.
uint32_t BulletMask(const World& world, const std::vector<std::string>& layers) {
  if (layers.empty()) {
    uint32_t mask = kDefaultRaycastLayers;
    if (int character = world.NameToLayer("Character"); character >= 0) mask &= ~(1u << character);
    return mask;
  }
  uint32_t mask = 0;
  for (const std::string& name : layers)
    if (int l = world.NameToLayer(name); l >= 0) mask |= 1u << l;
  return mask;
}

namespace {
// Tries a single Raycast first and asks for all hits only when that one belongs to the shooter.
// ignoreOf is called after a hit, so a miss spares resolving the reference. When the answer is
// false, hit may still hold the shooter's collider, so read it after true only.
template <class Ignore>
bool Cast(World& world, const Vector3& from, const Vector3& to, uint32_t mask, const Ignore& ignoreOf,
          RaycastHit& hit) {
  Vector3 d = to - from;
  float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);  // once a bullet a frame: kept inline
  // A frame with no elapsed time gives a segment of length 0, which has no direction: leave before
  // the division.
  if (length <= 0) return false;
  Vector3 dir = d / length;
  Physics& physics = world.physics();
  if (!physics.Raycast(from, dir, &hit, length, mask, QueryTriggers::Ignore)) return false;
  Transform* ignore = ignoreOf();
  if (!ignore || !hit.collider->transform().IsChildOf(*ignore)) return true;
  // The shooter's own body is in the way: the first hit past it.
  for (const RaycastHit& h : physics.RaycastAll(from, dir, length, mask, QueryTriggers::Ignore))
    if (!h.collider->transform().IsChildOf(*ignore)) {
      hit = h;
      return true;
    }
  return false;
}
}  // namespace

bool CastSegment(World& world, const Vector3& from, const Vector3& to, uint32_t mask, Transform* ignore,
                 RaycastHit& hit) {
  return Cast(
      world, from, to, mask, [ignore] { return ignore; }, hit);
}

bool CastSegment(World& world, const Vector3& from, const Vector3& to, uint32_t mask,
                 const Ref<Transform>& ignore, RaycastHit& hit) {
  return Cast(
      world, from, to, mask, [&ignore] { return ignore.get(); }, hit);
}

// ---------------------------------------------------------------------------------------------
// Hit dispatch

bool HitDispatch::Damage(World& world, Collider& collider, const BulletData& data, int32_t damage) {
  const std::string& tag = collider.gameObject().tag();
  if (tag == "BodyPart") {
    IVektDamageable* target = collider.gameObject().GetComponent<IVektDamageable>();
    if (!target) return false;
    target->ReceiveDamage(Record(data, damage));
    return true;
  }
  if (tag == "AI") {
    if (IVektDamageable* part = collider.gameObject().GetComponent<IVektDamageable>()) {
      part->ReceiveDamage(Record(data, damage));
      return true;
    }
    IBotDamageTarget* bot = collider.GetComponentInParent<IBotDamageTarget>();
    if (!bot) return false;
    bot->DoDamage(damage, data.WeaponName, data.Position, data.ActorViewID, FromBot(data),
                  data.VektActor ? data.VektActor->Team : Team::None, false, -1);
    return true;
  }
  // Real players' shots are not handled under this tag; they reach a player through the BodyPart
  // colliders. FromBot also proves that VektActor is set, which the team check below relies on.
  if (tag == "Player" && FromBot(data)) {
    kz_PlayerHealthManager* health = collider.GetComponentInParent<kz_PlayerHealthManager>();
    if (!health) return false;
    kz_GameManager* manager = world.Instance<kz_GameManager>();
    const bool spared = manager && manager->Rules().SparesTeamMates();
    if (spared && data.VektActor->Team == health->thisPlayerTeam) return false;
    DamageData e = Record(data, damage);
    e.Cause = DamageCause::Bot;
    health->GetDamage(e);
    return true;
  }
  return false;
}

int HitDispatch::Impact(World& world, const RaycastHit& hit, const Vector3& direction, float impactForce) {
  int hits = 0;
  const std::string& tag = hit.collider->gameObject().tag();
  if (!IsBodyTag(tag)) {
    const char* decal = "decal";
    hits = 1;
    for (const Surface& s : kSurfaces)
      if (std::string_view(tag) == s.tag) {
        decal = s.decal;
        hits = s.hits;
      }
    kz_ObjectPool& pool = kz_ObjectPool::Of(world);
    if (pool.CanMake(decal))
      pool.Instantiate(decal, hit.point + hit.normal * 0.01f, math::LookRotation(hit.normal));
  }
  // The force first: looking up the body walks the collider's parents, and most guns push nothing.
  if (impactForce > 0)
    if (Rigidbody* rb = hit.rigidbody(); rb && !rb->isKinematic())
      rb->AddForceAtPosition(direction * impactForce, hit.point, ForceMode::Force);
  return hits;
}

// ---------------------------------------------------------------------------------------------
// Flight

// Handed out by the pool, a bullet is set up next; its state has gone cold since its last flight and
// loads meanwhile.
void kz_Bullet::OnEnable() {
  __builtin_prefetch(&data_.VektActor, 1);
  __builtin_prefetch(&mask_, 1);
}

void kz_Bullet::SetUp(const BulletData& data) {
  World& w = world();
  if (flying_)  // set up again in flight: a new flight
    if (kz_BulletFlights* f = flights_.get()) f->Remove(*this);
  data_ = data;
  // The layer names are resolved once per bullet, so changing HittableLayers after the first
  // set-up has no effect.
  if (!maskReady_) {
    mask_ = BulletMask(w, HittableLayers);
    maskReady_ = true;
  }
  Transform& t = transform();
  // The two rolls tilt the path in the bullet's own axes: Spread 2 with rolls of 1.5 and -0.5
  // drifts 3 metres per second along its x and -1 along its y. velocity_ is kept without this
  // offset.
  float a = w.random().Range(-data.MaxSpread, data.MaxSpread);
  float b = w.random().Range(-data.MaxSpread, data.MaxSpread);
  Vector3 offset = t.TransformDirection({data.Spread * a, data.Spread * b, 1.0f});
  velocity_ = t.forward() * data.Speed;
  hitCount_ = 0;
  kz_BulletFlights::Flight f{t.position(),
                             velocity_ + offset,
                             w.time().timeAsDouble + MaxFlightTime,
                             mask_,
                             data.ImpactForce,
                             data.isNetwork,
                             this,
                             &t,
                             {}};
  f.shooter = HitDispatch::Shooter(w, data);
  // Without tracers the trail goes for good (one object less to move every frame).
  if (Trail && !kz_GameData::Of(w).BulletTracer) {
    w.Destroy(Trail.get());
    Trail.reset();
  }
  kz_BulletFlights* flights = flights_.get();
  if (!flights) {
    flights = &kz_BulletFlights::Of(w);
    flights_ = flights;
  }
  flights->Add(*this, std::move(f));
  // Set after Add, so that OnDisable and a repeated SetUp remove a flight only when one is listed.
  flying_ = true;
}

void kz_Bullet::Stop() {
  gameObject().SetActive(false);  // OnDisable ends the flight
}

void kz_Bullet::OnDisable() {
  if (flying_)
    if (kz_BulletFlights* f = flights_.get()) f->Remove(*this);
  flying_ = false;
}

void kz_Bullet::OnDestroy() {
  if (kz_BulletFlights* f = flights_.get()) f->Forget(*this);
  flying_ = false;
}

// ---------------------------------------------------------------------------------------------
// Flights

kz_BulletFlights& kz_BulletFlights::Of(World& world) {
  if (kz_BulletFlights* f = world.Instance<kz_BulletFlights>()) return *f;
  kz_BulletFlights& f = world.CreateObject("BulletFlights").AddComponent<kz_BulletFlights>();
  world.SetInstance(&f);
  return f;
}

void kz_BulletFlights::Add(kz_Bullet& bullet, Flight flight) {
  bullet.flight_ = flights_.size();
  flights_.push_back(std::move(flight));
}

// The last flight fills the gap, so removal costs the same at any list length but does not keep
// the order. Of five flights, removing index 1 moves index 4 there and sets its bullet's flight_
// to 1. The check on the back pointer makes a second removal harmless, for flight_ is not reset.
void kz_BulletFlights::Remove(kz_Bullet& bullet) {
  size_t i = bullet.flight_;
  if (i >= flights_.size() || flights_[i].bullet != &bullet) return;
  if (i + 1 != flights_.size()) {
    flights_[i] = std::move(flights_.back());
    flights_[i].bullet->flight_ = i;
  }
  flights_.pop_back();
}

void kz_BulletFlights::Forget(kz_Bullet& bullet) {
  Remove(bullet);
  // Emptied rather than erased, because Update and LateUpdate may be walking impacts_ when a
  // bullet is destroyed.
  for (Impact& im : impacts_)
    if (im.bullet == &bullet) im.bullet = nullptr;
}

void kz_BulletFlights::Update() {
  World& w = world();
  const Time& t = w.time();
  const double now = t.timeAsDouble;
  const float dt = t.deltaTime;
  for (Flight& f : flights_) {
    if (now >= f.stopAt) {
      // Stopped after the loop: Stop leads to Remove, which would reorder the list being walked.
      expired_.emplace_back(f.bullet);
      continue;
    }
    // Each segment starts where the last one ended, leaving no gap between frames: a step of 300
    // at 0.02 seconds covers 6 metres.
    Vector3 to = f.position + f.step * dt;
    RaycastHit hit;
    if (!CastSegment(w, f.position, to, f.mask, f.shooter, hit)) {
      f.position = to;
      continue;
    }
    impacts_.push_back({f.bullet, hit, math::Normalize(to - f.position), f.impactForce, f.harmless});
    f.position = hit.point;
    f.stopAt = now;  // no further cast: the impact ends the flight in LateUpdate
  }
  for (Ref<kz_Bullet>& b : expired_)
    if (kz_Bullet* bullet = b.get()) bullet->Stop();
  expired_.clear();
  // The damage of the frame's hits, once every flight has cast (a death may switch objects off).
  for (const Impact& im : impacts_) {
    // The fraction of Damage is cut off: 34.7 deals 34. The collider is checked again because an
    // earlier hit in this loop may have switched it off.
    kz_Bullet* b = im.bullet;
    if (b && !im.harmless && im.hit.collider->isActiveAndEnabled())
      HitDispatch::Damage(w, *im.hit.collider, b->data_, static_cast<int32_t>(b->data_.Damage));
  }
}

void kz_BulletFlights::LateUpdate() {
  // The bullets' objects lie apart in memory: the loads of the next few overlap this one's move.
  constexpr size_t kAhead = 8;
  const size_t n = flights_.size();
  for (size_t i = 0; i < n && i < kAhead; ++i) flights_[i].transform->PrepareMove();
  for (size_t i = 0; i < n; ++i) {
    if (i + kAhead < n) flights_[i + kAhead].transform->PrepareMove();
    flights_[i].transform->setPosition(flights_[i].position);
  }
  // Each impact switches its bullet off: the objects' loads overlap in one pass over them first.
  for (const Impact& im : impacts_)
    if (im.bullet) im.bullet->gameObject().PrepareSetActive();
  for (Impact& im : impacts_) {
    kz_Bullet* b = im.bullet;
    // The damage pass may have destroyed this bullet or switched it off already; it then places no
    // impact.
    if (!b || !b->flying_) continue;
    // The collider may have gone with the damage it took (a body switched off by its death).
    if (im.hit.collider->isActiveAndEnabled())
      b->hitCount_ += HitDispatch::Impact(world(), im.hit, im.direction, im.impactForce);
    b->Stop();
  }
  impacts_.clear();
}

}  // namespace vekt
