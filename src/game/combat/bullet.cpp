#include "game/combat/bullet.h"

#include <cmath>

#include "game/combat/body_parts.h"
#include "game/combat/damage.h"
#include "game/combat/health_manager.h"
#include "game/combat/links.h"
#include "game/combat/object_pool.h"
#include "game/match/game_data.h"
#include "game/match/game_manager.h"
#include "platform/network.h"

namespace vekt {

namespace {
// The impact decal and hit count of a surface tag.
struct Surface {
  const char* tag;
  const char* decal;
  int hits;
};
constexpr Surface kSurfaces[] = {{"Wood", "decalw", 1},
                                 {"Concrete", "decalc", 2},
                                 {"Metal", "decalm", 3},
                                 {"Dirt", "decals", 0},
                                 {"Water", "decalwt", 0}};

bool IsBodyTag(const std::string& tag) {
  return tag == "BodyPart" || tag == "AI" || tag == "Player" || tag == "Projectile";
}

DamageData RecordFor(const BulletData& data, int32_t damage) {
  DamageData e;
  e.Damage = damage;
  e.Direction = data.Position;
  e.VektActor = data.VektActor;
  e.ActorViewID = data.ActorViewID;
  e.GunID = data.WeaponID;
  e.From = data.VektActor ? data.VektActor->Name : std::string();
  e.Cause = HitDispatch::FromBot(data) ? DamageCause::Bot : DamageCause::Player;
  return e;
}
}  // namespace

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

bool CastSegment(World& world, const Vector3& from, const Vector3& to, uint32_t mask, Transform* ignore,
                 RaycastHit& hit) {
  Vector3 d = to - from;
  float length = math::Length(d);
  if (length <= 0) return false;
  Vector3 dir = d / length;
  Physics& physics = world.physics();
  if (!physics.Raycast(from, dir, &hit, length, mask, QueryTriggers::Ignore)) return false;
  if (!ignore || !hit.collider->transform().IsChildOf(*ignore)) return true;
  // The shooter's own body is in the way: the first hit past it.
  for (const RaycastHit& h : physics.RaycastAll(from, dir, length, mask, QueryTriggers::Ignore))
    if (!h.collider->transform().IsChildOf(*ignore)) {
      hit = h;
      return true;
    }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Hit dispatch

bool HitDispatch::Damage(World& world, Collider& collider, const BulletData& data, int32_t damage) {
  const std::string& tag = collider.gameObject().tag();
  if (tag == "BodyPart") {
    IVektDamageable* target = collider.gameObject().GetComponent<IVektDamageable>();
    if (!target) return false;
    target->ReceiveDamage(RecordFor(data, damage));
    return true;
  }
  if (tag == "AI") {
    if (IVektDamageable* part = collider.gameObject().GetComponent<IVektDamageable>()) {
      part->ReceiveDamage(RecordFor(data, damage));
      return true;
    }
    IBotDamageTarget* bot = collider.GetComponentInParent<IBotDamageTarget>();
    if (!bot) return false;
    bot->DoDamage(damage, data.WeaponName, data.Position, data.ActorViewID, FromBot(data),
                  data.VektActor ? data.VektActor->Team : Team::None, false, -1);
    return true;
  }
  if (tag == "Player" && FromBot(data)) {
    kz_PlayerHealthManager* health = collider.GetComponentInParent<kz_PlayerHealthManager>();
    if (!health) return false;
    kz_GameManager* manager = world.Instance<kz_GameManager>();
    bool teamMode = manager && IsTeamMode(manager->RoomGameMode());
    if (teamMode && data.VektActor->Team == health->thisPlayerTeam) return false;
    DamageData e = RecordFor(data, damage);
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
      if (tag == s.tag) {
        decal = s.decal;
        hits = s.hits;
      }
    if (world.HasTemplate(decal))
      kz_ObjectPool::Of(world).Instantiate(decal, hit.point + hit.normal * 0.01f,
                                           math::LookRotation(hit.normal));
  }
  if (Rigidbody* rb = hit.rigidbody(); rb && !rb->isKinematic() && impactForce > 0)
    rb->AddForceAtPosition(direction * impactForce, hit.point, ForceMode::Force);
  return hits;
}

// ---------------------------------------------------------------------------------------------
// Flight

void kz_Bullet::SetUp(const BulletData& data) {
  data_ = data;
  World& w = world();
  if (!maskReady_) {
    mask_ = BulletMask(w, HittableLayers);
    maskReady_ = true;
  }
  float a = w.random().Range(-data.MaxSpread, data.MaxSpread);
  float b = w.random().Range(-data.MaxSpread, data.MaxSpread);
  offset_ = transform().TransformDirection({data.Spread * a, data.Spread * b, 1.0f});
  velocity_ = transform().forward() * data.Speed;
  hitCount_ = 0;
  flying_ = true;
  stopAt_ = w.time().timeAsDouble + MaxFlightTime;
  shooter_.reset();
  if (NetworkService* n = NetworkService::Of(w))
    if (NetworkView* v = data.ActorViewID ? n->GetView(data.ActorViewID) : nullptr)
      shooter_ = &v->transform().root();
  if (!shooter_ && data.VektActor && data.VektActor->Actor) shooter_ = data.VektActor->Actor.get();
  if (Trail) Trail->SetActive(kz_GameData::Of(w).BulletTracer);
}

void kz_Bullet::Update() {
  if (!flying_) return;
  World& w = world();
  const Time& t = w.time();
  if (t.timeAsDouble >= stopAt_) {
    Stop();
    return;
  }
  Vector3 from = transform().position();
  Vector3 to = from + (velocity_ + offset_) * t.deltaTime;
  RaycastHit hit;
  if (CastSegment(w, from, to, mask_, shooter_.get(), hit)) {
    transform().setPosition(hit.point);
    Hit(hit, math::Normalize(to - from));
    return;
  }
  transform().setPosition(to);
}

void kz_Bullet::Hit(const RaycastHit& hit, const Vector3& direction) {
  World& w = world();
  if (!data_.isNetwork) HitDispatch::Damage(w, *hit.collider, data_, static_cast<int32_t>(data_.Damage));
  hitCount_ += HitDispatch::Impact(w, hit, direction, data_.ImpactForce);
  Stop();
}

void kz_Bullet::Stop() {
  flying_ = false;
  gameObject().SetActive(false);
}

void kz_Bullet::OnDisable() {
  flying_ = false;
}

}  // namespace vekt
