/*
 * Closes a match for the local player: CollectData reads kills, deaths and score from the player's
 * network properties and the rest from the match manager, then fills the labels, credits the coins
 * and saves. Show only reveals the panel and starts the leave timer, so the numbers must have been
 * collected for it. Timer and button both end in GoToLobby. Reward arithmetic is done in 64 bits
 * and clamped, so extreme values stop at the 32-bit limits.
 */
#include "game/match/game_finish.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "game/account/api_manager.h"
#include "game/account/player_info.h"
#include "game/app/app_manager.h"
#include "game/match/game_data.h"
#include "game/match/game_manager.h"
#include "game/match/match_time_manager.h"
#include "game/match/properties_keys.h"
#include "game/match/room_props.h"
#include "game/store/game_review.h"
#include "game/store/game_shop.h"
#include "game/store/test_ads.h"
#include "game/ui/game_texts.h"
#include "game/ui/text_format.h"
#include "platform/content.h"
#include "platform/network.h"

namespace vekt {

namespace {

// Saturates instead of wrapping: 3,000,000,000 becomes 2,147,483,647. This works only when an
// operand is widened to 64 bits before the arithmetic, as the callers here do.
int32_t Clamped(int64_t value) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// A label the content leaves unset is skipped, so a panel may carry just some of the texts.
void SetText(const Ref<Text>& label, std::string text) {
  if (label) label->setText(std::move(text));
}

}  // namespace

void kz_GameFinish::Awake() {
  if (Content) Content->SetActive(false);
  if (LobbyButton)
    LobbyButton->onClick.AddListener([self = Ref<kz_GameFinish>(this)] {
      if (self) self->GoToLobby();
    });
}

void RegisterMatchEndContent(ContentRegistry& r) {
  r.Register<kz_MatchTimeManager>("kz_MatchTimeManager")
      .Field("TimeText", &kz_MatchTimeManager::TimeText)
      .Field("CountdownText", &kz_MatchTimeManager::CountdownText);
  r.Register<kz_GameFinish>("kz_GameFinish")
      .Field("PlayerNameText", &kz_GameFinish::PlayerNameText)
      .Field("KillsText", &kz_GameFinish::KillsText)
      .Field("DeathsText", &kz_GameFinish::DeathsText)
      .Field("ScoreText", &kz_GameFinish::ScoreText)
      .Field("KDRText", &kz_GameFinish::KDRText)
      .Field("TimePlayedText", &kz_GameFinish::TimePlayedText)
      .Field("WinScoreText", &kz_GameFinish::WinScoreText)
      .Field("HeadshotsText", &kz_GameFinish::HeadshotsText)
      .Field("TotalScoreText", &kz_GameFinish::TotalScoreText)
      .Field("CoinsText", &kz_GameFinish::CoinsText)
      .Field("LevelText", &kz_GameFinish::LevelText)
      .Field("Content", &kz_GameFinish::Content)
      .Field("Review", &kz_GameFinish::Review)
      .Field("LobbyButton", &kz_GameFinish::LobbyButton);
}

// Whole-number ratio: 7 kills and 3 deaths give 2. Without kills the deaths count as a negative,
// so 0 and 4 give -4; without deaths the kills stand, which also avoids a division by zero.
int32_t kz_GameFinish::KillDeathRatio(int32_t kills, int32_t deaths) {
  if (kills <= 0) return Clamped(-static_cast<int64_t>(deaths));
  if (deaths >= 1) return kills / deaths;
  return kills;
}

// A winner with 5 kills and 2 headshots gets 500 + 1000 + 1100 = 2600 coins; a loser with the same
// gets 1600.
int32_t kz_GameFinish::MatchCoins(int32_t kills, int32_t headshots, bool winner) {
  return Clamped(static_cast<int64_t>(kills) * 100 + static_cast<int64_t>(headshots) * 500 +
                 (winner ? 1100 : 100));
}

int32_t kz_GameFinish::ExperienceFor(int32_t score) {
  return score / 10;  // a tenth of the score, truncated toward zero
}

// Minutes do not roll over into hours: 3725 seconds give 62:05.
std::string kz_GameFinish::TimePlayed(int32_t seconds) {
  return FormatText("{0:00}:{1:00}", {seconds / 60, seconds % 60});
}

// Each call credits the coins and hands over the experience again, so it must run once per match.
void kz_GameFinish::CollectData() {
  NetworkService* n = NetworkService::Of(world());
  NetPlayer local = n ? n->LocalPlayer() : NetPlayer{};
  int32_t kills = PlayerInt(local, PropertiesKeys::KillsKey);
  int32_t deaths = PlayerInt(local, PropertiesKeys::DeathsKey);
  int32_t score = PlayerInt(local, PropertiesKeys::ScoreKey);

  PlayerInfo* info = AppManager::PlayerInfoInstance();
  if (info) info->SetUserExperience(ExperienceFor(score));
  int32_t kdr = KillDeathRatio(kills, deaths);

  kz_GameManager* manager = kz_GameManager::Instance();
  double played = manager ? world().time().timeAsDouble - manager->StartPlayTime : 0.0;
  // A negative time counts as 0 and the rest is rounded to the nearest second: 89.6 becomes 90,
  // which at the default 3 points per second is a bonus of 270.
  int32_t t = Clamped(std::llround(std::max(played, 0.0)));
  const ScoreRewards& rewards = kz_GameData::Of(world()).ScoreReward;
  int32_t timeBonus = Clamped(static_cast<int64_t>(rewards.ScorePerTimePlayed) * t);
  int32_t headshots = manager ? manager->Headshots : 0;
  int32_t headshotBonus = Clamped(static_cast<int64_t>(rewards.ScorePerHeadShot) * headshots);
  bool winner = manager && manager->isLocalPlayerWinner();
  int32_t winScore = winner ? rewards.ScoreForWinMatch : 0;
  int32_t coins = MatchCoins(kills, headshots, winner);

  SetText(PlayerNameText, n ? n->NickName() : std::string());
  SetText(KillsText, FormatText("{0}: <b>{1}</b>", {ToUpper(kz_GameTexts::Kills), kills}));
  SetText(DeathsText, FormatText("{0}: <b>{1}</b>", {ToUpper(kz_GameTexts::Deaths), deaths}));
  // The headshot points are taken off here because they have a line of their own; the total below
  // adds the whole score, so they count once there.
  SetText(ScoreText, FormatText("{0}: <b>{1}</b>", {ToUpper(kz_GameTexts::Score),
                                                    Clamped(static_cast<int64_t>(score) - headshotBonus)}));
  SetText(WinScoreText, FormatText(kz_GameTexts::WinMatch, {winScore}));
  SetText(KDRText, FormatText("{0}\n<size=10>KDR</size>", {kdr}));
  SetText(TimePlayedText,
          FormatText("{0} <b>{1}</b> +{2}", {ToUpper(kz_GameTexts::TimePlayed), TimePlayed(t), timeBonus}));
  SetText(HeadshotsText,
          FormatText("{0} <b>{1}</b> +{2}", {ToUpper(kz_GameTexts::HeadShot), headshots, headshotBonus}));
  SetText(TotalScoreText,
          FormatText("{0}\n<size=9>{1}</size>", {Clamped(static_cast<int64_t>(timeBonus) + score + winScore),
                                                 ToUpper(kz_GameTexts::TotalScore)}));
  SetText(CoinsText, FormatText("+{0}\n<size=9>COINS</size>", {coins}));
  SetText(LevelText, FormatText("LEVEL:- {0}", {info ? info->GetPlayerLevel() : 1}));

  if (GameShop* shop = AppManager::GameShopIns())
    shop->AddCoins(coins);
  else
    log().Warning("There is no wallet to credit the match's coins");
  if (AppManager::BackendMode()) {
    if (ApiManager* api = AppManager::ApiManagerIns()) {
      api->SavePlayerOwnedCurrency();
      api->UpdateUserExperience();
    }
  } else if (info) {
    info->SaveData();
  }
  if (TestAds* ads = TestAds::Instance()) ads->ShowAdsInLast();
}

void kz_GameFinish::Show() {
  if (Content) Content->SetActive(true);
  if (Review) Review->OpenReviewPage();
  Invoke("AutoLeave", kAutoLeaveDelay, [this] { AutoLeave(); });
}

void kz_GameFinish::AutoLeave() {
  GoToLobby();
}

// Cancelling the timer first keeps AutoLeave from firing after the button was pressed.
void kz_GameFinish::GoToLobby() {
  CancelInvoke();
  NetworkService* n = NetworkService::Of(world());
  if (n && n->InRoom()) {
    n->LeaveRoom();  // the room menu returns to the lobby when the room is left
    return;
  }
  // Outside a room there is no leaving to wait for, so the lobby scene is loaded directly.
  world().LoadScene(kz_GameData::Of(world()).MainMenuScene);
}

}  // namespace vekt
