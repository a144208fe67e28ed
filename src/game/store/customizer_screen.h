// The weapon customizer screen: the weapon list (only owned guns can be picked), the picked weapon's
// model with its attachments and camo, and one item button per attachment and camo that shows the
// item's ownership and sells it through the store gate. The choice per weapon is saved as the five
// ids of customizer_data.h.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "game/store/customizer_weapon.h"
#include "platform/engine.h"
#include "platform/task.h"

namespace vekt {

class AudioSource;
class Button;
class CanvasGroup;
class Image;
class RawImage;
class RectTransform;
class Text;
class kz_CustomizerManager;
struct AttachmentType;

// The weapon model on the customizer screen.
class kz_Customizer : public Component {
 public:
  std::string WeaponName;
  int32_t GunID = 0;
  CustomizerAttachments Attachments;
  CustomizerCamoRender CamoRender;
  CustomizerSelection AttachmentsIds{};
  // Times each kind's change effect restarted (the screen's movement effects), by kz_AttachType.
  std::array<int, 5> changeEffects{};

  void ChangeAttachment(kz_AttachType typ, int ID);
  void ChangeCamo(int ID);
  void Save();

  void Awake() override;
  void OnEnable() override;

 private:
  bool loaded_ = false;
};

// One entry of the customizer's weapon list.
class kz_CustomizerInfoButton : public Component {
 public:
  static constexpr const char* kGunNotBought = "Gun Not Bought";

  Ref<Text> m_Text;
  Ref<Image> weaponIcon;
  Ref<Text> lockedText;
  Ref<Button> button;
  Ref<GameObject> lockedUI;
  std::vector<Ref<kz_CustomizerInfoButton>> AllButtons;
  Ref<kz_Customizer> customizerWeapon;
  int32_t lockedStatus = 1;  // 0 unlocked, 1 locked; presses count only at 0 or 3
  int32_t GunId = 0;

  // Shows the weapon's name, icon and lock text; locked when the gun is not owned.
  void Init(kz_Customizer* weapon, int gunID, const std::string& name, const std::string& icon);
  void OnPress();
};

// One attachment or camo of the picked weapon: not owned (full overlay with the price), owned (no
// overlay), or owned by subscription on a permanent gun (reduced overlay, for sale again).
class kz_AttachmentInfoButton : public Component {
 public:
  Ref<Text> m_Text;
  Ref<RawImage> CamoImg;
  Ref<RectTransform> blockUI;  // the lock overlay with the price and the buy control
  Ref<Text> PriceText;
  Ref<CanvasGroup> Alpha;
  std::string InitAudio;
  int32_t ID = 0;
  kz_AttachType m_Type = kz_AttachType::Suppressers;
  bool Locked = true;
  int32_t Price = 0;
  bool PermanentGun = false;
  Vector2 AnchorMin{0.7f, 0}, AnchorMax{1, 1};
  Ref<Button> button;     // selects (equips) the item; usable once the item is owned
  Ref<Button> BuyButton;  // on the overlay
  bool selected = false;
  std::string ItemName;

  void Init(const CustomizerModelInfo& info, kz_AttachType typ, float d, bool selected);
  void InitCamo(const CamoInfo& info, float d, bool selected);
  void OnSelect();
  void OnSelectCamo();
  void BuyWeapons();
  void subscriptionBuy();
  void PermamantBuy();
  void BasicWeaponBought();
  void PremiumWeaponBought();
  void BuySubscrption(std::vector<AttachmentType>& BoughtGun);
  void BuyPermanent(std::vector<AttachmentType>& BoughtGun);

  // The picked gun's owned array of this item's kind; null when the gun has no attachments record.
  std::vector<AttachmentType>* OwnedArray(bool make);
  bool Owned();

  void OnEnable() override;

 private:
  void Bought(bool permanent);
  void ShowState(float d);
  void Equip();
  Task FadeIn(float d);
  float fadeDelay_ = 0;
  bool fadePending_ = false;
};

class kz_CustomizerManager : public Component {
 public:
  // The screen's weapon models, one per catalogue weapon (found among the children when empty).
  std::vector<Ref<kz_Customizer>> CustomizerWeapons;
  Ref<Transform> WeaponListRoot;
  Ref<Transform> ItemListRoot;
  Ref<GameObject> Loading;
  Ref<AudioSource> Source;
  std::string OnChangeAttachmentSound = "attachment_change";
  std::string OnChangeCamoSound = "camo_change";
  bool saved = false;
  bool separated = false;

  std::vector<Ref<kz_CustomizerInfoButton>> WeaponButtons;
  // The item buttons of the picked weapon, by kz_AttachType.
  std::array<std::vector<Ref<kz_AttachmentInfoButton>>, 5> ItemButtons;

  kz_Customizer* current() const { return current_.get(); }
  // Shows a weapon model (the others hidden) and fills its item buttons.
  void ShowWeapon(kz_Customizer* weapon);
  void FillItems();
  void OnSelectAttachment(kz_AttachType typ, int ID);
  void OnSelectCamo(int ID);
  void Save();
  void Separate();

  void Awake() override;
  void OnEnable() override;

 private:
  void BuildWeaponList();
  kz_AttachmentInfoButton& MakeItemButton(Transform& parent, const std::string& name);
  Ref<kz_Customizer> current_;
};

}  // namespace vekt
