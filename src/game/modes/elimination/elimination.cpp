/*
 * Runs the round cycle on one client: a round start fills the living maps and spawns the local
 * player, deaths and departures empty them, and a side with nobody left ends the round.
 * StartRoundHere and FinishRoundHere do the work; the remote calls, the clock and the break in
 * Update lead into them. InitializatedRound, roundOver_ and finalized decide which of these steps
 * still count, so a new path has to respect them. Update does nothing until Initialize has found
 * the match manager in this mode. The break is timed locally, and its end starts the next round
 * without another remote call.
 */
#include "game/modes/elimination/elimination.h"

#include <algorithm>
#include <cmath>

#include "game/bots/ai_manager.h"
#include "game/bots/ai_shooter_agent.h"
#include "game/match/event_handler.h"
#include "game/match/game_data.h"
#include "game/match/game_manager.h"
#include "game/match/hud.h"
#include "game/match/match_time_manager.h"
#include "game/match/properties_keys.h"
#include "game/match/room_props.h"
#include "game/modes/elimination/elimination_ui.h"
#include "game/modes/team_scores.h"
#include "game/player/kill_camera.h"
#include "game/ui/game_texts.h"
#include "game/ui/text_format.h"

namespace vekt {

kz_Elimination* kz_Elimination::Instance() {
  return CurrentInstance<kz_Elimination>();
}

NetworkService* kz_Elimination::net() const {
  return NetworkService::Of(world());
}

// False without a network service, so code behind this check may use net() without testing it
// again.
bool kz_Elimination::IsMaster() const {
  NetworkService* n = net();
  return n && n->IsMasterClient();
}

bool kz_Elimination::FromMaster(const char* call, const NetMessageInfo& info) {
  if (info.sender.IsMasterClient()) return true;
  log().Warning(std::string("A \"") + call + "\" from " + info.sender.NickName() +
                ", who is not the master client, was dropped");
  return false;
}

// The search repeats on later calls until it succeeds, so callers must cope with null.
kz_EliminationUI* kz_Elimination::ui() {
  if (!UI) UI = GetComponentInChildren<kz_EliminationUI>(true);
  return UI.get();
}

// ---------------------------------------------------------------------------------------------
// Set-up

void kz_Elimination::Awake() {
  world().SetInstance(this);
  if (NetworkView* view = GetComponent<NetworkView>()) {
    // These names must match the strings passed to RPC() further down.
    view->RegisterRpc("RPCStartElimRound", this, &kz_Elimination::RPCStartElimRound);
    view->RegisterRpc("RPCPlayerDeathElim", this, &kz_Elimination::RPCPlayerDeathElim);
    view->RegisterRpc("OnFinishRoundElim", this, &kz_Elimination::OnFinishRoundElim);
    view->RegisterRpc("SyncElimGame", this, &kz_Elimination::SyncElimGame);
  }
  NetworkService* n = net();
  // Not connected yet means no set-up here; bound_ lets Initialize be called again later without
  // adding the listeners twice.
  if (n && n->IsConnected()) Initialize();
}

bool kz_Elimination::JoinWaitsForRoundEnd() const {
  return WaitsForRoundEnd(world(), GameMode::ELIM);
}

void kz_Elimination::Initialize() {
  if (bound_) return;
  kz_GameManager* manager = kz_GameManager::Instance();
  // In another mode bound_ stays false, so Update remains idle even if the component is enabled
  // again.
  if (!manager || !manager->IsGameMode(GameMode::ELIM, this)) {
    if (ModeContent) ModeContent->SetActive(false);
    setEnabled(false);
    return;
  }
  bound_ = true;
  if (!GetComponent<NetworkView>())
    log().Error("The elimination rounds have no network view: rounds reach no other client");
  // The listeners hold this component by a handle: the manager and the menu may outlive it.
  Ref<kz_Elimination> self(this);
  manager->onAllPlayersRequiredIn.AddListener([self] {
    if (self) self->StartRound();
  });
  if (kz_RoomMenu* menu = world().Instance<kz_RoomMenu>())
    menu->onWaitRoundFinish.AddListener([self](Team team) {
      if (self) self->SetSpectatorCamera(team);
    });

  NetworkService* n = net();
  NetRoom* room = n ? n->CurrentRoom() : nullptr;
  // The extra one, together with the test for >= 0 in FinishRoundHere, gives the length of the
  // match. With a goal of 3 this starts at 4; round ends bring it to 3, 2, 1 and 0, each followed
  // by a break, and the fifth brings -1 and the game over.
  NumberOfRounds = (room ? room->CustomProperties().Get<int32_t>(PropertiesKeys::RoomGoal, 0) : 0) + 1;

  // Bots fill both teams of a room that has them, so its first player is enough to begin.
  const GameModesEnabled* mode = kz_GameData::Of(world()).GetModeInfo(GameMode::ELIM);
  // Two players are required when the game data has no entry for the mode.
  int32_t required = mode ? mode->RequiredPlayersToStart : 2;
  const bool bots = room && room->CustomProperties().Get<bool>(PropertiesKeys::WithBotsKey, false);
  if (bots) required = 1;
  // Pairs with RespawnAllBots in StartRoundHere, which brings the bots back between rounds.
  if (kz_AIMananger* roster = world().Instance<kz_AIMananger>()) roster->RespawnAtRoundStart = true;
  // Comes after the listener is added, so the report that the players are in cannot be missed.
  manager->WaitForPlayers(required);

  if (ModeContent) ModeContent->SetActive(true);
  if (kz_EliminationUI* u = ui()) u->Init();
}

void kz_Elimination::OnDisable() {
  // Update drives the break, so a disabled component drops it instead of resuming it halfway when
  // enabled again.
  breakRunning_ = false;
}

// ---------------------------------------------------------------------------------------------
// Rounds

void kz_Elimination::StartRound() {
  log().Info("Elim started");
  // Other clients get the manager's report too, but wait for the master's call.
  if (!IsMaster()) return;
  // The broadcast includes the master itself, which starts its own round through the handler; the
  // direct call serves only an object without a network view.
  if (NetworkView* view = GetComponent<NetworkView>())
    view->RPC("RPCStartElimRound", Rpc::All());
  else
    StartRoundHere();
}

void kz_Elimination::RPCStartElimRound(const NetMessageInfo& info) {
  if (FromMaster("RPCStartElimRound", info)) StartRoundHere();
}

void kz_Elimination::StartRoundHere() {
  kz_GameManager* manager = kz_GameManager::Instance();
  if (manager) manager->SetGameState(MatchState::Playing);
  // The camera belongs to a death in the round before; the handle is emptied so that
  // FollowTeamMate cannot use it in this one.
  if (LocalKillCamera) world().Destroy(LocalKillCamera.get());
  LocalKillCamera.reset();
  kz_EliminationUI* u = ui();
  if (u) u->ShowWaiting(false);

  // Rebuilt from the room's player list, so those who died or joined during the last round count
  // as alive again. Players without one of the two teams enter neither map.
  Team1AlivePlayers.clear();
  Team2AlivePlayers.clear();
  NetworkService* n = net();
  if (n)
    for (const NetPlayer& p : n->PlayerList()) {
      Team team = PlayerTeam(p);
      if (team == Team::Team1) Team1AlivePlayers[p.ActorNumber()] = p;
      if (team == Team::Team2) Team2AlivePlayers[p.ActorNumber()] = p;
    }
  // Every round after the first brings the bots back, the dead and the living alike.
  if (InitializatedRound && IsMaster())
    if (kz_AIMananger* roster = world().Instance<kz_AIMananger>()) roster->RespawnAllBots();
  // Bots that died last round must be able to be reported again in this one.
  deadBotsShown_.clear();
  if (u) u->InstancePlayers();

  const Team local = n ? PlayerTeam(n->LocalPlayer()) : Team::None;
  if (manager && (local == Team::Team1 || local == Team::Team2)) manager->SpawnPlayer(local);
  if (kz_MatchTimeManager* clock = world().Instance<kz_MatchTimeManager>()) clock->RestartTime();
  // From here on deaths count. Clearing roundOver_ comes after the maps are refilled, so the last
  // round's empty side cannot end this one.
  InitializatedRound = true;
  roundOver_ = false;
  if (SpectatorCamera) SpectatorCamera->SetActive(false);
}

void kz_Elimination::OnLocalPlayerDeath() {
  // Leaves the maps alone: the local player is removed when the broadcast comes back, by the same
  // handler as on the other clients.
  if (NetworkView* view = GetComponent<NetworkView>(); view && net() && net()->InRoom())
    view->RPC("RPCPlayerDeathElim", Rpc::All());
}

// The dead player is the sender, so a client can report only its own death.
void kz_Elimination::RPCPlayerDeathElim(const NetMessageInfo& info) {
  if (!InitializatedRound) return;
  const NetPlayer& sender = info.sender;
  // Erased from both maps because erasing an absent key does nothing, so the result does not
  // depend on the team the player has now.
  Team1AlivePlayers.erase(sender.ActorNumber());
  Team2AlivePlayers.erase(sender.ActorNumber());
  if (kz_EliminationUI* u = ui()) u->OnPlayerDeath(sender, PlayerTeam(sender));
  CheckRoundEnd();
}

int kz_Elimination::LivingBots(Team team) const {
  int count = 0;
  for (kz_AIShooterAgent* a : world().FindObjectsOfType<kz_AIShooterAgent>())
    if (!a->death && a->AITeam == team) ++count;
  return count;
}

int kz_Elimination::LivingMembers(Team team) const {
  // Anything other than Team1 reads the Team2 map, so pass only the two teams.
  const auto& players = team == Team::Team1 ? Team1AlivePlayers : Team2AlivePlayers;
  return static_cast<int>(players.size()) + LivingBots(team);
}

Team kz_Elimination::GetWinner() const {
  // The order settles a double knock-out: with both sides at zero this line answers Team2 first.
  if (LivingMembers(Team::Team1) == 0) return Team::Team2;
  if (LivingMembers(Team::Team2) == 0) return Team::Team1;
  return Team::None;
}

void kz_Elimination::CheckRoundEnd() {
  // Cheap enough to call after any change and on each frame: it acts only on the master, during a
  // round whose end has not been handled.
  if (!IsMaster() || !InitializatedRound || roundOver_ || finalized) return;
  if (LivingMembers(Team::Team1) > 0 && LivingMembers(Team::Team2) > 0) return;
  if (NetworkView* view = GetComponent<NetworkView>())
    view->RPC("OnFinishRoundElim", Rpc::All());
  else
    FinishRoundHere();
  if (kz_GameManager* manager = kz_GameManager::Instance()) manager->SetGameState(MatchState::Waiting);
}

void kz_Elimination::OnFinishRoundElim(const NetMessageInfo& info) {
  if (FromMaster("OnFinishRoundElim", info)) FinishRoundHere();
}

// One round end per round: a death that arrives after the end (both last players at once, or in
// the break) or a time-out that meets the master's call does not end the next round too.
void kz_Elimination::FinishRoundHere() {
  if (roundOver_ || finalized) return;
  // Set before anything else, so a call that arrives during the steps below returns at once.
  roundOver_ = true;
  kz_EventHandler::Of(world()).OnRoundEndEvent();
  NumberOfRounds -= 1;
  kz_MatchTimeManager* clock = world().Instance<kz_MatchTimeManager>();
  // Zero still leads to a break and one more round; only a negative count ends the match.
  if (NumberOfRounds >= 0) {
    NetworkService* n = net();
    if (IsMaster()) {
      // IsMaster has already shown that n is not null.
      if (NetRoom* room = n->CurrentRoom()) {
        room->SetCustomProperties({{PropertiesKeys::RoomGoal, NumberOfRounds}});
        // The winner is read now, before the next StartRoundHere refills the maps. The last round
        // does not pass here and adds no point.
        AddTeamScore(n, GetWinner());
        // At 1 there are two rounds left to play, and from then on the room takes no newcomers.
        if (NumberOfRounds <= 1) {
          room->SetIsOpen(false);
          room->SetIsVisible(false);
        }
      }
    }
    if (clock) clock->Pause = true;
    breakRunning_ = true;
    // Update counts this from 0 to 1 and then starts the next round.
    breakProgress_ = 0;
  } else if (!finalized) {
    finalized = true;
    GameOver();
  }
  if (!RoundFinishSound.empty() && ASource) ASource->PlayOneShot(RoundFinishSound);
}

void kz_Elimination::Update() {
  if (!bound_) return;
  MarkDeadBots();
  CheckRoundEnd();  // bots die without a call of their own
  if (!breakRunning_) return;
  kz_EliminationUI* u = ui();
  const float wait = static_cast<float>(FinishRoundWait);
  // Progress is the share of the wait that has passed. A wait of zero or less would break the
  // division, so it ends the break at once.
  breakProgress_ = wait > 0 ? breakProgress_ + world().time().deltaTime / wait : 1.0f;
  if (breakProgress_ < 1.0f) {
    // Rounded down: with a wait of 6 and progress 0.25, 4.5 seconds remain and the text shows 4.
    const int left = static_cast<int>(std::floor(wait - wait * breakProgress_));
    if (u) u->SetRoundState(FormatText(kNextRoundText, left), true);
    return;
  }
  // Cleared first, so the round is started once and not again on the next frame.
  breakRunning_ = false;
  if (u) u->SetRoundState("", false);
  if (kz_MatchTimeManager* clock = world().Instance<kz_MatchTimeManager>()) clock->StartNewRoundAndKeepData();
  StartRoundHere();
}

void kz_Elimination::MarkDeadBots() {
  kz_EliminationUI* u = ui();
  if (!u || !InitializatedRound) return;
  for (kz_AIShooterAgent* a : world().FindObjectsOfType<kz_AIShooterAgent>()) {
    if (!a->death || a->AIName.empty()) continue;
    // Bots are remembered by name, so each dead one is passed to the interface once per round
    // although this runs every frame.
    if (std::find(deadBotsShown_.begin(), deadBotsShown_.end(), a->AIName) != deadBotsShown_.end()) continue;
    deadBotsShown_.push_back(a->AIName);
    u->OnBotDeath(a->AIName);
  }
}

bool kz_Elimination::TakeTimeUp() {
  if (finalized) return false;
  FinishRoundHere();  // with both teams alive the round has no winner and no point
  // True reports that the time-out was used up as a round end; once the match is final the answer
  // is false.
  return true;
}

void kz_Elimination::OnFinishTime(bool) {
  if (!finalized) FinishRoundHere();
}

// Callers set finalized first, which keeps the round code from ending the match a second time.
void kz_Elimination::GameOver() {
  elimState = ElimState::Finish;
  if (kz_MatchTimeManager* clock = world().Instance<kz_MatchTimeManager>())
    clock->FinishRound();
  else if (kz_GameManager* manager = kz_GameManager::Instance())
    manager->OnGameTimeFinish(true);
  // Judged by who is alive at this moment, not by points. If both teams still have living members,
  // the text for no winner is shown.
  const Team winner = GetWinner();
  const std::string name =
      winner == Team::None ? std::string(kz_GameTexts::NoOneWonName) : TeamDisplayName(world(), winner);
  if (kz_UIReferences* hud = world().Instance<kz_UIReferences>()) hud->SetFinalText(name);
}

bool kz_Elimination::isLocalPlayerWinner() const {
  // Worked out anew on each call, so the answer follows the living maps and bots as they are then.
  const Team winner = GetWinner();
  kz_GameManager* manager = world().Instance<kz_GameManager>();
  return winner != Team::None && manager && winner == manager->LocalPlayerTeam;
}

// ---------------------------------------------------------------------------------------------
// The dead and the waiting

void kz_Elimination::OnLocalDeath(GameObject* killCamera) {
  // Stored first because FollowTeamMate looks for the kill camera through this handle.
  LocalKillCamera = killCamera;
  FollowTeamMate();
}

void kz_Elimination::FollowTeamMate() {
  NetworkService* n = net();
  kz_GameManager* manager = kz_GameManager::Instance();
  kz_KillCam* camera = LocalKillCamera ? LocalKillCamera->GetComponentInChildren<kz_KillCam>(true) : nullptr;
  if (!n || !manager) return;
  const Team team = PlayerTeam(n->LocalPlayer());
  const auto& mates = team == Team::Team1 ? Team1AlivePlayers : Team2AlivePlayers;
  std::vector<Transform*> candidates;
  for (const auto& [actor, player] : mates)
    if (!player.IsLocal())
      if (Transform* body = manager->FindActor(player)) candidates.push_back(body);
  // Without a living player the team's living bots are watched instead.
  if (candidates.empty())
    for (kz_AIShooterAgent* a : world().FindObjectsOfType<kz_AIShooterAgent>())
      if (!a->death && a->AITeam == team && (team == Team::Team1 || team == Team::Team2))
        candidates.push_back(&a->transform());
  if (candidates.empty()) {
    log().Info("Any friend available to spectate");
    return;
  }
  Transform* pick =
      candidates[static_cast<size_t>(world().random().Range(0, static_cast<int>(candidates.size())))];
  if (camera) camera->SpectPlayer(pick);
}

void kz_Elimination::SetSpectatorCamera(Team) {
  // The chosen team plays no part here. StartRoundHere undoes this state: it hides the waiting
  // notice and turns the spectator camera off.
  WaitForRoundFinish();
  if (kz_RoomCamera* room = world().Instance<kz_RoomCamera>()) room->SetActive(false);
  if (SpectatorCamera) SpectatorCamera->SetActive(true);
}

void kz_Elimination::WaitForRoundFinish() {
  if (kz_EliminationUI* u = ui()) u->ShowWaiting(true);
}

// ---------------------------------------------------------------------------------------------
// Players entering and leaving, room properties

void kz_Elimination::OnOtherPlayerEnter(const NetPlayer& player) {
  // One answer is enough, and it goes to the newcomer alone. Both teams' actor numbers travel in a
  // single list.
  if (!IsMaster()) return;
  std::vector<int32_t> alive;
  for (const auto& [actor, p] : Team1AlivePlayers) alive.push_back(actor);
  for (const auto& [actor, p] : Team2AlivePlayers) alive.push_back(actor);
  if (NetworkView* view = GetComponent<NetworkView>())
    view->RPC("SyncElimGame", Rpc::To(player), static_cast<int32_t>(elimState), alive);
}

void kz_Elimination::SyncElimGame(int32_t state, std::vector<int32_t> alivePlayers,
                                  const NetMessageInfo& info) {
  if (!FromMaster("SyncElimGame", info)) return;
  elimState = static_cast<ElimState>(state);
  kz_EliminationUI* u = ui();
  if (!u) return;
  // The list goes to the interface; this client's own living maps are filled by StartRoundHere.
  u->InstancePlayersFromServer(alivePlayers);
  // Scores are fetched here because OnRoomPropertiesUpdate shows only those that change later.
  u->SetScore(Team::Team1, TeamScore(net(), Team::Team1));
  u->SetScore(Team::Team2, TeamScore(net(), Team::Team2));
}

void kz_Elimination::OnOtherPlayerLeave(const NetPlayer& player) {
  const Team team = PlayerTeam(player);
  if (team != Team::None)
    if (kz_EliminationUI* u = ui()) u->OnPlayerDeath(player, team);
  // A player who left is no longer alive in the round: its team may be out now.
  Team1AlivePlayers.erase(player.ActorNumber());
  Team2AlivePlayers.erase(player.ActorNumber());
  kz_GameManager* manager = kz_GameManager::Instance();
  kz_MatchTimeManager* clock = world().Instance<kz_MatchTimeManager>();
  // CurrentTime is the time left: in a round of 300 seconds this holds below 150.
  if (manager && clock && manager->GameMatchState == MatchState::Playing && !finalized &&
      clock->CurrentTime < static_cast<float>(clock->RoundDuration) * 0.5f) {
    // In the second half of a round a team left without anybody in the room ends the match.
    int members[3] = {0, 0, 0};
    // Indexed by the team's value, with slot 0 unused. Unlike LivingMembers this counts the dead
    // as well, since they would return next round.
    if (NetworkService* n = net())
      for (const NetPlayer& p : n->PlayerList())
        if (Team t = PlayerTeam(p); t == Team::Team1 || t == Team::Team2) ++members[static_cast<int>(t)];
    if (kz_AIMananger* roster = world().Instance<kz_AIMananger>(); roster && roster->BotsActive())
      for (const BotsStats& bot : roster->BotsStatistics)
        if (bot.Team == Team::Team1 || bot.Team == Team::Team2) ++members[static_cast<int>(bot.Team)];
    if (members[1] == 0 || members[2] == 0) {
      NumberOfRounds = 0;
      // Set before GameOver so that neither a time-out nor a late round end can finish the match
      // again.
      finalized = true;
      GameOver();
      return;
    }
  }
  CheckRoundEnd();
}

void kz_Elimination::OnRoomPropertiesUpdate(const NetTable& changed) {
  kz_EliminationUI* u = ui();
  if (!u) return;
  // Only the scores named in the change are redrawn.
  for (Team team : {Team::Team1, Team::Team2})
    if (changed.Has(TeamScoreKey(team))) u->SetScore(team, TeamScore(net(), team));
}

}  // namespace vekt
