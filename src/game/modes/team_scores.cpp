/*
 * Reads and writes the teams' points directly in the current room's custom properties and keeps no
 * copy, so each read gives what the room holds at that moment.
 */
#include "game/modes/team_scores.h"

#include "game/match/game_data.h"
#include "game/match/properties_keys.h"

namespace vekt {

const char* TeamScoreKey(Team team) {
  return team == Team::Team1 ? PropertiesKeys::Team1Score : PropertiesKeys::Team2Score;
}

int32_t TeamScore(NetworkService* net, Team team) {
  NetRoom* room = net ? net->CurrentRoom() : nullptr;
  return room ? room->CustomProperties().Get<int32_t>(TeamScoreKey(team), 0) : 0;
}

void AddTeamScore(NetworkService* net, Team team, int32_t points) {
  // TeamScoreKey gives Team2's key for every team but Team1, so without this test a point for None
  // would go to Team2.
  if (team != Team::Team1 && team != Team::Team2) return;
  NetRoom* room = net ? net->CurrentRoom() : nullptr;
  if (!room) return;
  room->SetCustomProperties({{TeamScoreKey(team), TeamScore(net, team) + points}});
}

std::string TeamDisplayName(World& world, Team team) {
  const kz_GameData& data = kz_GameData::Of(world);
  if (team == Team::Team1) return data.Team1Name;
  if (team == Team::Team2) return data.Team2Name;
  return EnumName(team);
}

}  // namespace vekt
