/*
 * Runs the free-for-all rules from binding to the final banner. Awake calls Initialize, which asks
 * the game manager whether this mode is the room's and only then registers for network callbacks.
 * Changed kills and counted points both lead to CheckScore, which sorts FFAPlayerSort anew,
 * refreshes the HUD and ends the round through the match clock. GetBestPlayer and
 * isLocalPlayerWinner read the order that the last CheckScore left.
 */
#include "game/match/free_for_all.h"

#include <algorithm>

#include "game/match/collaborators.h"
#include "game/match/game_manager.h"
#include "game/match/hud.h"
#include "game/match/properties_keys.h"
#include "game/match/room_props.h"
#include "game/match/room_settings.h"
#include "game/match/safe_distance_mapper.h"
#include "game/ui/game_texts.h"
#include "game/ui/text_format.h"

namespace vekt {

// kz_FreeForAllUI --------------------------------------------------------------------------------

void kz_FreeForAllUI::ShowUp() {
  root().SetActive(true);
}

void kz_FreeForAllUI::Hide() {
  root().SetActive(false);
}

void kz_FreeForAllUI::SetScores(const NetPlayer& player) {
  if (BestPlayerText) BestPlayerText->setText(FormatText(kz_GameTexts::PlayerStart, player.NickName()));
}

// kz_FreeForAll ----------------------------------------------------------------------------------

std::optional<Team> kz_FreeForAll::PointForKill(const KillCredit& kill) const {
  // A player's kill gives no point, as OnPlayerPropertiesUpdate already follows the players'
  // kills.
  if (!kill.byBot) return std::nullopt;
  return Team::All;
}

bool kz_FreeForAll::JoinWaitsForRoundEnd() const {
  return WaitsForRoundEnd(world(), GameMode::FFA);
}

kz_FreeForAllUI* kz_FreeForAll::ui() {
  if (!UI) UI = GetComponentInChildren<kz_FreeForAllUI>(true);
  return UI.get();
}

void kz_FreeForAll::Awake() {
  NetworkService* n = NetworkService::Of(world());
  if (n && n->IsConnected()) Initialize();
}

void kz_FreeForAll::Initialize() {
  // isSub makes a second call do nothing and tells OnDisable whether there is a callback
  // registration to undo. It stays false when another mode runs.
  if (isSub) return;
  kz_GameManager* manager = world().Instance<kz_GameManager>();
  if (!manager || !manager->IsGameMode(GameMode::FFA, this)) {
    if (kz_FreeForAllUI* u = ui()) u->Hide();
    return;
  }
  manager->SetGameState(MatchState::Starting);
  if (NetworkService* n = NetworkService::Of(world())) n->AddCallbackTarget(this);
  if (kz_FreeForAllUI* u = ui()) u->ShowUp();
  isSub = true;
}

void kz_FreeForAll::OnDisable() {
  if (!isSub) return;
  if (NetworkService* n = NetworkService::Of(world())) n->RemoveCallbackTarget(this);
  isSub = false;
}

void kz_FreeForAll::OnPlayerPropertiesUpdate(const NetPlayer&, const NetTable& changed) {
  if (changed.Has(PropertiesKeys::KillsKey)) CheckScore();
}

void kz_FreeForAll::OnLocalPoint(int, Team) {
  CheckScore();
}

int32_t kz_FreeForAll::KillGoal() const {
  kz_RoomSettings* settings = world().Instance<kz_RoomSettings>();
  return settings ? settings->GameGoal : 0;
}

void kz_FreeForAll::FinishRound() {
  if (IMatchClock* clock = FindInterface<IMatchClock>(world())) clock->FinishRound();
}

void kz_FreeForAll::CheckScore() {
  NetworkService* n = NetworkService::Of(world());
  if (!n) return;
  FFAPlayerSort = n->PlayerList();
  // Players without the property count as 0 here; their order among equals does not matter.
  std::stable_sort(FFAPlayerSort.begin(), FFAPlayerSort.end(), [](const NetPlayer& a, const NetPlayer& b) {
    // Descending: kills of 3, 12 and 7 become 12, 7, 3, so the leader is at the front.
    return PlayerInt(a, PropertiesKeys::KillsKey) > PlayerInt(b, PropertiesKeys::KillsKey);
  });
  NetPlayer best = GetBestPlayer();
  if (kz_FreeForAllUI* u = ui()) u->SetScores(best);
  const int32_t goal = KillGoal();
  // Reaching the goal is enough: with a goal of 20, the 20th kill ends the round. The return keeps
  // the bot check below from calling FinishRound again, which would fire the round-end event
  // twice.
  if (PlayerInt(best, PropertiesKeys::KillsKey) >= goal && !n->OfflineMode()) {
    FinishRound();
    return;
  }
  IBotScoreBoard* bots = FindInterface<IBotScoreBoard>(world());
  if (bots && bots->BotsActive() && bots->BotRecordCount() > 0 && bots->BestBotKills() >= goal) FinishRound();
}

NetPlayer kz_FreeForAll::GetBestPlayer() const {
  // Until CheckScore has filled the list, the local player stands in for the leader.
  if (!FFAPlayerSort.empty()) return FFAPlayerSort.front();
  NetworkService* n = NetworkService::Of(world());
  return n ? n->LocalPlayer() : NetPlayer();
}

bool kz_FreeForAll::isLocalPlayerWinner() const {
  // A bot at the goal takes the win from the top player, whatever that player's kills; below the
  // goal, bots are ignored.
  std::string name = GetBestPlayer().NickName();
  if (IBotScoreBoard* bots = FindInterface<IBotScoreBoard>(world());
      bots && bots->BestBotKills() >= KillGoal())
    name = bots->BestBotName();
  NetworkService* n = NetworkService::Of(world());
  return n && name == n->NickName();
}

namespace {

// Whether `a` comes before `b` in the order every client shares (free_for_all.h).
bool SharedOrderBefore(const VektPlayer& a, const VektPlayer& b) {
  // A participant without a view gets 0 and sorts after positive ids: 1001, 2001 and 0 come out in
  // that order, and two zeros are settled by name.
  const int32_t va = a.ActorView ? a.ActorView->viewId() : 0;
  const int32_t vb = b.ActorView ? b.ActorView->viewId() : 0;
  if ((va > 0) != (vb > 0)) return va > 0;
  if (va != vb) return va < vb;
  return a.Name < b.Name;
}

}  // namespace

void kz_FreeForAll::OnFinishTime(bool) {
  const VektPlayer* survivor = nullptr;
  // One pass keeps the living record that comes first in the shared order, so the registry's own
  // order has no effect. With nobody alive the banner text is empty.
  if (SafeDistanceMapper* registry = world().Instance<SafeDistanceMapper>())
    for (const VektPlayerPtr& record : registry->OthersActorsInScene)
      if (record && record->isAlive && (!survivor || SharedOrderBefore(*record, *survivor)))
        survivor = record.get();
  if (kz_UIReferences* hud = world().Instance<kz_UIReferences>())
    hud->SetFinalText(survivor ? survivor->Name : std::string());
}

}  // namespace vekt
