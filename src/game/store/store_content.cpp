#include "game/store/store_content.h"

#include "game/app/app_manager.h"
#include "game/store/daily_bonus.h"
#include "game/store/game_shop.h"
#include "game/store/gun_buy_message_box.h"
#include "game/store/statitics_manager.h"
#include "platform/content.h"

namespace vekt {

// The service locator's accessors of the economy's managers.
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

void RegisterStoreContent(ContentRegistry& registry) {
  registry.Register<GameShop>("GameShop");
  registry.Register<GunBuyMessageBox>("GunBuyMessageBox");
  registry.Register<DailyBonus>("DailyBonus");
  registry.Register<StatiticsManager>("StatiticsManager");
}

}  // namespace vekt
