#include "game/store/daily_bonus.h"

#include <optional>

#include "game/account/api_manager.h"
#include "game/account/player_info.h"
#include "game/account/stamps.h"
#include "game/app/app_manager.h"
#include "game/store/game_shop.h"
#include "game/store/lobby_popups.h"
#include "game/store/store_pref_keys.h"
#include "game/ui/text_format.h"
#include "platform/prefs.h"
#include "platform/services.h"

namespace vekt {

void DailyBonus::CheckDailyBonus() {
  PlayerInfo* info = AppManager::PlayerInfoInstance();
  if (!info) {
    log().Warning("There is no profile for the daily reward");
    return;
  }
  std::optional<LocalDateTime> last;
  if (!info->LastRewardedDate.empty()) {
    dateString = info->LastRewardedDate;
    last = ParseLocalDateTime(dateString);
  }
  // The device's own stamp counts too; the later one decides.
  if (auto kept = ParseLocalDateTime(world().prefs().GetString(store_pref_keys::kLastRewardStamp)))
    if (!last || *kept > *last) last = kept;
  if (!last) {
    // Never rewarded, or a stamp that cannot be read: the reward is given and the stamp rewritten.
    GiveLoginReward();
    return;
  }
  LocalDateTime now = PlatformServices::Of(world()).clock->Now();
  if (now - *last >= std::chrono::hours{24}) GiveLoginReward();
}

void DailyBonus::GiveLoginReward() {
  GiveLoginReward(kLoginReward);
}

void DailyBonus::GiveLoginReward(int RewardAmount) {
  PlayerInfo* info = AppManager::PlayerInfoInstance();
  if (!info) {
    log().Warning("There is no profile for the daily reward");
    return;
  }
  GameShop* shop = AppManager::GameShopIns();
  if (!shop) {
    // Kept for a later check rather than stamped without the coins.
    log().Warning("There is no wallet to credit the daily reward");
    return;
  }
  std::string stamp = FormatLocalDateTime(PlatformServices::Of(world()).clock->Now());
  info->LastRewardedDate = stamp;
  world().prefs().SetString(store_pref_keys::kLastRewardStamp, stamp);
  if (LobbyPopUps* popUps = FindLobbyPopUps(world())) {
    popUps->ShowPopUpWindow(kPopUpWindow);
    popUps->SetLoginBonusText(FormatText(kLoginBonusText, {RewardAmount}));
  }
  shop->AddCoins(RewardAmount);
  info->SaveData();
  // The wallet has sent the balances already in backend mode; this repeats them, as the reward always
  // did. Local mode has no backend to send them to.
  if (AppManager::BackendMode())
    if (ApiManager* api = AppManager::ApiManagerIns()) api->SavePlayerOwnedCurrency();
}

}  // namespace vekt
