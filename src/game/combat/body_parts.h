// The hit boxes of a player body: one collider per bone, each carrying a kz_BodyPart that turns a
// bullet's record into player damage with the bone's multiplier.
//
// The body's kz_BodyPartManager lists its bones in HitBoxs; when it wakes, each bone's collider is
// tagged "BodyPart", put on the layer "Player" and given its kz_BodyPart. A bone without a collider is
// skipped with a warning. Player templates list ten bones in this order: left upper leg, left lower
// leg, right upper leg, right lower leg, spine, left upper arm, left lower arm, head, right upper arm,
// right lower arm.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "game/match/damage.h"
#include "platform/engine.h"

namespace vekt {

class Collider;
class kz_PlayerHealthManager;
class kz_BodyPartManager;

// The humanoid bones a hit box can sit on.
enum class HumanBodyBones : int32_t {
  Hips = 0,
  LeftUpperLeg,
  LeftLowerLeg,
  RightUpperLeg,
  RightLowerLeg,
  Spine,
  LeftUpperArm,
  LeftLowerArm,
  Head,
  RightUpperArm,
  RightLowerArm,
};
template <>
struct EnumMembers<HumanBodyBones> {
  static constexpr EnumMember<HumanBodyBones> list[] = {{"Hips", HumanBodyBones::Hips},
                                                        {"LeftUpperLeg", HumanBodyBones::LeftUpperLeg},
                                                        {"LeftLowerLeg", HumanBodyBones::LeftLowerLeg},
                                                        {"RightUpperLeg", HumanBodyBones::RightUpperLeg},
                                                        {"RightLowerLeg", HumanBodyBones::RightLowerLeg},
                                                        {"Spine", HumanBodyBones::Spine},
                                                        {"LeftUpperArm", HumanBodyBones::LeftUpperArm},
                                                        {"LeftLowerArm", HumanBodyBones::LeftLowerArm},
                                                        {"Head", HumanBodyBones::Head},
                                                        {"RightUpperArm", HumanBodyBones::RightUpperArm},
                                                        {"RightLowerArm", HumanBodyBones::RightLowerArm}};
};

// One hit box: the bone object's name (a path below the manager's object), its bone, its multiplier
// and the bone's collider (found when the manager wakes).
struct BodyHitBox {
  std::string Name;
  HumanBodyBones Bone = HumanBodyBones::Spine;
  float DamageMultiplier = 1.0f;
  Ref<Collider> collider;
};

class kz_BodyPart : public Component, public IVektDamageable {
 public:
  int32_t HitBoxIdentifier = 0;  // index into the manager's HitBoxs
  Ref<kz_PlayerHealthManager> HealtScript;
  Ref<kz_BodyPartManager> BodyManager;

  // The bullet's record with this bone's multiplier (floored) and head rule, to the owner's GetDamage.
  void ReceiveDamage(DamageData damageData) override;
  // The same from loose values.
  void GetDamage(float damage, const std::string& t_from, DamageCause cause, const Vector3& direction,
                 int32_t weapon_ID);

  const BodyHitBox* hitBox() const;
  bool isHead() const;
};

class kz_BodyPartManager : public Component {
 public:
  std::vector<BodyHitBox> HitBoxs;
  // The dead local player's kill camera, remembered by the death sequence.
  Ref<GameObject> KillCamera;

  // Every hit box collider ignores collisions with `collider` (a team mate's capsule, say).
  void IgnorePlayerCollider(Collider& collider);
  // The transform of a bone; null when the body has no such hit box.
  Transform* GetBone(HumanBodyBones bone) const;

  void Awake() override;

 private:
  void SetUpHitBoxes();
  bool setUp_ = false;
};

}  // namespace vekt
