#include "game/store/store_content.h"

#include "game/store/daily_bonus.h"
#include "game/store/game_shop.h"
#include "game/store/gun_buy_message_box.h"
#include "game/store/statitics_manager.h"
#include "platform/content.h"

namespace vekt {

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
}

}  // namespace vekt
