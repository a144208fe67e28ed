#include "game/app/app_manager.h"

#include "game/account/api_manager.h"
#include "game/account/player_info.h"
#include "game/store/daily_bonus.h"
#include "game/store/game_shop.h"
#include "game/store/gun_buy_message_box.h"
#include "game/store/statitics_manager.h"

namespace vekt {

namespace {
struct AppManagerStatics {
  Ref<AppManager> AppaManager;
};
}  // namespace

AppManager* AppManager::AppaManager() {
  return CurrentWorld().Statics<AppManagerStatics>().AppaManager.get();
}

PlayerInfo* AppManager::PlayerInfoInstance() {
  return CurrentWorld().Instance<PlayerInfo>();
}
ApiManager* AppManager::ApiManagerIns() {
  return CurrentWorld().Instance<ApiManager>();
}
GameShop* AppManager::GameShopIns() {
  return CurrentWorld().Instance<GameShop>();
}
GunBuyMessageBox* AppManager::GunBuyMessageBoxIns() {
  return CurrentWorld().Instance<GunBuyMessageBox>();
}
DailyBonus* AppManager::DailyBonusIns() {
  return CurrentWorld().Instance<DailyBonus>();
}
StatiticsManager* AppManager::MetrikStatastics() {
  return CurrentWorld().Instance<StatiticsManager>();
}

bool AppManager::BackendMode() {
  AppManager* app = AppaManager();
  return app && app->UseAPI;
}

void AppManager::Awake() {
  auto& statics = world().Statics<AppManagerStatics>();
  if (!statics.AppaManager) {
    statics.AppaManager = this;
  } else if (statics.AppaManager.get() != this) {
    world().Destroy(this);
  }
  world().DontDestroyOnLoad(statics.AppaManager->gameObject());
}

}  // namespace vekt
