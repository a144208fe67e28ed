// The guns a player carries: gun slots, the gun in hand, taking guns (starting gun, pick-ups), throwing
// them out (a swapped gun, the dead player's guns) and blocking all weapons.
//
// Every first-person gun of the player template sits below the gun manager as a kz_Gun (inactive); a
// slot holds one of them. Only the owner's copy takes and fires guns; remote copies keep every
// first-person gun switched off (their shots are replayed by the player's network component).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "game/match/collaborators.h"
#include "platform/engine.h"

namespace vekt {

class kz_Gun;

class kz_GunManager : public Component, public IGunReceiver {
 public:
  // Template fields.
  int32_t SlotCount = 4;
  float PickUpTime = 0.5f;      // seconds before a swapped-out gun is thrown
  Ref<Transform> TrowPoint;     // where thrown guns leave; the player when empty
  Ref<Transform> PlayerCamera;  // the first-person view; the player's "Head" when empty

  // State.
  std::vector<Ref<kz_Gun>> AllGuns;      // every gun of the template, found when the manager wakes
  std::vector<Ref<kz_Gun>> PlayerEquip;  // the slots
  int32_t currentWeapon = 0;             // slot in hand
  bool isGameStarted = false;            // guns fire only once the match has started
  bool weaponsBlocked = false;

  // Taking a gun: the same gun takes the ammunition; else the first empty slot; else it replaces the
  // gun in hand, which is thrown out after PickUpTime.
  void PickUpGun(const GunPickUpData& data) override;
  // The catalogue id of the gun in hand; −1 when the hand is empty.
  int32_t GetCurrentGunID() const;
  kz_Gun* CurrentGun() const;
  kz_Gun* FindGun(int32_t gunID) const;
  bool Carries(int32_t gunID) const;
  // Puts slot `slot` in hand.
  void ChangeCurrentWeapon(int32_t slot);
  // Every carried gun into one death-drop crate at `position` (slot 0 creates the crate).
  void ThrowAllItems(bool clearSlots, const Vector3& position);
  // The gun in hand as a loose pick-up at `position`.
  void ThrwoCurrent(bool clearSlot, const Vector3& position);
  void BlockAllWeapons();
  void ReleaseWeapons(bool keepHidden);
  // An ammunition kit for the gun in hand.
  void OnPickUpAmmo(int32_t bullets, int32_t clips, int32_t projectiles);

  // The ammunition a dropped gun carries: (magazines, bullets in the magazine).
  static std::array<int32_t, 2> DropAmmo(const kz_Gun& gun);

  bool isMine() const;
  Transform* CameraTransform() const;

  void Awake() override;
  void OnEnable() override;
  void Start() override;
  void Update() override;
  void OnDisable() override;

 private:
  void ShowCurrent();
  void ThrowLater(int32_t gunID, std::array<int32_t, 2> ammo);
};

}  // namespace vekt
