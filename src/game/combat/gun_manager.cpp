/*
 * Keeps the player's gun slots and decides which gun object is active. AllGuns holds the guns
 * found below the player, and PlayerEquip refers to those of them that are carried, so picking up
 * and dropping move references and create no guns. ShowCurrent carries currentWeapon and
 * weaponsBlocked over to the objects and has to run after either changes. Activating and
 * deactivating a gun in turn starts its display and ends its reloads and bursts. Guns leave
 * through an IGunDropper, if the map has one.
 */
#include "game/combat/gun_manager.h"

#include "game/combat/gun.h"
#include "game/combat/links.h"
#include "game/match/event_handler.h"
#include "game/match/properties_keys.h"
#include "platform/input.h"
#include "platform/network.h"

namespace vekt {

namespace {
const Key kSlotKeys[] = {Key::Alpha1, Key::Alpha2, Key::Alpha3, Key::Alpha4, Key::Alpha5,
                         Key::Alpha6, Key::Alpha7, Key::Alpha8, Key::Alpha9};

// The match has started when the room's clock says so, or when the map has no clock to wait for.
bool MatchStarted(World& world) {
  if (!FindInterface<IMatchClock>(world)) return true;
  // With a clock in the map but no network service or room yet, the match counts as not started.
  NetworkService* n = NetworkService::Of(world);
  NetRoom* room = n ? n->CurrentRoom() : nullptr;
  return room && room->CustomProperties().Get<int32_t>(PropertiesKeys::TimeState, 0) ==
                     static_cast<int32_t>(RoomTimeState::Started);
}
}  // namespace

bool kz_GunManager::isMine() const {
  return IsOwnersCopy(*this);
}

// Tries the assigned camera, then the child named Head, then the player itself, so the result is
// never null.
Transform* kz_GunManager::CameraTransform() const {
  if (PlayerCamera) return PlayerCamera.get();
  Transform* head = transform().Find("Head");
  return head ? head : &transform();
}

void kz_GunManager::Awake() {
  AllGuns.clear();
  for (kz_Gun* g : gameObject().GetComponentsInChildren<kz_Gun>(true)) AllGuns.emplace_back(g);
  // At least one slot exists even if SlotCount is zero or negative.
  PlayerEquip.assign(static_cast<size_t>(std::max(SlotCount, 1)), Ref<kz_Gun>());
  isGameStarted = MatchStarted(world());
  // All slots are still empty, so this switches off each gun the template left active.
  ShowCurrent();
}

void kz_GunManager::OnEnable() {
  // Copies of other players do not listen, or a pick-up by the local player would arm them too.
  if (!isMine()) return;
  kz_EventHandler& hub = kz_EventHandler::Of(world());
  hub.onPickUpGun.Subscribe(*this, [this](const GunPickUpData& d) { PickUpGun(d); });
  hub.onMatchStart.Subscribe(*this, [this] { isGameStarted = true; });
}

void kz_GunManager::OnDisable() {
  kz_EventHandler& hub = kz_EventHandler::Of(world());
  hub.onPickUpGun.Unsubscribe(this);
  hub.onMatchStart.Unsubscribe(this);
}

void kz_GunManager::Start() {
  // Only a false is checked again; a match already seen as started stays started.
  if (!isGameStarted) isGameStarted = MatchStarted(world());
}

void kz_GunManager::Update() {
  if (!isMine() || weaponsBlocked) return;
  Input& in = world().input();
  int slots = static_cast<int>(PlayerEquip.size());
  // Bounded by both the slots and the nine keys; a key of an empty slot does nothing.
  for (int i = 0; i < slots && i < static_cast<int>(std::size(kSlotKeys)); ++i)
    if (in.GetKeyDown(kSlotKeys[i]) && PlayerEquip[static_cast<size_t>(i)]) ChangeCurrentWeapon(i);
  float wheel = in.GetAxis("Mouse ScrollWheel");
  if (wheel != 0) {
    int step = wheel > 0 ? 1 : -1;
    for (int k = 1; k < slots; ++k) {
      // The second modulo brings negative results back into range: with 3 slots, slot 0 and step
      // -1, -1 becomes 2. The search passes over empty slots and ends before it returns to the
      // current one.
      int slot = ((currentWeapon + step * k) % slots + slots) % slots;
      if (PlayerEquip[static_cast<size_t>(slot)]) {
        ChangeCurrentWeapon(slot);
        break;
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Slots

kz_Gun* kz_GunManager::CurrentGun() const {
  // Null stands for an empty slot as well as an index out of range, so callers have to test the
  // result.
  if (currentWeapon < 0 || currentWeapon >= static_cast<int32_t>(PlayerEquip.size())) return nullptr;
  return PlayerEquip[static_cast<size_t>(currentWeapon)].get();
}

int32_t kz_GunManager::GetCurrentGunID() const {
  kz_Gun* g = CurrentGun();
  return g ? g->GunID : -1;
}

// Searches the guns of the template, carried or not; Carries looks only at the slots.
kz_Gun* kz_GunManager::FindGun(int32_t gunID) const {
  for (const Ref<kz_Gun>& g : AllGuns)
    if (g && g->GunID == gunID) return g.get();
  return nullptr;
}

bool kz_GunManager::Carries(int32_t gunID) const {
  for (const Ref<kz_Gun>& g : PlayerEquip)
    if (g && g->GunID == gunID) return true;
  return false;
}

void kz_GunManager::ShowCurrent() {
  kz_Gun* current = CurrentGun();
  // On other players' copies, and while weapons are blocked, show is false and all guns go off.
  bool show = isMine() && !weaponsBlocked;
  for (const Ref<kz_Gun>& g : AllGuns)
    if (g) g->gameObject().SetActive(show && g.get() == current);
}

void kz_GunManager::ChangeCurrentWeapon(int32_t slot) {
  // An empty slot is accepted and leaves the hand empty; Update tests for a gun before it calls
  // this.
  if (slot < 0 || slot >= static_cast<int32_t>(PlayerEquip.size())) return;
  currentWeapon = slot;
  ShowCurrent();
}

void kz_GunManager::PickUpGun(const GunPickUpData& data) {
  if (!isMine()) return;
  kz_Gun* gun = FindGun(data.ID);
  if (!gun) {
    log().Error("The player has no gun with id " + std::to_string(data.ID) + " to take");
    return;
  }
  auto takeAmmo = [&](kz_Gun& g) {
    // A gun taken from the world brings its ammunition; one given by the game keeps its own.
    if (!data.ItemObject) return;
    g.numberOfClips =
        g.AmmoType == AmmunitionType::Bullets ? SaturatedMul(data.Clips, g.bulletsPerClip) : data.Clips;
    g.bulletsLeft = data.Bullets;
    g.RefreshAmmoDisplay();
  };
  // A gun already carried takes no second slot and becomes ammunition; a second grenade pick-up
  // adds one projectile.
  if (Carries(data.ID)) {
    gun->OnPickUpAmmo(data.Bullets, data.Clips, 1);
    return;
  }
  for (size_t i = 0; i < PlayerEquip.size(); ++i) {
    if (PlayerEquip[i]) continue;
    PlayerEquip[i] = gun;
    // SetUp must come before takeAmmo. It fills the magazine and, the first time, multiplies a
    // Bullets reserve: run afterwards, it would turn 3 magazines of 50, already stored as 150
    // bullets, into 7500.
    gun->SetUp();
    takeAmmo(*gun);
    ChangeCurrentWeapon(static_cast<int32_t>(i));
    return;
  }
  // All slots are full, so the gun in hand gives way. It is read first because the assignment
  // below overwrites its slot.
  kz_Gun* old = CurrentGun();
  std::array<int32_t, 2> oldAmmo{old ? old->numberOfClips : 0, old ? old->bulletsLeft : 0};
  int32_t oldID = old ? old->GunID : -1;
  PlayerEquip[static_cast<size_t>(currentWeapon)] = gun;
  gun->SetUp();
  takeAmmo(*gun);
  ShowCurrent();
  if (oldID >= 0) ThrowLater(oldID, oldAmmo);
}

// Takes the id and counts by value, because the gun object stays in the player and may change
// before the delay ends. The drop point is read only when the throw happens.
void kz_GunManager::ThrowLater(int32_t gunID, std::array<int32_t, 2> ammo) {
  Invoke("ThrowSwapped", PickUpTime, [this, gunID, ammo] {
    IGunDropper* dropper = FindInterface<IGunDropper>(world());
    if (!dropper) {
      log().Warning("No pick-up manager in this map: the swapped gun " + std::to_string(gunID) + " is gone");
      return;
    }
    Vector3 at = TrowPoint ? TrowPoint->position() : transform().position();
    dropper->TrownGun(gunID, at, ammo, false);
  });
}

std::array<int32_t, 2> kz_GunManager::DropAmmo(const kz_Gun& gun) {
  // Turns a bullet reserve back into whole magazines, the reverse of takeAmmo: 130 bullets at 50
  // each give 2. The size test avoids a division by zero.
  int32_t clips = gun.AmmoType == AmmunitionType::Bullets && gun.bulletsPerClip > 0
                      ? gun.numberOfClips / gun.bulletsPerClip
                      : gun.numberOfClips;
  return {clips, gun.bulletsLeft};
}

void kz_GunManager::ThrowAllItems(bool clearSlots, const Vector3& position) {
  IGunDropper* dropper = FindInterface<IGunDropper>(world());
  if (!dropper) {
    log().Warning("No pick-up manager in this map: the guns are not dropped");
  } else {
    for (size_t i = 0; i < PlayerEquip.size(); ++i)
      if (kz_Gun* g = PlayerEquip[i].get())
        dropper->TrownAllGunsInInventory(g->GunID, position, DropAmmo(*g), i != 0, static_cast<int32_t>(i));
  }
  // The slots are emptied after the drops, which still read the guns, and also when the map has no
  // dropper.
  if (clearSlots) {
    for (Ref<kz_Gun>& g : PlayerEquip) g.reset();
    ShowCurrent();
  }
}

void kz_GunManager::ThrwoCurrent(bool clearSlot, const Vector3& position) {
  kz_Gun* g = CurrentGun();
  if (!g) return;
  if (IGunDropper* dropper = FindInterface<IGunDropper>(world()))
    dropper->TrownGun(g->GunID, position, DropAmmo(*g), clearSlot);
  else
    log().Warning("No pick-up manager in this map: the gun in hand is not dropped");
  if (clearSlot) {
    // The gun object itself stays in AllGuns for a later pick-up; only the slot lets go of it.
    PlayerEquip[static_cast<size_t>(currentWeapon)].reset();
    ShowCurrent();
  }
}

void kz_GunManager::BlockAllWeapons() {
  // Set before ShowCurrent, which reads it to hide the guns.
  weaponsBlocked = true;
  ShowCurrent();
  if (IPlayerShotSync* sync = FindInterfaceIn<IPlayerShotSync>(gameObject())) sync->SetWeaponBlocked(true);
}

void kz_GunManager::ReleaseWeapons(bool keepHidden) {
  weaponsBlocked = false;
  // With keepHidden the guns stay off until something else calls ShowCurrent, such as a change of
  // slot.
  if (!keepHidden) ShowCurrent();
  if (IPlayerShotSync* sync = FindInterfaceIn<IPlayerShotSync>(gameObject())) sync->SetWeaponBlocked(false);
}

void kz_GunManager::OnPickUpAmmo(int32_t bullets, int32_t clips, int32_t projectiles) {
  // Ammunition goes to the gun in hand only; with an empty hand nothing is added.
  if (kz_Gun* g = CurrentGun()) g->OnPickUpAmmo(bullets, clips, projectiles);
}

}  // namespace vekt
