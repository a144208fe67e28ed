/*
 * Holds the steps common to store purchases: finding the profile and wallet, debiting the price,
 * stamping a subscription and persisting the owned lists. The two list functions differ only in
 * the ApiManager method they hand to Persist, which picks the destination by mode.
 */
#include "game/store/ownership.h"

#include "game/account/api_manager.h"
#include "game/account/player_info.h"
#include "game/account/stamps.h"
#include "game/app/app_manager.h"
#include "game/store/game_shop.h"
#include "platform/services.h"

namespace vekt {

std::string SubscriptionStamp(World& world) {
  return FormatLocalDateTime(PlatformServices::Of(world).clock->Now());
}

PurchaseParties FindPurchaseParties(World& world, const char* what) {
  World::Scope scope(world);
  PurchaseParties p{AppManager::PlayerInfoInstance(), AppManager::GameShopIns()};
  if (!p) {
    world.log().Warning(std::string("A ") + what +
                        " purchase needs the profile and the wallet; it was dropped");
    // Returns both pointers null even if one was found, so a caller cannot go on with half of the
    // pair.
    return {};
  }
  return p;
}

void PayFor(GameShop& shop, bool permanent, int price) {
  if (permanent)
    shop.SubractPremiumCoins(price);
  else
    shop.SubractCoins(price);
}

namespace {

// `send` is used only in backend mode; local mode saves the whole profile whichever list changed.
void Persist(World& world, void (ApiManager::*send)()) {
  World::Scope scope(world);
  if (AppManager::BackendMode()) {
    if (ApiManager* api = AppManager::ApiManagerIns())
      (api->*send)();
    else
      world.log().Warning("There is no backend client to send the owned items to");
  } else if (PlayerInfo* info = AppManager::PlayerInfoInstance()) {
    info->SaveData();
  }
}

}  // namespace

void PersistOwnedGuns(World& world) {
  Persist(world, &ApiManager::SendGunData);
}

void PersistOwnedCharacters(World& world) {
  Persist(world, &ApiManager::SendCharacterData);
}

}  // namespace vekt
