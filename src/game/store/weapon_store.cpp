/*
 * Shows the guns of a class as cards and carries out what their buttons ask. Fill creates a card
 * for each enabled weapon, and GetInfo dresses it from the catalogue and the profile. Selecting
 * goes through ChangeSlot to ChangeSlotClass and the lobby gun. Buying goes through GatePurchase,
 * which is handed Bought; that pays, updates the ownership record, persists it and refills the
 * card. A card has to be awake before GetInfo, because Awake notes the overlay's original
 * rectangle.
 */
#include "game/store/weapon_store.h"

#include "game/account/player_info.h"
#include "game/app/app_manager.h"
#include "game/store/gun_buy_message_box.h"
#include "game/store/ownership.h"
#include "game/ui/text_format.h"
#include "platform/ui.h"

namespace vekt {

// ---- kz_ClassInfoUI ------------------------------------------------------------------------------

void kz_ClassInfoUI::Awake() {
  // GetInfo moves these anchors for a monthly gun, so the original ones are kept here to be
  // restored.
  if (RectTransform* lock = LevelLock.get()) {
    laidOutMin_ = lock->anchorMin;
    laidOutMax_ = lock->anchorMax;
  }
}

void kz_ClassInfoUI::GetInfo(const WeaponItemData& info, int slot, int lID) {
  World::Scope scope(world());
  item_ = info;
  const std::vector<StoreGunInfo> guns = StoreWeaponCatalogue::Guns(world());
  StoreGunInfo gun;
  // An id outside the catalogue shows the first gun's name, icon and price, while ID keeps the id
  // that was asked for. With an empty catalogue the card has a blank name and price 0.
  if (info.GunID >= 0 && info.GunID < static_cast<int32_t>(guns.size()))
    gun = guns[static_cast<size_t>(info.GunID)];
  else if (!guns.empty())
    gun = guns.front();
  if (Icon) Icon->sprite = gun.GunIcon;
  if (NameText) NameText->setText(ToUpper(gun.Name));
  if (LockedText) LockedText->setText(kPricePrefix + std::to_string(gun.Price));
  GunName = gun.Name;
  ID = info.GunID;
  ClassId = slot;
  ListID = lID;
  Price = gun.Price;

  PlayerInfo* profile = AppManager::PlayerInfoInstance();
  std::shared_ptr<BoughtGuns> owned = profile ? profile->ReturnBoughtGun(ID) : nullptr;
  RectTransform* lock = LevelLock.get();
  // Restored on every fill, since the card may have shown a monthly gun before and that shrinks
  // the overlay.
  if (lock) {
    lock->anchorMin = laidOutMin_;
    lock->anchorMax = laidOutMax_;
  }
  if (!owned) {
    if (button) button->interactable = false;
    if (lock) lock->gameObject().SetActive(true);
  } else if (owned->Permanant) {
    if (button) button->interactable = true;
    if (lock) lock->gameObject().SetActive(false);
  } else {
    // A monthly gun can be selected, yet its overlay stays visible at the AnchorMin and AnchorMax
    // rectangle: the buy button is a child of the overlay, so hiding it would remove the way to
    // buy again.
    if (button) button->interactable = true;
    if (lock) {
      lock->gameObject().SetActive(true);
      lock->anchorMin = AnchorMin;
      lock->anchorMax = AnchorMax;
    }
  }
  // A card made while its screen is being opened fades in once it is shown.
  fadePending_ = true;
  // A card that is already active may get no further enable, so the fade is started by hand; an
  // inactive one keeps the flag until it is enabled.
  if (isActiveAndEnabled()) OnEnable();
}

void kz_ClassInfoUI::OnEnable() {
  // The flag limits the fade to one per fill; enabling the card again without new data leaves it
  // as it is.
  if (!fadePending_) return;
  fadePending_ = false;
  StartCoroutine(FadeIn());
}

Task kz_ClassInfoUI::FadeIn() {
  if (Alpha) Alpha->alpha = 0;
  // Staggers the cards by position: ListID 5 waits 0.2 seconds.
  co_await Seconds{static_cast<float>(ListID) * 0.04f};
  while (Alpha && Alpha->alpha < 1) {
    // Alpha grows by 2 a second, so the fade takes about half a second; a frame of 0.02 seconds
    // adds 0.04, and min stops it at 1.
    Alpha->alpha = std::min(1.0f, Alpha->alpha + 2 * world().time().deltaTime);
    co_await NextFrame{};
  }
}

void kz_ClassInfoUI::Refill() {
  GetInfo(item_, ClassId, ListID);
}

void kz_ClassInfoUI::ChangeSlot() {
  World::Scope scope(world());
  if (kz_ClassCustomize* loadout = world().FindObjectOfType<kz_ClassCustomize>(true))
    loadout->ChangeSlotClass(ID, ClassId, ListID);
  if (EquipMainGun* lobbyGun = world().FindObjectOfType<EquipMainGun>(true)) lobbyGun->OnGunEquip(GunName);
}

void kz_ClassInfoUI::BuyWeapons() {
  // The empty choice leaves the term open, where the two methods below fix it as for good (true)
  // or a month (false).
  GatePurchase(*this, StoreItemKind::CharacterOrGun, Price, {}, &kz_ClassInfoUI::Bought);
}

void kz_ClassInfoUI::PermamantBuy() {
  GatePurchase(*this, StoreItemKind::CharacterOrGun, Price, true, &kz_ClassInfoUI::Bought);
}

void kz_ClassInfoUI::subscriptionBuy() {
  GatePurchase(*this, StoreItemKind::CharacterOrGun, Price, false, &kz_ClassInfoUI::Bought);
}

void kz_ClassInfoUI::PremiumWeaponBought() {
  Bought(true);
}

void kz_ClassInfoUI::BasicWeaponBought() {
  Bought(false);
}

// The record has to be changed before Refill, which reads ownership back from the profile.
void kz_ClassInfoUI::Bought(bool permanent) {
  PurchaseParties p = FindPurchaseParties(world(), "gun");
  // If a party to the purchase is missing, nothing is paid or recorded.
  if (!p) return;
  World::Scope scope(world());
  PayFor(*p.shop, permanent, Price);
  // An existing record is updated in place, so a monthly gun later bought for good keeps its
  // attachments.
  std::shared_ptr<BoughtGuns> record = p.info->ReturnBoughtGun(ID);
  if (!record) {
    // A new record comes with the default camo and attachments.
    record = std::make_shared<BoughtGuns>();
    record->GunId = ID;
    record->Attachments.emplace();
    p.info->PlayersGun.push_back(record);
  }
  record->Permanant = permanent;
  // A start date belongs to a subscription only; buying for good wipes an earlier one.
  record->SuscriptionStartDateTime = permanent ? std::string() : SubscriptionStamp(world());
  PersistOwnedGuns(world());
  Refill();
}

// ---- kz_ClassCustomize ---------------------------------------------------------------------------

void kz_ClassCustomize::OnEnable() {
  Fill();
}

void kz_ClassCustomize::Fill() {
  World& w = world();
  World::Scope scope(w);
  // An index out of range falls back to the first class; the next line covers the case where there
  // is none.
  if (CurrentClass < 0 || CurrentClass >= static_cast<int32_t>(Classes.size())) CurrentClass = 0;
  if (Classes.empty()) return;
  ClassWeapons& list = Classes[static_cast<size_t>(CurrentClass)];
  list.UpdateList(StoreWeaponCatalogue::Guns(w));
  for (const Ref<kz_ClassInfoUI>& card : Cards)
    if (card) w.Destroy(&card->gameObject());
  Cards.clear();
  Transform* root = CardsRoot ? CardsRoot.get() : &transform();
  struct Pending {
    Ref<kz_ClassInfoUI> card;
    WeaponItemData item;
  };
  std::vector<Pending> made;
  {
    // The parts are attached inside the batch and the cards filled after it ends, so LevelLock is
    // set by the time Awake reads it.
    World::Batch batch(w);
    for (const WeaponItemData& item : list.AllWeapons) {
      if (!item.isEnabled) continue;
      GameObject& go = w.CreateObject(item.Name, root);
      kz_ClassInfoUI& card = go.AddComponent<kz_ClassInfoUI>();
      card.Alpha = &go.AddComponent<CanvasGroup>();
      card.Icon = &w.CreateObject("Icon", &go.transform()).AddComponent<Image>();
      card.NameText = &w.CreateObject("Name", &go.transform()).AddComponent<Text>();
      card.button = &w.CreateObject("Select", &go.transform()).AddComponent<Button>();
      GameObject& lock = w.CreateObject("Lock", &go.transform());
      RectTransform& lockRect = lock.AddComponent<RectTransform>();
      // Covers the whole card; this is the rectangle Awake records.
      lockRect.anchorMin = {0, 0};
      lockRect.anchorMax = {1, 1};
      card.LevelLock = &lockRect;
      card.LockedText = &w.CreateObject("Price", &lock.transform()).AddComponent<Text>();
      card.BuyButton = &w.CreateObject("Buy", &lock.transform()).AddComponent<Button>();
      // The listeners hold a checked reference because a later Fill destroys the card.
      Ref<kz_ClassInfoUI> self(&card);
      card.button->onClick.AddListener([self] {
        if (self) self->ChangeSlot();
      });
      card.BuyButton->onClick.AddListener([self] {
        if (self) self->BuyWeapons();
      });
      made.push_back({self, item});
    }
  }
  // Filled once awake (the overlay's laid-out rectangle is read then).
  for (size_t i = 0; i < made.size(); ++i) {
    if (kz_ClassInfoUI* card = made[i].card.get()) {
      // The position counts enabled weapons only: of three with the second disabled, the cards get
      // 0 and 1.
      card->GetInfo(made[i].item, CurrentClass, static_cast<int>(i));
      Cards.push_back(made[i].card);
    }
  }
}

void kz_ClassCustomize::ChangeSlotClass(int gunID, int classID, int /*listID*/) {
  if (classID < 0) return;
  // Grows the list on demand with gun id 0 in the gaps: from one slot, class 3 makes four, and
  // slots 1 and 2 hold 0.
  if (classID >= static_cast<int>(ClassSlots.size())) ClassSlots.resize(static_cast<size_t>(classID) + 1, 0);
  ClassSlots[static_cast<size_t>(classID)] = gunID;
  World::Scope scope(world());
  PlayerInfo* info = AppManager::PlayerInfoInstance();
  // Without a profile the slot change above still stands, but nothing is stored.
  if (!info) return;
  info->PlayerCurrentEquipGun = gunID;
  // Local mode keeps the equipped gun in the stored profile; the backend has no request for it, so a
  // signed-in device keeps it as the lobby gun's "Saved Gun".
  if (!AppManager::BackendMode()) info->SaveData();
}

}  // namespace vekt
