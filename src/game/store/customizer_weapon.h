// What a weapon model carries to show a selection (the attachment models and the camo slot), the
// in-match weapon that applies and sends the local player's selection, the attachment effect on the
// gun's handling, the lobby character's gun, and the class weapon list.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "game/store/customizer_data.h"
#include "game/store/store_links.h"
#include "platform/engine.h"
#include "platform/network.h"

namespace vekt {

class Renderer;
class Animator;
class kz_AttachmentGunModifier;

struct CustomizerModelInfo {
  int32_t price = 0;  // what the store charges
  std::string Name;
  int32_t ID = 0;
  Ref<GameObject> Model;  // may be absent
  AttachInfo Info;
};

struct CustomizerAttachments {
  std::vector<CustomizerModelInfo> Suppressers, Sights, Foregrips, Magazines;

  std::vector<CustomizerModelInfo>* Of(kz_AttachType type) { return AttachmentList(*this, type); }
  // Hides every attachment model, then shows the one each of the first four ids selects (an id
  // beyond its list shows none of that kind; an empty list is skipped).
  void Apply(const CustomizerSelection& array);
  // Each entry's Info from the catalogue: the attachment of the same kind at the entry's ID.
  void GetAttachmentInfo(World& world, const std::string& weapon);
  // Gives every attachment effect under the models the gun it changes.
  void SetGun(CustomizableGun* gun);
};

struct CustomizerCamoRender {
  // The renderer's material slot that takes the camo. The headless renderer has one slot (0).
  int32_t MaterialID = 0;
  Ref<Renderer> Render;  // may be absent
  CamoInfo Info;

  // Puts the camo with this id of the weapon's catalogue entry on the renderer; answers its
  // material, empty when nothing changed.
  std::string ApplyCamo(World& world, const std::string& weapon, int camoID);
};

class kz_AttachmentsPositions : public Component {
 public:
  Ref<GameObject> BarrelRoot, OpticsRoot, FeederRoot, CylinderRoot;  // each optional
  Ref<Transform> BarrelPosition, OpticPosition, FeederPosition, CylinderPosition;
  Ref<Transform> ModelParent;
  std::array<Vector3, 4> defaultPositions{};

  // Records the local positions of the roots that are present.
  void Init();
};

// A gun model of a player: the local player's first-person gun (isFPWeapon) or a third-person model.
class kz_CustomizerWeapon : public Component, public NetCallbacks {
 public:
  int32_t WeaponID = 0;
  std::string WeaponName;
  bool ApplyOnStart = false;
  bool isFPWeapon = false;
  CustomizerAttachments Attachments;
  CustomizerCamoRender CamoRender;
  CustomizerSelection AttachmentsIds{};
  bool isSync = false;
  Ref<Component> Gun;  // the gun component (a CustomizableGun)

  void ApplyAttachments();
  void ApplyAttachments(const CustomizerSelection& customIds);
  void ApplyAttachments(const std::string& line);
  void LoadAttachments();

  void Awake() override;
  void OnEnable() override;
  void Start() override;
  void OnDestroy() override;
  void OnPlayerEnteredRoom(const NetPlayer& player) override;

 private:
  CustomizableGun* gun() const;
  CustomizerSync* sync() const;
  void Send();
  bool listening_ = false;
};

// An attachment's effect on the gun's handling: applied each time its model is enabled, taken back
// when the model is disabled, so the gun handles as the attachments shown now say.
class kz_AttachmentGunModifier : public Component {
 public:
  bool OverrideAimPosition = false;
  bool disableScope = false;
  Vector3 AimPosition{0, 0, 0};
  int32_t extraZoom = 0;
  bool OverrdieFireSound = false;
  std::string FireSound;
  int32_t extraDamage = 0;
  float extraSpread = 0;
  bool AddBullets = false;
  int32_t ExtraBullets = 0;
  CustomizableGun* m_Gun = nullptr;

  void SetGun(CustomizableGun* gun);
  bool applied() const { return applied_; }

  void OnEnable() override;
  void OnDisable() override;

 private:
  void ApplyToGun();
  void TakeBack();

  // What the effect replaced or added, to take it back exactly.
  struct Before {
    Vector3 aimPosition;
    bool scopeActive = false;
    std::string fireSound;
    int32_t extraDamage = 0;
  } before_;
  CustomizableGun* appliedTo_ = nullptr;
  bool applied_ = false;
};

// The lobby character holding the equipped gun.
class EquipMainGun : public Component {
 public:
  Ref<Animator> CharacterAnimation;
  std::vector<Ref<GameObject>> Weapons;  // each named like a gun

  // Shows the gun of this name, plays its animator state and stores it as "Saved Gun"; every other
  // gun is hidden.
  void OnGunEquip(const std::string& GunName);
  void Start() override;
};

struct WeaponItemData {
  std::string Name;
  int32_t GunID = 0;
  bool isEnabled = true;
};

// The gun list of one loadout class.
class ClassWeapons {
 public:
  std::vector<WeaponItemData> AllWeapons;
  // In line with the weapon catalogue: missing guns added, ids corrected, guns no longer there removed.
  void UpdateList(const std::vector<StoreGunInfo>& catalogue);
};

}  // namespace vekt
