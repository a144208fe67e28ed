/*
 * Runs a two-team match whose score lives in the room's properties, not in members of the mode. A
 * kill only raises the stored number; OnRoomPropertiesUpdate then refreshes the panel and tests
 * the goal. Awake calls Initialize when the client is connected, and that binds the mode once or
 * hides the panel when another mode is being played. The final text and the local win test both go
 * through GetWinnerTeam, so they follow the same scores. In offline mode neither the goal nor the
 * final text is acted on.
 */
#include "game/modes/tdm/team_death_match.h"

#include "game/match/collaborators.h"
#include "game/match/game_data.h"
#include "game/match/game_manager.h"
#include "game/match/hud.h"
#include "game/match/room_settings.h"
#include "game/modes/team_scores.h"
#include "game/player/kill_camera.h"
#include "game/ui/game_texts.h"
#include "game/ui/team_look.h"
#include "platform/network.h"

namespace vekt {

// kz_TeamDeathMatchUI --------------------------------------------------------------------------

kz_TeamDeathMatchUI* kz_TeamDeathMatchUI::Instance() {
  return CurrentInstance<kz_TeamDeathMatchUI>();
}

void kz_TeamDeathMatchUI::Awake() {
  world().SetInstance(this);
}

void kz_TeamDeathMatchUI::SetScores(int32_t team1, int32_t team2) {
  if (Team1ScoreText) Team1ScoreText->setText(std::to_string(team1));
  if (Team2ScoreText) Team2ScoreText->setText(std::to_string(team2));
}

void kz_TeamDeathMatchUI::ShowUp() {
  content().SetActive(true);
  const TeamLook& look = TeamLook::Of(world());
  // Without a colour source the graphics keep the colours they already have.
  if (!look.GetTeamColor) return;
  if (Team1UI) Team1UI->color = look.GetTeamColor(static_cast<int32_t>(Team::Team1));
  if (Team2UI) Team2UI->color = look.GetTeamColor(static_cast<int32_t>(Team::Team2));
}

void kz_TeamDeathMatchUI::Hide() {
  content().SetActive(false);
}

bool kz_TeamDeathMatchUI::shown() const {
  return content().activeInHierarchy();
}

// kz_TeamDeathMatch ----------------------------------------------------------------------------

kz_TeamDeathMatchUI* kz_TeamDeathMatch::ui() {
  // Whatever is found is stored in UI, so the searches run only while there is no panel.
  if (!UI) UI = GetComponentInChildren<kz_TeamDeathMatchUI>(true);
  if (!UI) UI = world().Instance<kz_TeamDeathMatchUI>();
  return UI.get();
}

std::optional<Team> kz_TeamDeathMatch::PointForKill(const KillCredit& kill) const {
  if (kill.mirrored) return std::nullopt;
  return kill.killerTeam;
}

bool kz_TeamDeathMatch::JoinWaitsForRoundEnd() const {
  return WaitsForRoundEnd(world(), GameMode::TDM);
}

void kz_TeamDeathMatch::Awake() {
  NetworkService* n = NetworkService::Of(world());
  if (n && n->IsConnected()) Initialize();
}

void kz_TeamDeathMatch::Initialize() {
  // bound_ is set only once the mode check has passed, so a call that came too early can be
  // repeated, while a call after a successful one cannot put the match back to Starting.
  if (bound_) return;
  kz_GameManager* manager = kz_GameManager::Instance();
  if (!manager || !manager->IsGameMode(GameMode::TDM, this)) {
    if (kz_TeamDeathMatchUI* u = ui()) u->Hide();
    return;
  }
  bound_ = true;
  manager->SetGameState(MatchState::Starting);
  if (kz_TeamDeathMatchUI* u = ui()) {
    NetworkService* n = NetworkService::Of(world());
    // The scores come from the room and not from zero, so a client joining midway sees the current
    // points.
    u->SetScores(TeamScore(n, Team::Team1), TeamScore(n, Team::Team2));
    u->ShowUp();
  }
}

int32_t kz_TeamDeathMatch::Goal() const {
  kz_RoomSettings* settings = world().Instance<kz_RoomSettings>();
  return settings ? settings->GameGoal : 0;
}

void kz_TeamDeathMatch::OnLocalPlayerKill() {
  kz_GameManager* manager = kz_GameManager::Instance();
  if (manager) AddTeamScore(NetworkService::Of(world()), manager->LocalPlayerTeam);
}

void kz_TeamDeathMatch::OnLocalPoint(int, Team team) {
  AddTeamScore(NetworkService::Of(world()), team);
}

void kz_TeamDeathMatch::OnLocalPlayerDeath() {
  const kz_GameData& data = kz_GameData::Of(world());
  const GameModesEnabled* mode = data.GetModeInfo(GameMode::TDM);
  // A mode without an entry in the settings is treated like SpawnAfterDelay. With any other
  // setting no respawn is scheduled here.
  if (mode && mode->onPlayerDie != OnPlayerDie::SpawnAfterDelay) return;
  Invoke("Respawn", data.PlayerRespawnTime, [this] { Respawn(); });
}

void kz_TeamDeathMatch::Respawn() {
  kz_GameManager* manager = kz_GameManager::Instance();
  // Tested when the delay is over, not when it starts: the match may have finished or the player
  // may have been spawned in the meantime.
  if (!manager || manager->GameFinish || manager->isLocalAlive()) return;
  for (kz_KillCam* camera : world().FindObjectsOfType<kz_KillCam>()) world().Destroy(&camera->gameObject());
  manager->SpawnPlayer(manager->LocalPlayerTeam);
}

void kz_TeamDeathMatch::OnRoomPropertiesUpdate(const NetTable& changed) {
  // Room properties other than the scores arrive here too and must not trigger a goal check.
  if (!changed.Has(TeamScoreKey(Team::Team1)) && !changed.Has(TeamScoreKey(Team::Team2))) return;
  NetworkService* n = NetworkService::Of(world());
  // Both scores are read from the room because `changed` may hold only one of them.
  const int32_t team1 = TeamScore(n, Team::Team1), team2 = TeamScore(n, Team::Team2);
  if (kz_TeamDeathMatchUI* u = ui()) u->SetScores(team1, team2);
  CheckScores(team1, team2);
}

void kz_TeamDeathMatch::CheckScores(int32_t team1, int32_t team2) {
  NetworkService* n = NetworkService::Of(world());
  if (!n || n->OfflineMode()) return;
  // With a goal of 50, a score of 50 to 12 ends the round and 49 to 49 does not. A score that
  // jumps past the goal ends it as well.
  const int32_t goal = Goal();
  // A goal below 1 is no limit: the clock alone ends such a match.
  if (goal < 1 || (team1 < goal && team2 < goal)) return;
  if (IMatchClock* clock = FindInterface<IMatchClock>(world())) clock->FinishRound();
}

Team kz_TeamDeathMatch::GetWinnerTeam() const {
  NetworkService* n = NetworkService::Of(world());
  const int32_t team1 = TeamScore(n, Team::Team1), team2 = TeamScore(n, Team::Team2);
  if (team1 > team2) return Team::Team1;
  if (team2 > team1) return Team::Team2;
  return Team::None;
}

bool kz_TeamDeathMatch::isLocalPlayerWinner() const {
  const Team winner = GetWinnerTeam();
  kz_GameManager* manager = world().Instance<kz_GameManager>();
  // The test for None keeps a tie from counting as a win for a local player whose own team is
  // None.
  return winner != Team::None && manager && winner == manager->LocalPlayerTeam;
}

void kz_TeamDeathMatch::OnFinishTime(bool) {
  NetworkService* n = NetworkService::Of(world());
  if (!n || n->OfflineMode()) return;
  const Team winner = GetWinnerTeam();
  const std::string name =
      winner == Team::None ? std::string(kz_GameTexts::NoOneWonName) : TeamDisplayName(world(), winner);
  if (kz_UIReferences* hud = world().Instance<kz_UIReferences>()) hud->SetFinalText(name);
}

}  // namespace vekt
