/*
 * Turns a selection of five ids into what a gun model looks like and how it handles. The weapon
 * component loads the ids, switches attachment models on and off, puts the camo on the renderer
 * and sends the ids to the other players when it is the local first-person gun. Switching a model
 * also enables or disables the modifiers under it, which change the gun's handling and undo that
 * change later, so they need to be given the gun beforehand. The lobby character's gun and the
 * class weapon lists are kept in step with the store's gun catalogue here too.
 */
#include "game/store/customizer_weapon.h"

#include <limits>

#include "game/account/player_info.h"
#include "game/app/app_manager.h"
#include "game/store/store_pref_keys.h"
#include "platform/prefs.h"
#include "platform/presentation.h"

namespace vekt {

namespace {

// The four kinds shown by switching models; the camo id is left to ApplyCamo.
constexpr kz_AttachType kAttachmentKinds[] = {kz_AttachType::Suppressers, kz_AttachType::Sights,
                                              kz_AttachType::Foregrips, kz_AttachType::Magazine};

// Adds in 64 bits and clamps to the 32-bit range, so 2147483640 plus 10 gives 2147483647 instead
// of overflowing.
int32_t Add(int32_t value, int32_t delta) {
  const int64_t sum = static_cast<int64_t>(value) + delta;
  if (sum > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (sum < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(sum);
}

}  // namespace

// ---- CustomizerAttachments -----------------------------------------------------------------------

void CustomizerAttachments::Apply(const CustomizerSelection& array) {
  // Everything is hidden before anything is shown, so the modifiers of the old models take their
  // effects back before those of the new models apply theirs.
  for (kz_AttachType kind : kAttachmentKinds)
    for (CustomizerModelInfo& entry : *Of(kind))
      if (GameObject* model = entry.Model.get()) model->SetActive(false);
  for (kz_AttachType kind : kAttachmentKinds) {
    std::vector<CustomizerModelInfo>& list = *Of(kind);
    if (list.empty()) continue;
    const int id = array[static_cast<size_t>(kind)];
    // The id is the position in the list: with three sights, 0 to 2 show one, while -1 or 3 leaves
    // all sights hidden.
    if (id < 0 || id >= static_cast<int>(list.size())) continue;
    if (GameObject* model = list[static_cast<size_t>(id)].Model.get()) model->SetActive(true);
  }
}

void CustomizerAttachments::GetAttachmentInfo(World& world, const std::string& weapon) {
  const CustomizerInfo* info = kz_CustomizerData::Of(world).GetWeapon(weapon);
  if (!info) return;
  for (kz_AttachType kind : kAttachmentKinds) {
    // An entry's ID is a position in the catalogue list of the same kind. Entries outside that
    // list keep the Info they had.
    const std::vector<AttachInfo>& catalogue = *info->Attachments.Of(kind);
    for (CustomizerModelInfo& entry : *Of(kind))
      if (entry.ID >= 0 && entry.ID < static_cast<int32_t>(catalogue.size()))
        entry.Info = catalogue[static_cast<size_t>(entry.ID)];
  }
}

void CustomizerAttachments::SetGun(CustomizableGun* gun) {
  // Inactive models matter as well: a modifier given its gun now applies itself later, when its
  // model is switched on.
  for (kz_AttachType kind : kAttachmentKinds)
    for (CustomizerModelInfo& entry : *Of(kind))
      if (GameObject* model = entry.Model.get())
        for (kz_AttachmentGunModifier* modifier :
             model->GetComponentsInChildren<kz_AttachmentGunModifier>(true))
          modifier->SetGun(gun);
}

// ---- CustomizerCamoRender ------------------------------------------------------------------------

std::string CustomizerCamoRender::ApplyCamo(World& world, const std::string& weapon, int camoID) {
  // A missing renderer, an unknown weapon or an unknown camo id all answer empty and leave the
  // current material in place.
  Renderer* render = Render.get();
  if (!render) return {};
  const CustomizerInfo* info = kz_CustomizerData::Of(world).GetWeapon(weapon);
  if (!info) return {};
  for (const CamoInfo& camo : info->Camos) {
    if (camo.ID != camoID) continue;
    // Only slot 0 exists, so another slot is refused with a warning. The test sits inside the
    // match, so an unknown camo id logs nothing.
    if (MaterialID != 0) {
      world.log().Warning("The camo slot " + std::to_string(MaterialID) + " of " + weapon +
                          " is not a material slot of its renderer");
      return {};
    }
    render->material = camo.Camo;
    Info = camo;
    return camo.Camo;
  }
  return {};
}

// ---- kz_AttachmentsPositions ---------------------------------------------------------------------

void kz_AttachmentsPositions::Init() {
  // This order fixes the meaning of defaultPositions: 0 barrel, 1 optics, 2 feeder, 3 cylinder. An
  // absent root leaves its element unchanged.
  const Ref<GameObject>* roots[] = {&BarrelRoot, &OpticsRoot, &FeederRoot, &CylinderRoot};
  for (size_t i = 0; i < 4; ++i)
    if (GameObject* root = roots[i]->get()) defaultPositions[i] = root->transform().localPosition();
}

// ---- kz_CustomizerWeapon -------------------------------------------------------------------------

CustomizableGun* kz_CustomizerWeapon::gun() const {
  // Null when no gun is set or when the component is not a CustomizableGun, so callers have to
  // allow for null.
  return dynamic_cast<CustomizableGun*>(Gun.get());
}

CustomizerSync* kz_CustomizerWeapon::sync() const {
  return gameObject().GetComponentInParent<CustomizerSync>();
}

void kz_CustomizerWeapon::Awake() {
  // Searches only when no gun was assigned. This must precede SetGun below, which passes the
  // result on to the modifiers.
  if (!Gun)
    for (Component* c : gameObject().GetComponents<Component>())
      if (dynamic_cast<CustomizableGun*>(c)) Gun = c;
  Attachments.SetGun(gun());
  if (kz_AttachmentsPositions* positions = GetComponent<kz_AttachmentsPositions>()) positions->Init();
}

// Only shows the stored selection; unlike OnEnable it sends nothing.
void kz_CustomizerWeapon::Start() {
  if (!ApplyOnStart) return;
  LoadAttachments();
  ApplyAttachments();
}

// Does its work once per component, for a first-person gun only. A gun under another player's sync
// returns before loading, since the stored selection belongs to the local player; a gun without
// any sync still loads and applies.
void kz_CustomizerWeapon::OnEnable() {
  if (!isFPWeapon || isSync) return;
  CustomizerSync* owner = sync();
  if (owner && !owner->IsLocalOwner()) return;
  LoadAttachments();
  ApplyAttachments();
  Send();
  isSync = true;
  // Registers for room callbacks so that players who enter later get the selection too; listening_
  // prevents a second registration.
  if (NetworkService* n = NetworkService::Of(world()); n && !listening_) {
    n->AddCallbackTarget(this);
    listening_ = true;
  }
}

void kz_CustomizerWeapon::OnDestroy() {
  // The service was given a raw pointer to this component, so it has to be removed before the
  // component goes away.
  if (NetworkService* n = NetworkService::Of(world()); n && listening_) n->RemoveCallbackTarget(this);
  listening_ = false;
}

// The first Send went out before this player arrived, so the current ids are sent again.
void kz_CustomizerWeapon::OnPlayerEnteredRoom(const NetPlayer&) {
  Send();
}

void kz_CustomizerWeapon::Send() {
  CustomizerSync* owner = sync();
  if (!owner) return;
  CustomizableGun* g = gun();
  // The gun's own id takes precedence; WeaponID is used only when there is no CustomizableGun.
  owner->SyncCustomizer(g ? g->CustomizerGunID() : WeaponID, kz_CustomizerData::CompileArray(AttachmentsIds));
}

void kz_CustomizerWeapon::LoadAttachments() {
  AttachmentsIds = kz_CustomizerData::LoadAttachmentsForWeapon(world(), WeaponName);
}

void kz_CustomizerWeapon::ApplyAttachments() {
  Attachments.Apply(AttachmentsIds);
  CamoRender.ApplyCamo(world(), WeaponName, AttachmentsIds[static_cast<size_t>(kz_AttachType::Camo)]);
}

// Replaces the held ids before drawing, so a later Send passes on the same selection that is
// shown.
void kz_CustomizerWeapon::ApplyAttachments(const CustomizerSelection& customIds) {
  AttachmentsIds = customIds;
  ApplyAttachments();
}

void kz_CustomizerWeapon::ApplyAttachments(const std::string& line) {
  ApplyAttachments(kz_CustomizerData::DecompileLine(line));
}

// ---- kz_AttachmentGunModifier --------------------------------------------------------------------

void kz_AttachmentGunModifier::SetGun(CustomizableGun* gun) {
  if (gun == m_Gun) return;
  // Has to run while m_Gun is still the old gun, because TakeBack undoes the effect only on the
  // gun it was applied to.
  TakeBack();
  m_Gun = gun;
  // An inactive modifier just remembers the gun, and OnEnable applies the effect later.
  if (isActiveAndEnabled()) ApplyToGun();
}

void kz_AttachmentGunModifier::OnEnable() {
  ApplyToGun();
}

void kz_AttachmentGunModifier::OnDisable() {
  TakeBack();
}

// The applied_ flag stops a second application, which would add bullets, zoom and spread twice.
// Handling gives pointers into the gun's values, and a value that is null is skipped.
void kz_AttachmentGunModifier::ApplyToGun() {
  if (!m_Gun || applied_) return;
  GunHandling h = m_Gun->Handling();
  if (OverrideAimPosition && h.aimPosition) {
    before_.aimPosition = *h.aimPosition;
    *h.aimPosition = AimPosition;
    // The scope object is touched only together with an aim override, and its former state is kept
    // so it can be put back.
    if (h.sniperScope) {
      before_.scopeActive = h.sniperScope->activeSelf();
      h.sniperScope->SetActive(!disableScope);
    }
  }
  if (OverrdieFireSound && h.fireSound) {
    before_.fireSound = *h.fireSound;
    *h.fireSound = FireSound;
  }
  // Bullets, zoom and spread are added and later subtracted, so they need no saved value: a clip
  // of 30 with 10 extra becomes 40 and goes back to 30. Aim position, sound and damage are
  // replaced and need before_.
  if (AddBullets && h.bulletsPerClip) *h.bulletsPerClip = Add(*h.bulletsPerClip, ExtraBullets);
  if (extraZoom != 0 && h.aimZoom) *h.aimZoom = Add(*h.aimZoom, extraZoom);
  if (h.extraDamage) {
    before_.extraDamage = *h.extraDamage;
    *h.extraDamage = extraDamage;
  }
  if (h.spreadMinMax) {
    h.spreadMinMax->x += extraSpread;
    h.spreadMinMax->y += extraSpread;
  }
  appliedTo_ = m_Gun;
  applied_ = true;
}

// Undoes what ApplyToGun did, under the same conditions, so the settings must not change while the
// effect is applied.
void kz_AttachmentGunModifier::TakeBack() {
  if (!applied_) return;
  applied_ = false;
  // With a different gun or none, the flag is still cleared but no values are written, as the
  // saved ones belong to the earlier gun.
  if (appliedTo_ != m_Gun || !m_Gun) return;
  GunHandling h = m_Gun->Handling();
  if (h.spreadMinMax) {
    h.spreadMinMax->x -= extraSpread;
    h.spreadMinMax->y -= extraSpread;
  }
  if (h.extraDamage) *h.extraDamage = before_.extraDamage;
  if (extraZoom != 0 && h.aimZoom) *h.aimZoom = Add(*h.aimZoom, -extraZoom);
  if (AddBullets && h.bulletsPerClip) *h.bulletsPerClip = Add(*h.bulletsPerClip, -ExtraBullets);
  if (OverrdieFireSound && h.fireSound) *h.fireSound = before_.fireSound;
  if (OverrideAimPosition && h.aimPosition) {
    *h.aimPosition = before_.aimPosition;
    if (h.sniperScope) h.sniperScope->SetActive(before_.scopeActive);
  }
}

// ---- EquipMainGun --------------------------------------------------------------------------------

void EquipMainGun::Start() {
  if (!CharacterAnimation) CharacterAnimation = GetComponentInChildren<Animator>(true);
  PlayerInfo* info = AppManager::PlayerInfoInstance();
  const std::vector<StoreGunInfo> guns = StoreWeaponCatalogue::Guns(world());
  if (!info || guns.empty()) return;
  const int id = info->PlayerCurrentEquipGun;
  // An id outside the catalogue falls back to the first gun: with 12 guns, both -1 and 12 give gun
  // 0.
  OnGunEquip(guns[id >= 0 && id < static_cast<int>(guns.size()) ? static_cast<size_t>(id) : 0].Name);
}

// Weapons are matched by object name. When no name matches, every weapon is hidden and the stored
// name stays as it was.
void EquipMainGun::OnGunEquip(const std::string& GunName) {
  for (const Ref<GameObject>& ref : Weapons) {
    GameObject* weapon = ref.get();
    if (!weapon) continue;
    if (weapon->name() == GunName) {
      if (Animator* animator = CharacterAnimation.get()) animator->Play(GunName);
      weapon->SetActive(true);
      world().prefs().SetString(store_pref_keys::kSavedGun, GunName);
      world().prefs().Save();
    } else {
      weapon->SetActive(false);
    }
  }
}

// ---- ClassWeapons --------------------------------------------------------------------------------

void ClassWeapons::UpdateList(const std::vector<StoreGunInfo>& catalogue) {
  // A gun's id is its position in the catalogue, and entries are matched by name. If A is dropped
  // from A, B, C, then B moves from 1 to 0 and C from 2 to 1, and both keep their isEnabled
  // setting.
  for (size_t i = 0; i < catalogue.size(); ++i) {
    const int32_t id = static_cast<int32_t>(i);
    WeaponItemData* item = nullptr;
    for (WeaponItemData& w : AllWeapons)
      if (w.Name == catalogue[i].Name) {
        item = &w;
        break;
      }
    if (!item)
      AllWeapons.push_back({catalogue[i].Name, id, true});
    else if (item->GunID != id)
      item->GunID = id;
  }
  // Removes by name, the same key used for matching above, so entries just added or renumbered
  // stay. An empty catalogue empties the list.
  std::erase_if(AllWeapons, [&](const WeaponItemData& w) {
    for (const StoreGunInfo& g : catalogue)
      if (g.Name == w.Name) return false;
    return true;
  });
}

}  // namespace vekt
