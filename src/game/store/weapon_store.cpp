#include "game/store/weapon_store.h"

#include "game/account/player_info.h"
#include "game/app/app_manager.h"
#include "game/store/game_shop.h"
#include "game/store/gun_buy_message_box.h"
#include "game/store/ownership.h"
#include "game/ui/text_format.h"
#include "platform/ui.h"

namespace vekt {

// ---- kz_ClassInfoUI ------------------------------------------------------------------------------

void kz_ClassInfoUI::Awake() {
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
    if (button) button->interactable = true;
    if (lock) {
      lock->gameObject().SetActive(true);
      lock->anchorMin = AnchorMin;
      lock->anchorMax = AnchorMax;
    }
  }
  StartCoroutine(FadeIn());
}

Task kz_ClassInfoUI::FadeIn() {
  if (Alpha) Alpha->alpha = 0;
  co_await Seconds{static_cast<float>(ListID) * 0.04f};
  while (Alpha && Alpha->alpha < 1) {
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
  Ref<kz_ClassInfoUI> self(this);
  store_gate::Offer(
      world(), StoreItemKind::CharacterOrGun, Price, Price,
      [self] {
        if (self) self->PremiumWeaponBought();
      },
      [self] {
        if (self) self->BasicWeaponBought();
      });
}

void kz_ClassInfoUI::PermamantBuy() {
  Ref<kz_ClassInfoUI> self(this);
  store_gate::CheckFunds(world(), StoreItemKind::CharacterOrGun, true, Price, [self] {
    if (self) self->PremiumWeaponBought();
  });
}

void kz_ClassInfoUI::subscriptionBuy() {
  Ref<kz_ClassInfoUI> self(this);
  store_gate::CheckFunds(world(), StoreItemKind::CharacterOrGun, false, Price, [self] {
    if (self) self->BasicWeaponBought();
  });
}

namespace {

// The owned record of a gun, made (with the default camo and attachments) when there is none.
std::shared_ptr<BoughtGuns> RecordFor(PlayerInfo& info, int gunID, bool& made) {
  made = false;
  if (auto owned = info.ReturnBoughtGun(gunID)) return owned;
  auto record = std::make_shared<BoughtGuns>();
  record->GunId = gunID;
  record->Attachments.emplace();
  info.PlayersGun.push_back(record);
  made = true;
  return record;
}

}  // namespace

void kz_ClassInfoUI::PremiumWeaponBought() {
  World::Scope scope(world());
  PlayerInfo* info = AppManager::PlayerInfoInstance();
  GameShop* shop = AppManager::GameShopIns();
  if (!info || !shop) {
    log().Warning("A gun purchase needs the profile and the wallet; it was dropped");
    return;
  }
  shop->SubractPremiumCoins(Price);
  bool made = false;
  std::shared_ptr<BoughtGuns> record = RecordFor(*info, ID, made);
  record->Permanant = true;
  record->SuscriptionStartDateTime.clear();
  PersistOwnedGuns(world());
  Refill();
}

void kz_ClassInfoUI::BasicWeaponBought() {
  World::Scope scope(world());
  PlayerInfo* info = AppManager::PlayerInfoInstance();
  GameShop* shop = AppManager::GameShopIns();
  if (!info || !shop) {
    log().Warning("A gun purchase needs the profile and the wallet; it was dropped");
    return;
  }
  shop->SubractCoins(Price);
  bool made = false;
  std::shared_ptr<BoughtGuns> record = RecordFor(*info, ID, made);
  record->Permanant = false;
  record->SuscriptionStartDateTime = SubscriptionStamp(world());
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
      lockRect.anchorMin = {0, 0};
      lockRect.anchorMax = {1, 1};
      card.LevelLock = &lockRect;
      card.LockedText = &w.CreateObject("Price", &lock.transform()).AddComponent<Text>();
      card.BuyButton = &w.CreateObject("Buy", &lock.transform()).AddComponent<Button>();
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
      card->GetInfo(made[i].item, CurrentClass, static_cast<int>(i));
      Cards.push_back(made[i].card);
    }
  }
}

void kz_ClassCustomize::ChangeSlotClass(int gunID, int classID, int /*listID*/) {
  if (classID < 0) return;
  if (classID >= static_cast<int>(ClassSlots.size())) ClassSlots.resize(static_cast<size_t>(classID) + 1, 0);
  ClassSlots[static_cast<size_t>(classID)] = gunID;
  World::Scope scope(world());
  if (PlayerInfo* info = AppManager::PlayerInfoInstance()) info->PlayerCurrentEquipGun = gunID;
}

}  // namespace vekt
