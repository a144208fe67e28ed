// Team death match: two teams, every kill adds one point to the killer's team in the room's team
// scores ("rTs1", "rTs2"), and the first team to the room's goal ("rG"), or the team ahead when the
// clock runs out, wins. A tie names nobody. A goal below 1 sets no limit. A dead player comes back
// after the respawn time of the game settings.
//
// Every client that credits a kill (the killer's client, or the victim's for a bot's kill) writes its
// own increment; the networking service hands the change to everyone, and every client checks the
// goal when the scores change.
#pragma once

#include <cstdint>

#include "game/match/game_mode.h"
#include "game/match/types.h"
#include "platform/engine.h"
#include "platform/ui.h"

namespace vekt {

// The two scores, each team's graphic in its team colour.
class kz_TeamDeathMatchUI : public Component {
 public:
  Ref<GameObject> Content;  // the panel; this object when empty
  Ref<Text> Team1ScoreText, Team2ScoreText;
  Ref<Graphic> Team1UI, Team2UI;

  static kz_TeamDeathMatchUI* Instance();
  void SetScores(int32_t team1, int32_t team2);
  void ShowUp();
  void Hide();
  bool shown() const;
  void Awake() override;

 private:
  GameObject& content() const { return Content ? *Content : gameObject(); }
};

class kz_TeamDeathMatch : public Component, public IGameMode, public IModeRules {
 public:
  Ref<kz_TeamDeathMatchUI> UI;  // found below this object, else in the scene, when empty

  // IGameMode
  void Initialize() override;
  void OnFinishTime(bool gameOver) override;
  void OnLocalPoint(int points, Team team) override;
  void OnLocalPlayerKill() override;
  // The mode respawns the dead: after the game settings' respawn time the local player comes back
  // into its team, and the kill camera goes.
  void OnLocalPlayerDeath() override;
  void OnOtherPlayerEnter(const NetPlayer&) override {}
  void OnOtherPlayerLeave(const NetPlayer&) override {}
  void OnRoomPropertiesUpdate(const NetTable& changed) override;
  bool isLocalPlayerWinner() const override;
  const IModeRules* Rules() const override { return this; }

  // IModeRules: two teams; a kill scores for the killer's team on the client that counts it.
  bool PlaysInTeams() const override { return true; }
  bool SparesTeamMates() const override { return true; }
  std::optional<Team> PointForKill(const KillCredit& kill) const override;
  bool JoinWaitsForRoundEnd() const override;

  // Ends the round when either score has reached the goal (not in offline mode).
  void CheckScores(int32_t team1, int32_t team2);
  // Team1 or Team2 when ahead; None on a tie.
  Team GetWinnerTeam() const;

  void Awake() override;

 private:
  kz_TeamDeathMatchUI* ui();
  int32_t Goal() const;
  void Respawn();
  bool bound_ = false;
};

}  // namespace vekt
