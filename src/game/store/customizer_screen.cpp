/*
 * Drives the customizer screen from the weapon list down to a purchase. The manager builds one
 * list entry per weapon model; pressing an unlocked entry shows that model, makes its gun the
 * player's selected gun and then fills the item buttons, in that order, because the item buttons
 * read and write ownership through the selected gun. Picking an item goes back through the manager
 * to the shown weapon, which changes its array of five ids and redraws itself. A purchase is
 * recorded in the selected gun's owned arrays and equips the item at once, but the choice of ids
 * is stored only when the manager's Save runs.
 */
#include "game/store/customizer_screen.h"

#include <algorithm>

#include "game/account/player_info.h"
#include "game/app/app_manager.h"
#include "game/store/gun_buy_message_box.h"
#include "game/store/ownership.h"
#include "platform/presentation.h"
#include "platform/ui.h"

namespace vekt {

namespace {

// Camo is left out because it has no model to switch on: it goes through CamoRender and the
// catalogue's Camos, and FillItems handles it separately at index 4.
constexpr kz_AttachType kAttachmentKinds[] = {kz_AttachType::Suppressers, kz_AttachType::Sights,
                                              kz_AttachType::Foregrips, kz_AttachType::Magazine};

// Can answer null, so callers test the result before using it.
kz_CustomizerManager* Manager(World& world) {
  return world.FindObjectOfType<kz_CustomizerManager>(true);
}

}  // namespace

// ---- kz_Customizer -------------------------------------------------------------------------------

void kz_Customizer::Awake() {
  // Has to run before the loop below, which copies names and prices out of the Info that this call
  // fills in.
  Attachments.GetAttachmentInfo(world(), WeaponName);
  // A model entry without a name or price of its own shows and charges the catalogue's.
  for (kz_AttachType kind : kAttachmentKinds)
    for (CustomizerModelInfo& entry : *Attachments.Of(kind)) {
      if (entry.Name.empty()) entry.Name = entry.Info.Name;
      // A price of 0 means "not set": an entry with 0 whose catalogue price is 500 is sold for
      // 500, while an entry with 300 keeps its 300.
      if (entry.price == 0) entry.price = entry.Info.Price;
    }
}

// Loads the stored selection on the first enable only. ShowWeapon switches models off and on as
// the player browses, and loading again each time would throw away choices that are not saved yet.
void kz_Customizer::OnEnable() {
  if (loaded_) return;
  loaded_ = true;
  AttachmentsIds = kz_CustomizerData::LoadAttachmentsForWeapon(world(), WeaponName);
  Attachments.Apply(AttachmentsIds);
  CamoRender.ApplyCamo(world(), WeaponName, AttachmentsIds[static_cast<size_t>(kz_AttachType::Camo)]);
}

// Changes the selection in memory and on the model; nothing is stored until Save. Camo is sent on
// to ChangeCamo because it is drawn by the renderer and not by a model.
void kz_Customizer::ChangeAttachment(kz_AttachType typ, int ID) {
  if (typ == kz_AttachType::Camo) return ChangeCamo(ID);
  AttachmentsIds[static_cast<size_t>(typ)] = ID;
  // Takes the whole selection, since Apply hides the models of all four kinds before it shows the
  // selected ones.
  Attachments.Apply(AttachmentsIds);
  ++changeEffects[static_cast<size_t>(typ)];
}

// Redraws only the camo, so the attachment models and their state are left alone.
void kz_Customizer::ChangeCamo(int ID) {
  AttachmentsIds[static_cast<size_t>(kz_AttachType::Camo)] = ID;
  CamoRender.ApplyCamo(world(), WeaponName, ID);
  ++changeEffects[static_cast<size_t>(kz_AttachType::Camo)];
}

// Writes all five ids together, including the kinds the player did not touch.
void kz_Customizer::Save() {
  kz_CustomizerData::SaveAttachmentsForWeapon(world(), WeaponName, AttachmentsIds);
  log().Info("successfully saved");
}

// ---- kz_CustomizerInfoButton ---------------------------------------------------------------------

void kz_CustomizerInfoButton::Init(kz_Customizer* weapon, int gunID, const std::string& name,
                                   const std::string& icon) {
  World::Scope scope(world());
  customizerWeapon = weapon;
  GunId = gunID;
  if (m_Text) m_Text->setText(name);
  if (weaponIcon) weaponIcon->sprite = icon;
  if (lockedText) lockedText->setText(kGunNotBought);
  PlayerInfo* info = AppManager::PlayerInfoInstance();
  // Without player info the gun counts as not owned, so the entry starts locked.
  const bool owned = info && info->ReturnBoughtGun(gunID);
  lockedStatus = owned ? 0 : 1;
  if (lockedUI) lockedUI->SetActive(!owned);
}

void kz_CustomizerInfoButton::OnPress() {
  // Init sets only 0 or 1, so an entry for a gun that is not owned stops here, before it can
  // change the shown weapon or the selected gun.
  if (lockedStatus != 0 && lockedStatus != 3) return;
  World::Scope scope(world());
  // The siblings, this entry included, are collected on the first press and reused afterwards.
  // They are held as Refs and tested before each use.
  if (AllButtons.empty() && transform().parent())
    for (Transform* sibling : transform().parent()->children())
      if (auto* b = sibling->gameObject().GetComponent<kz_CustomizerInfoButton>()) AllButtons.push_back(b);
  if (kz_CustomizerManager* manager = Manager(world())) manager->ShowWeapon(customizerWeapon.get());
  // This makes locked entries interactable too; what keeps them from working is the lockedStatus
  // test at the top. Only the picked entry is then disabled, which marks it as the current one.
  for (const Ref<kz_CustomizerInfoButton>& other : AllButtons)
    if (other && other->button) other->button->interactable = true;
  if (button) button->interactable = false;
  // Must come before FillItems: the item buttons work out their locks from SelectedGun, so filling
  // first would show the ownership of the gun picked before.
  if (PlayerInfo* info = AppManager::PlayerInfoInstance()) info->SetSelectedGun(GunId);
  if (kz_CustomizerManager* manager = Manager(world())) manager->FillItems();
}

// ---- kz_AttachmentInfoButton ---------------------------------------------------------------------

std::vector<AttachmentType>* kz_AttachmentInfoButton::OwnedArray(bool make) {
  // Answers a pointer into the selected gun's own record, so a change made through it changes what
  // the player owns. It is null when there is no player info or no selected gun.
  World::Scope scope(world());
  PlayerInfo* info = AppManager::PlayerInfoInstance();
  if (!info || !info->SelectedGun) return nullptr;
  BoughtGuns& gun = *info->SelectedGun;
  // Camos are kept on the gun itself, so they need no attachments record and are found even when
  // the gun has none.
  if (m_Type == kz_AttachType::Camo) return &gun.Skin;
  if (!gun.Attachments) {
    // Callers that only look pass false, so showing a button never adds an empty record to the
    // gun; Bought passes true because it is about to store an entry.
    if (!make) return nullptr;
    gun.Attachments.emplace();
  }
  BoughtAttachments& a = *gun.Attachments;
  // The record's field names differ from the kinds: Sights are kept in Scope and Foregrips in
  // Body. Camo was answered above, and its case only completes the switch.
  switch (m_Type) {
    case kz_AttachType::Suppressers:
      return &a.Silencer;
    case kz_AttachType::Sights:
      return &a.Scope;
    case kz_AttachType::Foregrips:
      return &a.Body;
    case kz_AttachType::Magazine:
      return &a.mag;
    case kz_AttachType::Camo:
      break;
  }
  return nullptr;
}

// An entry's GunId holds the item's id here, not a gun number. Subscription entries count as owned
// too, which makes this looser than !Locked.
bool kz_AttachmentInfoButton::Owned() {
  const std::vector<AttachmentType>* owned = OwnedArray(false);
  return owned &&
         std::any_of(owned->begin(), owned->end(), [&](const AttachmentType& e) { return e.GunId == ID; });
}

// Fills the button from a model entry and leaves it transparent until the fade; d is the delay in
// seconds before that fade begins.
void kz_AttachmentInfoButton::Init(const CustomizerModelInfo& info, kz_AttachType typ, float d,
                                   bool isSelected) {
  if (Alpha) Alpha->alpha = 0;
  Price = info.price;
  ID = info.ID;
  m_Type = typ;
  ItemName = info.Name.empty() ? info.Info.Name : info.Name;
  if (m_Text) m_Text->setText(ItemName);
  selected = isSelected;
  ShowState(d);
}

void kz_AttachmentInfoButton::InitCamo(const CamoInfo& info, float d, bool isSelected) {
  if (Alpha) Alpha->alpha = 0;
  Price = info.Price;
  ID = info.ID;
  m_Type = kz_AttachType::Camo;
  ItemName = info.Name;
  if (CamoImg) CamoImg->texture = kz_CustomizerData::Of(world()).Preview(info);
  // The reduced overlay of a camo spans the full width and 0.3 of the height, while attachments
  // keep the default strip from 0.7 to 1 of the width.
  AnchorMin = {0, 0};
  AnchorMax = {1, 0.3f};
  selected = isSelected;
  ShowState(d);
}

// Recomputes the lock, the overlay and both buttons from the player's record, then asks for a
// fade. It runs on Init and again after a purchase, so it must not rely on earlier values of
// Locked.
void kz_AttachmentInfoButton::ShowState(float d) {
  World::Scope scope(world());
  PlayerInfo* info = AppManager::PlayerInfoInstance();
  PermanentGun = info && info->SelectedGun && info->SelectedGun->Permanant;
  Locked = true;
  bool reduced = false;
  if (const std::vector<AttachmentType>* owned = OwnedArray(false)) {
    for (const AttachmentType& entry : *owned) {
      if (entry.GunId != ID) continue;
      Locked = false;
      // A subscribed item on a permanent gun stays for sale, so it is locked with the small
      // overlay. The same entry on a subscribed gun is simply unlocked, and an item without an
      // entry keeps the full overlay.
      if (!entry.Permanant && PermanentGun) {
        reduced = true;
        Locked = true;
      }
    }
  }
  if (RectTransform* block = blockUI.get()) {
    if (reduced) {
      block->anchorMin = AnchorMin;
      block->anchorMax = AnchorMax;
    } else {
      block->anchorMin = {0, 0};
      block->anchorMax = {1, 1};
    }
    block->gameObject().SetActive(Locked);
  }
  if (PriceText) PriceText->setText(std::to_string(Price));
  if (m_Type != kz_AttachType::Camo && BuyButton) BuyButton->interactable = Locked;
  // Uses Owned and not Locked: a subscribed item on a permanent gun is still marked Locked so it
  // can be bought, yet the player may equip it meanwhile.
  if (button) button->interactable = Owned() && !selected;
  fadeDelay_ = d;
  // The fade is left as a request, because the button may be inactive now; in that case the next
  // OnEnable starts it.
  fadePending_ = true;
  if (isActiveAndEnabled()) OnEnable();
}

// Clearing the flag gives each ShowState at most one fade, so merely hiding and showing the button
// again does not replay it.
void kz_AttachmentInfoButton::OnEnable() {
  if (!fadePending_) return;
  fadePending_ = false;
  StartCoroutine(FadeIn(fadeDelay_));
}

// Waits d seconds, plays the optional sound at the main camera, or at the origin when there is
// none, and then raises alpha by 2 per second. From 0 that takes half a second: frames of 0.1 s
// add 0.2 each, and the min stops the last step at 1. Alpha is tested again after each wait, and a
// button already at 1 leaves the loop at once.
Task kz_AttachmentInfoButton::FadeIn(float d) {
  co_await Seconds{d};
  if (!InitAudio.empty()) {
    Camera* camera = Camera::Main(world());
    AudioSource::PlayClipAtPoint(world(), InitAudio,
                                 camera ? camera->transform().position() : Vector3{0, 0, 0});
  }
  while (Alpha && Alpha->alpha < 1) {
    Alpha->alpha = std::min(1.0f, Alpha->alpha + 2 * world().time().deltaTime);
    co_await NextFrame{};
  }
}

// Reads the gun's ownership afresh, since it may have changed after the button was last shown.
// Bought is handed over as the step that records the purchase.
void kz_AttachmentInfoButton::BuyWeapons() {
  World::Scope scope(world());
  PlayerInfo* info = AppManager::PlayerInfoInstance();
  PermanentGun = info && info->SelectedGun && info->SelectedGun->Permanant;
  // On a gun held by subscription the item can only be had for a month.
  GatePurchase(*this, StoreItemKind::AttachmentOrCamo, Price,
               PermanentGun ? std::nullopt : std::optional<bool>(false), &kz_AttachmentInfoButton::Bought);
}

// Fixes the term to false, which Bought treats as a subscription, whatever kind of ownership the
// gun has.
void kz_AttachmentInfoButton::subscriptionBuy() {
  GatePurchase(*this, StoreItemKind::AttachmentOrCamo, Price, false, &kz_AttachmentInfoButton::Bought);
}

// Fixes the term to true, which Bought records as permanent ownership.
void kz_AttachmentInfoButton::PermamantBuy() {
  GatePurchase(*this, StoreItemKind::AttachmentOrCamo, Price, true, &kz_AttachmentInfoButton::Bought);
}

void kz_AttachmentInfoButton::BasicWeaponBought() {
  Bought(false);
}

void kz_AttachmentInfoButton::PremiumWeaponBought() {
  Bought(true);
}

// Everything that can be missing is looked up before PayFor, so when the purchase parties or the
// owned array are absent, nothing is charged or recorded.
void kz_AttachmentInfoButton::Bought(bool permanent) {
  PurchaseParties p = FindPurchaseParties(world(), "attachment or camo");
  std::vector<AttachmentType>* owned = p ? OwnedArray(true) : nullptr;
  if (!owned) return;
  World::Scope scope(world());
  PayFor(*p.shop, permanent, Price);
  if (permanent)
    BuyPermanent(*owned);
  else
    BuySubscrption(*owned);
  // Comes after the array has changed, so that the new or renewed entry is part of what is
  // persisted.
  PersistOwnedGuns(world());
  Equip();
}

// An entry that already exists is renewed in place with the new stamp, which keeps one entry per
// item; otherwise one is appended. BoughtGun refers to the array inside the player's record, so
// the final assignment is what stores it.
void kz_AttachmentInfoButton::BuySubscrption(std::vector<AttachmentType>& BoughtGun) {
  const std::string stamp = SubscriptionStamp(world());
  for (AttachmentType& entry : BoughtGun)
    if (entry.GunId == ID) {
      entry.Permanant = false;
      entry.SuscriptionStartDateTime = stamp;
      return;
    }
  std::vector<AttachmentType> grown = BoughtGun;
  grown.push_back({ID, false, stamp});
  BoughtGun = std::move(grown);
}

void kz_AttachmentInfoButton::BuyPermanent(std::vector<AttachmentType>& BoughtGun) {
  for (AttachmentType& entry : BoughtGun)
    if (entry.GunId == ID) {
      entry.Permanant = true;
      // A permanent entry carries no start time, so turning a subscription into permanent
      // ownership clears the old stamp.
      entry.SuscriptionStartDateTime.clear();
      return;
    }
  std::vector<AttachmentType> grown = BoughtGun;
  grown.push_back({ID, true, ""});
  BoughtGun = std::move(grown);
}

// Selects first and refreshes second: OnSelect sets selected, and ShowState then removes the
// overlay and keeps the select button disabled for the item in use.
void kz_AttachmentInfoButton::Equip() {
  if (m_Type == kz_AttachType::Camo)
    OnSelectCamo();
  else
    OnSelect();
  ShowState(0);
}

// Applies the item to the shown weapon, then makes the buttons under one parent behave like a
// radio group. FillItems gives each kind its own parent, so picking a sight leaves the chosen
// magazine as it is.
void kz_AttachmentInfoButton::OnSelect() {
  World::Scope scope(world());
  kz_CustomizerManager* manager = Manager(world());
  if (manager) {
    if (m_Type == kz_AttachType::Camo)
      manager->OnSelectCamo(ID);
    else
      manager->OnSelectAttachment(m_Type, ID);
  }
  if (transform().parent())
    for (Transform* sibling : transform().parent()->children())
      if (auto* other = sibling->gameObject().GetComponent<kz_AttachmentInfoButton>();
          other && other != this) {
        other->selected = false;
        // The item that was selected becomes pickable again, while items not owned stay disabled.
        if (other->button) other->button->interactable = other->Owned();
      }
  selected = true;
  if (button) button->interactable = false;
  if (manager) manager->Separate();
}

// Needs no camo code of its own, because OnSelect already branches on m_Type.
void kz_AttachmentInfoButton::OnSelectCamo() {
  OnSelect();
}

// ---- kz_CustomizerManager ------------------------------------------------------------------------

void kz_CustomizerManager::Awake() {
  // Models assigned beforehand are kept; the children are searched only when the list is empty.
  if (CustomizerWeapons.empty())
    for (kz_Customizer* weapon : gameObject().GetComponentsInChildren<kz_Customizer>(true))
      CustomizerWeapons.push_back(weapon);
}

void kz_CustomizerManager::OnEnable() {
  BuildWeaponList();
}

// Runs on each enable of the screen, so it removes the old entries before building new ones from
// CustomizerWeapons; Init then reads ownership again.
void kz_CustomizerManager::BuildWeaponList() {
  World& w = world();
  World::Scope scope(w);
  for (const Ref<kz_CustomizerInfoButton>& b : WeaponButtons)
    if (b) w.DestroyImmediate(&b->gameObject());
  WeaponButtons.clear();
  Transform* root = WeaponListRoot ? WeaponListRoot.get() : &transform();
  const std::vector<StoreGunInfo> guns = StoreWeaponCatalogue::Guns(w);
  // Entries are created inside the batch and initialised after it closes, so each is kept here as
  // a Ref together with its weapon.
  std::vector<std::pair<Ref<kz_CustomizerInfoButton>, kz_Customizer*>> made;
  {
    World::Batch batch(w);
    for (const Ref<kz_Customizer>& ref : CustomizerWeapons) {
      kz_Customizer* weapon = ref.get();
      if (!weapon) continue;
      GameObject& go = w.CreateObject(weapon->WeaponName, root);
      auto& entry = go.AddComponent<kz_CustomizerInfoButton>();
      entry.m_Text = &w.CreateObject("Name", &go.transform()).AddComponent<Text>();
      entry.weaponIcon = &w.CreateObject("Icon", &go.transform()).AddComponent<Image>();
      entry.button = &go.AddComponent<Button>();
      GameObject& lock = w.CreateObject("Locked", &go.transform());
      entry.lockedUI = &lock;
      entry.lockedText = &lock.AddComponent<Text>();
      Ref<kz_CustomizerInfoButton> self(&entry);
      // Captures a Ref and not a raw pointer, so a click that arrives after the entry is gone does
      // nothing.
      entry.button->onClick.AddListener([self] {
        if (self) self->OnPress();
      });
      made.emplace_back(self, weapon);
    }
  }
  for (auto& [entry, weapon] : made) {
    if (!entry) continue;
    // The gun id is used as a position in the store's gun list to find the icon. A negative id
    // such as -1 becomes 0, and an id past the end gives an empty icon; Init still receives the
    // unchanged GunID.
    const size_t id = static_cast<size_t>(std::max(0, weapon->GunID));
    entry->Init(weapon, weapon->GunID, weapon->WeaponName,
                id < guns.size() ? guns[id].GunIcon : std::string());
    WeaponButtons.push_back(entry);
  }
}

// Passing null hides every model and leaves no current weapon. The item buttons are not touched
// here, so the caller has to call FillItems afterwards, as OnPress does.
void kz_CustomizerManager::ShowWeapon(kz_Customizer* weapon) {
  for (const Ref<kz_Customizer>& ref : CustomizerWeapons)
    if (kz_Customizer* w = ref.get()) w->gameObject().SetActive(w == weapon);
  current_ = weapon;
  separated = false;
}

// Builds the objects and listeners only; price, lock and selection stay at their defaults until
// Init or InitCamo is called.
kz_AttachmentInfoButton& kz_CustomizerManager::MakeItemButton(Transform& parent, const std::string& name) {
  World& w = world();
  GameObject& go = w.CreateObject(name, &parent);
  auto& item = go.AddComponent<kz_AttachmentInfoButton>();
  item.Alpha = &go.AddComponent<CanvasGroup>();
  item.m_Text = &w.CreateObject("Name", &go.transform()).AddComponent<Text>();
  item.CamoImg = &w.CreateObject("Preview", &go.transform()).AddComponent<RawImage>();
  item.button = &go.AddComponent<Button>();
  // The price and the buy button are children of this object, so hiding the overlay in ShowState
  // hides them with it.
  GameObject& lock = w.CreateObject("Lock", &go.transform());
  item.blockUI = &lock.AddComponent<RectTransform>();
  item.PriceText = &w.CreateObject("Price", &lock.transform()).AddComponent<Text>();
  item.BuyButton = &w.CreateObject("Buy", &lock.transform()).AddComponent<Button>();
  Ref<kz_AttachmentInfoButton> self(&item);
  item.button->onClick.AddListener([self] {
    if (self) self->OnSelect();
  });
  item.BuyButton->onClick.AddListener([self] {
    if (self) self->BuyWeapons();
  });
  return item;
}

// Rebuilds the buttons for the current weapon in two passes: create them all inside a batch, then
// initialise them by position.
void kz_CustomizerManager::FillItems() {
  World& w = world();
  World::Scope scope(w);
  for (auto& list : ItemButtons) {
    for (const Ref<kz_AttachmentInfoButton>& b : list)
      if (b) w.DestroyImmediate(&b->gameObject());
    list.clear();
  }
  kz_Customizer* weapon = current_.get();
  // Tested after the clean-up, so with no weapon picked the old weapon's buttons are still
  // removed.
  if (!weapon) return;
  Transform* root = ItemListRoot ? ItemListRoot.get() : &transform();
  // The order has to match the values of kz_AttachType, because the same index picks the name, the
  // parent list and the slot in ItemButtons.
  static constexpr const char* kKindNames[] = {"Suppressers", "Sights", "Foregrips", "Magazines", "Camos"};
  std::array<Transform*, 5> lists{};
  for (size_t k = 0; k < lists.size(); ++k) {
    // The parent of each kind survives a refill and is found again by name; creating it each time
    // would pile up empty lists.
    Transform* existing = root->Find(kKindNames[k]);
    lists[k] = existing ? existing : &w.CreateObject(kKindNames[k], root).transform();
  }
  const CustomizerInfo* catalogue = kz_CustomizerData::Of(w).GetWeapon(weapon->WeaponName);
  {
    World::Batch batch(w);
    for (kz_AttachType kind : kAttachmentKinds) {
      const size_t k = static_cast<size_t>(kind);
      for (const CustomizerModelInfo& model : *weapon->Attachments.Of(kind))
        ItemButtons[k].push_back(&MakeItemButton(*lists[k], model.Name));
    }
    if (catalogue)
      for (const CamoInfo& camo : catalogue->Camos)
        ItemButtons[4].push_back(&MakeItemButton(*lists[4], camo.Name));
  }
  for (kz_AttachType kind : kAttachmentKinds) {
    const size_t k = static_cast<size_t>(kind);
    const auto& models = *weapon->Attachments.Of(kind);
    // Button i belongs to models[i], as both were walked in the same order above. The delay grows
    // by 0.1 s per item, so the third button (i = 2) starts fading after 0.2 s.
    for (size_t i = 0; i < models.size() && i < ItemButtons[k].size(); ++i)
      if (kz_AttachmentInfoButton* b = ItemButtons[k][i].get())
        b->Init(models[i], kind, static_cast<float>(i) * 0.1f, models[i].ID == weapon->AttachmentsIds[k]);
  }
  // The selected camo is found by comparing ids, not positions, so the order of Camos does not
  // matter here.
  if (catalogue)
    for (size_t i = 0; i < catalogue->Camos.size() && i < ItemButtons[4].size(); ++i)
      if (kz_AttachmentInfoButton* b = ItemButtons[4][i].get())
        b->InitCamo(catalogue->Camos[i], static_cast<float>(i) * 0.1f,
                    catalogue->Camos[i].ID == weapon->AttachmentsIds[4]);
}

// Does nothing, not even the sound, while no weapon is shown.
void kz_CustomizerManager::OnSelectAttachment(kz_AttachType typ, int ID) {
  kz_Customizer* weapon = current_.get();
  if (!weapon) return;
  weapon->ChangeAttachment(typ, ID);
  if (AudioSource* source = Source.get()) source->PlayOneShot(OnChangeAttachmentSound, 1.0f);
}

void kz_CustomizerManager::OnSelectCamo(int ID) {
  kz_Customizer* weapon = current_.get();
  if (!weapon) return;
  weapon->ChangeCamo(ID);
  if (AudioSource* source = Source.get()) source->PlayOneShot(OnChangeCamoSound, 1.0f);
}

void kz_CustomizerManager::Save() {
  kz_Customizer* weapon = current_.get();
  if (!weapon) return;
  if (Loading) Loading->SetActive(true);
  weapon->Save();
  saved = true;
  // The loading sign is removed after a fixed 2 seconds; the saving call has already returned by
  // then. The Ref guards against the screen being destroyed during the wait.
  Invoke("HideLoading", 2.0f, [self = Ref<kz_CustomizerManager>(this)] {
    if (self && self->Loading) self->Loading->SetActive(false);
  });
}

// ShowWeapon resets this flag, so it tells whether an item was picked since the current weapon was
// shown.
void kz_CustomizerManager::Separate() {
  separated = true;
}

}  // namespace vekt
