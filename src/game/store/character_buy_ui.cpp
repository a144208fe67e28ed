/*
 * Drives a carousel of offers in which one button either buys or selects the character on show.
 * Awake gets the offers and ties them to their models. Show switches the models, copies the offer
 * into CurrentModel and sets the button to buy, then CheckSelectedCharacter turns it to selecting,
 * or disables it, if the character is owned. Bought pays, updates the ownership record and
 * refreshes the button. CurrentEquipModel and CurrentModel must stay on the same offer: the first
 * is used to look up ownership, the second to pay.
 */
#include "game/store/character_buy_ui.h"

#include "game/account/player_info.h"
#include "game/app/app_manager.h"
#include "game/store/gun_buy_message_box.h"
#include "game/store/ownership.h"
#include "game/ui/text_format.h"
#include "platform/content.h"
#include "platform/json.h"
#include "platform/json_binder.h"
#include "platform/presentation.h"
#include "platform/ui.h"

namespace vekt {

bool CharacterBuyUI::LoadOffers(World& world, const std::string& file, std::vector<PurchaseableModel>& out) {
  Json doc;
  std::string error;
  if (!ContentRegistry::ReadFile(world, file, doc, error)) {
    world.log().Error(error);
    return false;
  }
  JsonBinding b(file);
  // Offers are bound into a local list, so out keeps its old content when the file is rejected.
  std::vector<PurchaseableModel> offers;
  JsonObjectBinder root(b, "");
  root.Custom(
      "Offers",
      [&](const Json& v, const std::string& at) {
        JsonBindObjects(v, offers, b, at, [](JsonObjectBinder& f, PurchaseableModel& m) {
          f.Field("ModelID", m.ModelID, Need::Required)
              .Field("ModelPrice", m.ModelPrice, Need::Required)
              .Field("ModelName", m.ModelName, Need::Required)
              .Field("Despcription", m.Despcription);
        });
      },
      Need::Required);
  // The callbacks above fill offers during Apply, so the id check has to come after it. Ids 0 and
  // 2, for example, give an error at the second entry, which must be 1.
  root.Apply(doc);
  // The carousel position is the offer id.
  for (size_t i = 0; i < offers.size(); ++i)
    if (offers[i].ModelID != static_cast<int32_t>(i))
      b.Error(JsonIndex("Offers", i) + ".ModelID",
              "must be " + std::to_string(i) + " (offers run 0, 1, 2 …)");
  for (const std::string& w : b.warnings()) world.log().Warning(w);
  if (!b.ok()) {
    for (const std::string& e : b.errors()) world.log().Error(e);
    return false;
  }
  out = std::move(offers);
  return true;
}

void CharacterBuyUI::Awake() {
  // Offers that are already set are kept. If loading fails the list stays empty, and stepping
  // through the carousel does nothing.
  if (BoughtModel.empty()) LoadOffers(world(), kOffersFile, BoughtModel);
  for (PurchaseableModel& offer : BoughtModel) {
    const size_t id = static_cast<size_t>(offer.ModelID);
    // A model already set on the offer wins. An id beyond Models leaves the offer without one,
    // which Show allows for.
    if (!offer.Model && id < Models.size()) offer.Model = Models[id];
    if (!offer.ModelAnimator && offer.Model)
      offer.ModelAnimator = offer.Model->GetComponentInChildren<Animator>(true);
  }
}

void CharacterBuyUI::OnEnable() {
  ActivateEquippedModel();
}

void CharacterBuyUI::OnDisable() {
  DeactivateEquippedModel();
}

void CharacterBuyUI::ActivateEquippedModel() {
  // Each opening starts at offer 0, not where the last visit ended.
  CurrentEquipModel = 0;
  Show(CurrentEquipModel);
}

void CharacterBuyUI::DeactivateEquippedModel() {
  for (PurchaseableModel& offer : BoughtModel)
    if (GameObject* model = offer.Model.get()) model->SetActive(false);
}

void CharacterBuyUI::ActivateNextModel() {
  const int count = static_cast<int>(BoughtModel.size());
  if (count == 0) return;
  // With 3 offers the positions run 0, 1, 2, 0; stepping back from 0 gives 2.
  CurrentEquipModel = CurrentEquipModel + 1 >= count ? 0 : CurrentEquipModel + 1;
  Show(CurrentEquipModel);
}

void CharacterBuyUI::ActivatePreviousModel() {
  const int count = static_cast<int>(BoughtModel.size());
  if (count == 0) return;
  CurrentEquipModel = CurrentEquipModel <= 0 ? count - 1 : CurrentEquipModel - 1;
  Show(CurrentEquipModel);
}

void CharacterBuyUI::Show(int position) {
  for (PurchaseableModel& offer : BoughtModel) {
    GameObject* model = offer.Model.get();
    if (offer.ModelID != position) {
      if (model) model->SetActive(false);
      continue;
    }
    if (model) model->SetActive(true);
    if (Animator* animator = offer.ModelAnimator.get()) animator->Play(kIdleState);
    if (HeroName) HeroName->setText(offer.ModelName);
    if (Description) Description->setText(offer.Despcription);
    if (PriceText) PriceText->setText(FormatText(kPriceText, offer.ModelPrice));
    // The purchase methods take id and price from this copy, so it has to follow the offer on
    // show.
    CurrentModel = offer;
    if (Buybutton) Buybutton->interactable = true;
    // The listener holds a Ref and tests it when the click arrives, rather than keeping a raw
    // pointer.
    SetOnlick([self = Ref<CharacterBuyUI>(this)] {
      if (self) self->BuyWeapons();
    });
  }
  // Must follow the loop, because for an owned character it overwrites the price text and the
  // button state set there.
  CheckSelectedCharacter();
}

void CharacterBuyUI::CheckSelectedCharacter() {
  World::Scope scope(world());
  PlayerInfo* info = AppManager::PlayerInfoInstance();
  if (!info) return;
  for (const auto& owned : info->PlayerCharcters) {
    // The first matching record decides. Without one nothing changes, and the button keeps the
    // purchase that Show gave it.
    if (!owned || owned->CharacterId != CurrentEquipModel) continue;
    if (owned->Selected) {
      if (PriceText) PriceText->setText(kSelected);
      if (Buybutton) Buybutton->interactable = false;
    } else {
      if (PriceText) PriceText->setText(kSelect);
      SetOnlick([self = Ref<CharacterBuyUI>(this)] {
        if (self) self->SelectTheObject();
      });
      if (Buybutton) Buybutton->interactable = true;
    }
    return;
  }
}

void CharacterBuyUI::SetOnlick(std::function<void()> FunctionToCall) {
  if (!Buybutton) return;
  // Without this, Select would be added beside the purchase listener and one click would do both.
  Buybutton->onClick.RemoveAllListeners();
  Buybutton->onClick.AddListener(std::move(FunctionToCall));
}

void CharacterBuyUI::SelectTheObject() {
  World::Scope scope(world());
  if (PlayerInfo* info = AppManager::PlayerInfoInstance()) info->SetSelectedPlayer(CurrentModel.ModelID);
  CheckSelectedCharacter();
  // The choice is kept at once, as a purchase is: a restart before the next save keeps it too.
  PersistOwnedCharacters(world());
}

void CharacterBuyUI::BuyWeapons() {
  GatePurchase(*this, StoreItemKind::CharacterOrGun, CurrentModel.ModelPrice, {}, &CharacterBuyUI::Bought);
}

void CharacterBuyUI::PermamantBuy() {
  GatePurchase(*this, StoreItemKind::CharacterOrGun, CurrentModel.ModelPrice, true, &CharacterBuyUI::Bought);
}

void CharacterBuyUI::subscriptionBuy() {
  GatePurchase(*this, StoreItemKind::CharacterOrGun, CurrentModel.ModelPrice, false, &CharacterBuyUI::Bought);
}

void CharacterBuyUI::PremiumCharacterBought() {
  Bought(true);
}

void CharacterBuyUI::BasicCharacterBought() {
  Bought(false);
}

void CharacterBuyUI::Bought(bool permanent) {
  PurchaseParties p = FindPurchaseParties(world(), "character");
  // Comes before PayFor, so nothing is charged or recorded unless the parties are found.
  if (!p) return;
  World::Scope scope(world());
  PayFor(*p.shop, permanent, CurrentModel.ModelPrice);
  // Only a monthly purchase carries a stamp; a permanent one stores an empty string, which also
  // clears the stamp of an earlier month.
  const std::string stamp = permanent ? std::string() : SubscriptionStamp(world());
  std::shared_ptr<PurchasedCharacter> record;
  for (const auto& owned : p.info->PlayerCharcters)
    if (owned && owned->CharacterId == CurrentModel.ModelID) {
      record = owned;
      break;
    }
  if (record) {
    // record shares the entry in PlayerCharcters, so the owned character is edited in place, no
    // second record appears and its Selected flag is left alone.
    record->Permanant = permanent;
    record->SuscriptionStartDateTime = stamp;
    // A renewed month is kept on the device at once.
    if (!permanent) p.info->SaveData();
  } else {
    record = std::make_shared<PurchasedCharacter>();
    record->CharacterId = CurrentModel.ModelID;
    record->Permanant = permanent;
    record->SuscriptionStartDateTime = stamp;
    p.info->PlayerCharcters.push_back(record);
  }
  SaveCharacterData();
}

void CharacterBuyUI::SaveCharacterData() {
  // Now that a record exists, this turns the button from buying to selecting.
  CheckSelectedCharacter();
  PersistOwnedCharacters(world());
}

}  // namespace vekt
