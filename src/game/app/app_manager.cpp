#include "game/app/app_manager.h"

#include "game/account/api_manager.h"
#include "game/account/player_info.h"
#include "game/store/daily_bonus.h"
#include "game/store/game_shop.h"
#include "game/store/gun_buy_message_box.h"
#include "game/store/statitics_manager.h"

namespace vekt {

AppManager* AppManager::AppaManager() {
  return CurrentInstance<AppManager>();
}

PlayerInfo* AppManager::PlayerInfoInstance() {
  return CurrentInstance<PlayerInfo>();
}
ApiManager* AppManager::ApiManagerIns() {
  return CurrentInstance<ApiManager>();
}
GameShop* AppManager::GameShopIns() {
  return CurrentInstance<GameShop>();
}
GunBuyMessageBox* AppManager::GunBuyMessageBoxIns() {
  return CurrentInstance<GunBuyMessageBox>();
}
DailyBonus* AppManager::DailyBonusIns() {
  return CurrentInstance<DailyBonus>();
}
StatiticsManager* AppManager::MetrikStatastics() {
  return CurrentInstance<StatiticsManager>();
}

bool AppManager::BackendMode() {
  AppManager* app = AppaManager();
  return app && app->UseAPI;
}

void AppManager::Awake() {
  // The World's instance is the first one awoken; a later one (the lobby loaded again) goes.
  AppManager* surviving = world().Instance<AppManager>();
  if (!surviving) {
    world().SetInstance(this);
    surviving = this;
  } else if (surviving != this) {
    world().Destroy(this);
  }
  world().DontDestroyOnLoad(surviving->gameObject());
}

}  // namespace vekt
