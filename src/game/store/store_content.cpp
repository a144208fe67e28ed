#include "game/store/store_content.h"

#include "game/app/app_manager.h"
#include "game/store/daily_bonus.h"
#include "game/store/game_review.h"
#include "game/store/game_shop.h"
#include "game/store/gun_buy_message_box.h"
#include "game/store/purchaser.h"
#include "game/store/statitics_manager.h"
#include "game/store/test_ads.h"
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
  registry.Register<GameShop>("GameShop").Field("ShopPage", &GameShop::ShopPage);
  registry.Register<StaticFunctionCalling>("StaticFunctionCalling");
  registry.Register<GunBuyMessageBox>("GunBuyMessageBox")
      .Field("Message", &GunBuyMessageBox::Message)
      .Field("AcceptMessage", &GunBuyMessageBox::AcceptMessage)
      .Field("DenyMessage", &GunBuyMessageBox::DenyMessage)
      .Field("Accept", &GunBuyMessageBox::Accept)
      .Field("Deny", &GunBuyMessageBox::Deny)
      .Field("MessageBox", &GunBuyMessageBox::MessageBox);
  registry.Register<DailyBonus>("DailyBonus");
  registry.Register<StatiticsManager>("StatiticsManager");
  registry.Register<TestAds>("TestAds");
  registry.Register<GameReview>("GameReview")
      .Field("RatingImage", &GameReview::RatingImage)
      .Field("RatinImageButton", &GameReview::RatinImageButton)
      .Field("Yellow", &GameReview::Yellow)
      .Field("White", &GameReview::White);
  registry.Register<CompleteProject::Purchaser>("Purchaser");
}

}  // namespace vekt
