// The two teams' points in the room ("rTs1", "rTs2"), shared by the two-team modes.
#pragma once

#include <cstdint>
#include <string>

#include "game/match/types.h"
#include "platform/network.h"

namespace vekt {

// The room key of a team's points: "rTs1" for Team1, "rTs2" for any other team.
const char* TeamScoreKey(Team team);
// A team's points (0 when the key is missing or the client is in no room).
int32_t TeamScore(NetworkService* net, Team team);
// Adds `points` to a team's points in the room; nothing for None or All, or outside a room.
void AddTeamScore(NetworkService* net, Team team, int32_t points = 1);
// The team's display name from the game settings (Team1Name, Team2Name); the member name otherwise.
std::string TeamDisplayName(World& world, Team team);

}  // namespace vekt
