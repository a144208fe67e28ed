/*
 * Runs the shared yes/no box and the funds gate built on it. Offer asks which kind of purchase is
 * wanted, the chosen button calls CheckFunds, and that reuses the same box for either the final
 * confirmation or the insufficient-funds text. The purchase action therefore runs only after a
 * second click when it starts from Offer.
 */
#include "game/store/gun_buy_message_box.h"

#include "game/account/player_info.h"
#include "game/app/app_manager.h"
#include "game/store/game_shop.h"

namespace vekt {

void GunBuyMessageBox::Awake() {
  SetGameobjectfalse();
}

void GunBuyMessageBox::ShowMessage(const std::string& message, Action accept, Action deny) {
  ShowMessage(message, std::move(accept), std::move(deny), kAcceptLabel, kDenyLabel);
}

void GunBuyMessageBox::ShowMessage(const std::string& message, Action accept, Action deny,
                                   const std::string& acceptMessage, const std::string& denyMessage) {
  if (MessageBox) MessageBox->SetActive(true);
  if (Message) Message->setText(message);
  SetbuttonListener(std::move(accept), Accept.get());
  SetbuttonListener(std::move(deny), Deny.get());
  if (AcceptMessage) AcceptMessage->setText(acceptMessage);
  if (DenyMessage) DenyMessage->setText(denyMessage);
}

void GunBuyMessageBox::SetbuttonListener(Action action, Button* ButtonToRig) {
  if (!ButtonToRig) return;
  // The box is reused for every question, so the previous listeners must go first; otherwise a
  // click would also run the action of an earlier question.
  ButtonToRig->onClick.RemoveAllListeners();
  // Added ahead of the action, because an action such as the one Offer installs shows the box
  // again and hiding it afterwards would close the new question. The Ref is tested in case the
  // component is gone by the time of the click.
  ButtonToRig->onClick.AddListener([self = Ref<GunBuyMessageBox>(this)] {
    if (self) self->SetGameobjectfalse();
  });
  // An empty action, such as the deny of CheckFunds, adds nothing, so that button just closes the
  // box. Calling an empty std::function would throw.
  if (action) ButtonToRig->onClick.AddListener(std::move(action));
}

void GunBuyMessageBox::SetGameobjectfalse() {
  if (MessageBox) MessageBox->SetActive(false);
}

bool GunBuyMessageBox::isShown() const {
  return MessageBox && MessageBox->activeSelf();
}

namespace store_gate {

void CheckFunds(World& world, StoreItemKind kind, bool permanent, int price,
                GunBuyMessageBox::Action purchase) {
  // Entered before the AppManager lookups, which take no World argument.
  World::Scope scope(world);
  GunBuyMessageBox* box = AppManager::GunBuyMessageBoxIns();
  PlayerInfo* info = AppManager::PlayerInfoInstance();
  if (!box || !info) {
    world.log().Warning("A purchase needs the confirmation box and a profile; it was dropped");
    return;
  }
  int balance = permanent ? info->PlayerOwnedPremiumCurrency : info->PlayerOwnedBasicCurrency;
  // A balance equal to the price is enough: 500 passes for a price of 500, while 499 gets the
  // shortage text.
  if (balance < price) {
    // A subscription is paid in coins whatever the item. For a permanent purchase the kind changes
    // only the wording: VP for a character or gun, Cash for an attachment or camo, both checked
    // against the premium balance.
    const char* text = !permanent                              ? kShortCoins
                       : kind == StoreItemKind::CharacterOrGun ? kShortVP
                                                               : kShortCash;
    box->ShowMessage(text,
                     [] {
                       if (GameShop* shop = AppManager::GameShopIns()) shop->OpenShop();
                     },
                     {});
    return;
  }
  box->ShowMessage(kConfirm, std::move(purchase), {});
}

void Offer(World& world, StoreItemKind kind, int permanentPrice, int subscriptionPrice,
           GunBuyMessageBox::Action buyPermanent, GunBuyMessageBox::Action buySubscription) {
  World::Scope scope(world);
  GunBuyMessageBox* box = AppManager::GunBuyMessageBoxIns();
  if (!box) {
    world.log().Warning("A purchase needs the confirmation box; it was dropped");
    return;
  }
  World* w = &world;
  // Both buttons are choices here, so the deny slot carries the subscription and not a refusal.
  // The profile is not needed until CheckFunds runs.
  box->ShowMessage(
      kConfirm,
      [w, kind, permanentPrice, buyPermanent = std::move(buyPermanent)] {
        CheckFunds(*w, kind, true, permanentPrice, buyPermanent);
      },
      [w, kind, subscriptionPrice, buySubscription = std::move(buySubscription)] {
        CheckFunds(*w, kind, false, subscriptionPrice, buySubscription);
      },
      kBuyPermanently, kSubscription);
}

}  // namespace store_gate

}  // namespace vekt
