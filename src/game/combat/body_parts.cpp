/*
 * Gives a character's bones their hit boxes and passes hits on them to its health. SetUpHitBoxes
 * finds each bone's collider and puts a kz_BodyPart on it, holding an index into the manager's
 * HitBoxs. A hit on a part looks up its box by that index, scales the damage, marks head shots and
 * goes on to the health manager.
 */
#include "game/combat/body_parts.h"

#include <cmath>
#include <functional>

#include "game/combat/health_manager.h"
#include "platform/physics.h"

namespace vekt {

namespace {
// A descendant of `root` named `name` (or at that path), depth first; null when there is none.
Transform* FindBone(Transform& root, const std::string& name) {
  // The direct lookup also accepts a path; the walk below compares plain names only.
  if (Transform* t = root.Find(name)) return t;
  std::function<Transform*(Transform&)> walk = [&](Transform& t) -> Transform* {
    for (Transform* child : t.children()) {
      if (child->gameObject().name() == name) return child;
      if (Transform* found = walk(*child)) return found;
    }
    return nullptr;
  };
  return walk(root);
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// kz_BodyPart

const BodyHitBox* kz_BodyPart::hitBox() const {
  kz_BodyPartManager* m = BodyManager.get();
  if (!m || HitBoxIdentifier < 0 || HitBoxIdentifier >= static_cast<int32_t>(m->HitBoxs.size()))
    return nullptr;
  return &m->HitBoxs[static_cast<size_t>(HitBoxIdentifier)];
}

bool kz_BodyPart::isHead() const {
  const BodyHitBox* box = hitBox();
  return box && box->Bone == HumanBodyBones::Head;
}

void kz_BodyPart::ReceiveDamage(DamageData damageData) {
  const BodyHitBox* box = hitBox();
  float multiplier = box ? box->DamageMultiplier : 1.0f;
  // Rounds down after scaling: 25 at a multiplier of 1.5 is 37.5 and becomes 37. A part without a
  // box passes damage on unscaled.
  damageData.Damage = math::FloorToInt(multiplier * static_cast<float>(damageData.Damage));
  damageData.isHeadShot = isHead();
  if (kz_PlayerHealthManager* h = HealtScript.get())
    h->GetDamage(damageData);
  else
    log().Warning("The hit box " + name() + " has no health to pass its damage to");
}

void kz_BodyPart::GetDamage(float damage, const std::string& t_from, DamageCause cause,
                            const Vector3& direction, int32_t weapon_ID) {
  const BodyHitBox* box = hitBox();
  DamageData e;
  e.Damage = math::FloorToInt((box ? box->DamageMultiplier : 1.0f) * damage);
  e.Direction = direction;
  e.Cause = cause;
  e.GunID = weapon_ID;
  e.From = t_from;
  e.isHeadShot = isHead();
  if (kz_PlayerHealthManager* h = HealtScript.get()) h->GetDamage(e);
}

// ---------------------------------------------------------------------------------------------
// kz_BodyPartManager

void kz_BodyPartManager::Awake() {
  SetUpHitBoxes();
}

void kz_BodyPartManager::SetUpHitBoxes() {
  // Runs once; later calls return before touching the list.
  if (setUp_) return;
  setUp_ = true;
  int playerLayer = world().NameToLayer("Player");
  kz_PlayerHealthManager* health = GetComponentInParent<kz_PlayerHealthManager>();
  std::vector<BodyHitBox> kept;
  for (BodyHitBox& box : HitBoxs) {
    Transform* bone = FindBone(transform(), box.Name);
    Collider* collider = nullptr;
    // A CharacterController is a collider too, but it is the body's movement capsule, not the
    // shape of a bone, so it is passed over.
    if (bone)
      for (Collider* c : bone->gameObject().GetComponents<Collider>())
        if (!dynamic_cast<CharacterController*>(c)) {
          collider = c;
          break;
        }
    if (!collider) {
      log().Warning("The bone: " + EnumName(box.Bone) + " doesn't have a collider.");
      continue;
    }
    box.collider = collider;
    GameObject& go = collider->gameObject();
    go.setTag("BodyPart");
    if (playerLayer >= 0) go.setLayer(playerLayer);
    kz_BodyPart* part = go.GetComponent<kz_BodyPart>();
    if (!part) part = &go.AddComponent<kz_BodyPart>();
    // The index counts kept boxes, not the original ones: if the second of three has no collider,
    // the third gets 1. It matches HitBoxs only once the kept list replaces it below.
    part->HitBoxIdentifier = static_cast<int32_t>(kept.size());
    part->HealtScript = health;
    part->BodyManager = this;
    // Copied after its collider is set, so the kept box carries it.
    kept.push_back(box);
  }
  HitBoxs = std::move(kept);
}

void kz_BodyPartManager::IgnorePlayerCollider(Collider& other) {
  for (BodyHitBox& box : HitBoxs)
    if (Collider* c = box.collider.get()) world().physics().IgnoreCollision(*c, other, true);
}

// Answers null for a bone whose box was dropped during set-up, so callers have to test the result.
Transform* kz_BodyPartManager::GetBone(HumanBodyBones bone) const {
  for (const BodyHitBox& box : HitBoxs)
    if (box.Bone == bone && box.collider) return &box.collider->transform();
  return nullptr;
}

}  // namespace vekt
