// Elimination: a round-based two-team mode on the match machinery. Nobody respawns within a round; a
// round ends when one team has nobody alive, the surviving team scores a point, a break counts down
// and everyone spawns again. The room's "rG" fixes how many rounds follow: with "rG" = R a match
// plays R + 2 rounds, and its winner is the winner of the last round, not the side with more points.
//
// The master client decides round starts ("RPCStartElimRound"), round ends ("OnFinishRoundElim") and
// points ("rTs1", "rTs2"); every client keeps its own living-player maps from the broadcast deaths
// ("RPCPlayerDeathElim", sent by the dying player's client) and runs its own break. A client that
// enters the room learns the state and the living players from the master ("SyncElimGame"). Calls
// that only the master may make are dropped, with a log line, from anybody else.
//
// Bots of the room's roster are team members too: a team is out when neither its players nor its
// bots are alive, the bots come back at each round start, and their icons sit beside the players'.
// A dead local player's kill camera follows a living team mate.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "game/combat/links.h"
#include "game/match/game_mode.h"
#include "game/match/types.h"
#include "platform/engine.h"
#include "platform/network.h"
#include "platform/presentation.h"

namespace vekt {

class kz_EliminationUI;

enum class ElimState : int32_t { Waiting = 0, Playing = 1, Restarting = 2, Finish = 3 };

class kz_Elimination : public Component, public IGameMode, public IModeRules, public IEliminationRound {
 public:
  static constexpr const char* kNextRoundText = "NEXT ROUND IN: {0}";

  // The current World's round logic (found in the scene on first use); null when there is none.
  static kz_Elimination* Instance();

  // Scene fields.
  int32_t FinishRoundWait = 6;  // seconds of the break between rounds
  std::string RoundFinishSound;
  Ref<GameObject> ModeContent;      // shown only in this mode
  Ref<GameObject> SpectatorCamera;  // used while waiting for the next round
  Ref<kz_EliminationUI> UI;         // found below this object when empty
  Ref<AudioSource> ASource;

  // State.
  ElimState elimState = ElimState::Waiting;
  std::map<int32_t, NetPlayer> Team1AlivePlayers, Team2AlivePlayers;  // by actor number
  Ref<GameObject> LocalKillCamera;
  int32_t NumberOfRounds = 1;
  bool InitializatedRound = false;
  bool finalized = false;

  // IGameMode
  void Initialize() override;
  void OnFinishTime(bool gameOver) override;
  void OnLocalPoint(int, Team) override {}
  void OnLocalPlayerKill() override {}
  void OnLocalPlayerDeath() override;
  void OnOtherPlayerEnter(const NetPlayer& player) override;
  void OnOtherPlayerLeave(const NetPlayer& player) override;
  void OnRoomPropertiesUpdate(const NetTable& changed) override;
  bool isLocalPlayerWinner() const override;
  bool TakeTimeUp() override;
  const IModeRules* Rules() const override { return this; }

  // IModeRules: two teams; a round's point is the surviving team's, never a kill's.
  bool PlaysInTeams() const override { return true; }
  bool SparesTeamMates() const override { return true; }
  std::optional<Team> PointForKill(const KillCredit&) const override { return std::nullopt; }
  bool JoinWaitsForRoundEnd() const override;

  // IEliminationRound: the death sequence hands over the local player's kill camera.
  void OnLocalDeath(GameObject* killCamera) override;

  // The match manager reports that the required players are in.
  void StartRound();
  // The local player picked a team while a round is played: watch until the next one.
  void SetSpectatorCamera(Team team);
  void WaitForRoundFinish();
  // Team2 when Team1 has nobody alive, else Team1 when Team2 has nobody alive, else None.
  Team GetWinner() const;
  // Living members of a team on this client: players in its map plus the team's living bots.
  int LivingMembers(Team team) const;
  bool breakRunning() const { return breakRunning_; }

  // Remote calls.
  void RPCStartElimRound(const NetMessageInfo& info);
  void RPCPlayerDeathElim(const NetMessageInfo& info);
  void OnFinishRoundElim(const NetMessageInfo& info);
  void SyncElimGame(int32_t state, std::vector<int32_t> alivePlayers, const NetMessageInfo& info);

  void Awake() override;
  void OnDisable() override;
  void Update() override;

 private:
  kz_EliminationUI* ui();
  NetworkService* net() const;
  bool IsMaster() const;
  bool FromMaster(const char* call, const NetMessageInfo& info);
  int LivingBots(Team team) const;
  void StartRoundHere();
  void FinishRoundHere();
  // Master: the round ends once a team is out (once per round).
  void CheckRoundEnd();
  void GameOver();
  void FollowTeamMate();
  void MarkDeadBots();

  bool bound_ = false;
  bool roundOver_ = false;  // this round's end has been called
  bool breakRunning_ = false;
  float breakProgress_ = 0;
  std::vector<std::string> deadBotsShown_;
};

}  // namespace vekt
