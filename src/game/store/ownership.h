// What every store purchase shares: the stamp of a new subscription and persisting the owned lists
// by mode (the backend's upload in backend mode, the whole profile in the preferences store otherwise).
#pragma once

#include <optional>
#include <string>

#include "game/store/gun_buy_message_box.h"
#include "platform/engine.h"

namespace vekt {

class GameShop;
class PlayerInfo;

// The profile and the wallet a purchase needs; both null (and a warning naming `what`) when either
// is missing.
struct PurchaseParties {
  PlayerInfo* info = nullptr;
  GameShop* shop = nullptr;
  explicit operator bool() const { return info && shop; }
};
PurchaseParties FindPurchaseParties(World& world, const char* what);
// The store gate for the item a screen shows: without `only`, the offer of both kinds; with it, the
// funds check of that kind alone. A confirmed purchase runs `bought(permanent)` on the screen while
// the screen exists.
template <class Screen>
void GatePurchase(Screen& screen, StoreItemKind kind, int price, std::optional<bool> only,
                  void (Screen::*bought)(bool)) {
  Ref<Screen> self(&screen);
  auto run = [self, bought](bool permanent) -> GunBuyMessageBox::Action {
    return [self, bought, permanent] {
      if (Screen* s = self.get()) (s->*bought)(permanent);
    };
  };
  if (only)
    store_gate::CheckFunds(screen.world(), kind, *only, price, run(*only));
  else
    store_gate::Offer(screen.world(), kind, price, price, run(true), run(false));
}
// Debits the price: VP for good, coins for a month.
void PayFor(GameShop& shop, bool permanent, int price);

// The current local date and time in the stamp form the profile reads back.
std::string SubscriptionStamp(World& world);
// The owned-gun list: "user/addGun" in backend mode, else the local profile.
void PersistOwnedGuns(World& world);
// The owned-character list: "user/addCharacter" in backend mode, else the local profile.
void PersistOwnedCharacters(World& world);

}  // namespace vekt
