/*
 * Applies every credit and debit to the profile's two balances. The four public operations reduce
 * to one signed delta for Change, which updates the chosen balance and then calls Changed to
 * refresh the display and persist. That order matters, since the display and the save must see the
 * new balance.
 */
#include "game/store/game_shop.h"

#include <algorithm>
#include <limits>

#include "game/account/api_manager.h"
#include "game/account/lobby_link.h"
#include "game/account/player_info.h"
#include "game/app/app_manager.h"

namespace vekt {

// The sum is formed in 64 bits and then clamped: 2147483000 plus 1000 gives 2147484000, which is
// held at 2147483647.
int GameShop::SaturatingAdd(int balance, long long delta) {
  long long sum = static_cast<long long>(balance) + delta;
  return static_cast<int>(
      std::clamp<long long>(sum, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

void GameShop::AddCoins(int CoinAmmount) {
  Change(&PlayerInfo::PlayerOwnedBasicCurrency, CoinAmmount);
}

void GameShop::SubractCoins(int CoinAmmount) {
  // Widened before the negation, because negating the lowest int would overflow.
  Change(&PlayerInfo::PlayerOwnedBasicCurrency, -static_cast<long long>(CoinAmmount));
}

void GameShop::AddPremiumCoins(int CoinAmmount) {
  Change(&PlayerInfo::PlayerOwnedPremiumCurrency, CoinAmmount);
}

void GameShop::SubractPremiumCoins(int CoinAmmount) {
  Change(&PlayerInfo::PlayerOwnedPremiumCurrency, -static_cast<long long>(CoinAmmount));
}

// The member pointer selects the balance, so both currencies share one path. Without a profile
// nothing is changed or persisted.
void GameShop::Change(int PlayerInfo::*balance, long long delta) {
  PlayerInfo* info = AppManager::PlayerInfoInstance();
  if (!info) {
    log().Warning("There is no profile whose balance could change");
    return;
  }
  info->*balance = SaturatingAdd(info->*balance, delta);
  Changed();
}

void GameShop::Changed() {
  // The coin display exists only in the lobby; during a match it shows the new values at its next
  // refresh.
  if (FindLobbySignIn(world()))
    if (LobbyScreens* screens = FindLobbyScreens(world())) screens->UpdateCoinsText();
  if (AppManager::BackendMode()) {
    if (ApiManager* api = AppManager::ApiManagerIns()) api->SavePlayerOwnedCurrency();
  } else if (PlayerInfo* info = AppManager::PlayerInfoInstance()) {
    info->SaveData();
  }
}

void GameShop::OpenShop() {
  if (ShopPage) ShopPage->SetActive(true);
}

void GameShop::CloseShop() {
  if (ShopPage) ShopPage->SetActive(false);
}

void StaticFunctionCalling::OpenShop() {
  // The wallet is looked up at each call, so a button needs no reference to it and does nothing
  // when there is none.
  if (GameShop* shop = AppManager::GameShopIns()) shop->OpenShop();
}

void StaticFunctionCalling::CloseShop() {
  if (GameShop* shop = AppManager::GameShopIns()) shop->CloseShop();
}

}  // namespace vekt
