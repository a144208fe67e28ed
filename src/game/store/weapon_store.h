// The weapon store's gun cards on the class-loadout screen. Every gun of the current class list has a
// card: not owned (select disabled, the lock overlay with the price), owned by subscription (select
// enabled, the overlay shrunk to the right 30 % and still selling), owned for good (no overlay). A
// purchase passes the store gate, then records the gun in the profile's owned-gun list and persists
// it ("user/addGun" in backend mode, the local profile otherwise).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "game/store/customizer_weapon.h"
#include "platform/engine.h"
#include "platform/task.h"

namespace vekt {

class Button;
class CanvasGroup;
class Image;
class RectTransform;
class Text;
class kz_ClassCustomize;

class kz_ClassInfoUI : public Component {
 public:
  static constexpr const char* kPricePrefix = "PRICE: $";

  Ref<Image> Icon;
  Ref<Text> NameText;
  Ref<Text> LockedText;
  Ref<Button> button;  // select (equip)
  int32_t ID = 0;
  Ref<RectTransform> LevelLock;  // the lock overlay, which carries the buy control
  int32_t ClassId = 0;
  int32_t ListID = 0;
  Ref<CanvasGroup> Alpha;
  int32_t Price = 0;
  Vector2 AnchorMin{0.7f, 0}, AnchorMax{1, 1};
  Ref<Button> BuyButton;  // on the overlay
  std::string GunName;

  void GetInfo(const WeaponItemData& info, int slot, int lID);
  void ChangeSlot();
  void BuyWeapons();
  void PermamantBuy();
  void subscriptionBuy();
  void BasicWeaponBought();
  void PremiumWeaponBought();

  void Awake() override;
  void OnEnable() override;

 private:
  Task FadeIn();
  void Bought(bool permanent);
  bool fadePending_ = false;
  void Refill();
  Vector2 laidOutMin_{0, 0}, laidOutMax_{1, 1};
  WeaponItemData item_;
};

// The class-loadout screen: the class lists, the cards of the current class and the gun in each slot.
class kz_ClassCustomize : public Component {
 public:
  // The gun list of each class; every list follows the weapon catalogue when the screen fills.
  std::vector<ClassWeapons> Classes{ClassWeapons{}};
  std::vector<int32_t> ClassSlots{0};  // the gun in each class slot
  int32_t CurrentClass = 0;
  Ref<Transform> CardsRoot;
  Ref<EquipMainGun> LobbyGun;
  std::vector<Ref<kz_ClassInfoUI>> Cards;

  // Builds the cards of the current class.
  void Fill();
  // Puts a gun into a class slot; the gun becomes the equipped one.
  void ChangeSlotClass(int gunID, int classID, int listID);

  void OnEnable() override;
};

}  // namespace vekt
