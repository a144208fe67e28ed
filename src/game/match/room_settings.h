// The room's match options as the map reads them, and the local player's way into a team.
//
// When it wakes in a map it resets the local player's match counters (ResetRoom), reads the round
// style, the automatic team choice and the goal from the room, and either chooses a team by itself
// after 3 s or offers the room menu's team buttons (JoinTeam).
#pragma once

#include "game/match/types.h"
#include "platform/engine.h"

namespace vekt {

class kz_RoomSettings : public Component {
 public:
  static constexpr float kAutoSelectionDelay = 3.0f;

  RoundStyle roundStyle = RoundStyle::Rounds;  // "rGpr"
  bool AutoTeamSelection = false;              // "rAt"
  int32_t GameGoal = 0;                        // "rG"

  // The master zeroes the team scores; every client zeroes its own kills, deaths and score, sets its
  // role and, when players come straight into the map, its team to None.
  void ResetRoom();
  // The team the automatic choice takes now: All in FFA, else the team with fewer players (Team1 on
  // a tie).
  Team AutomaticTeam() const;
  void SelectTeamAutomatically();
  // The choice of a team button: announce, then spawn (or wait for the next round).
  void JoinTeam(Team team);

  void Awake() override;
  void Start() override;

 private:
  void Join(Team team);
};

}  // namespace vekt
