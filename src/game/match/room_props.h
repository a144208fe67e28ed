// Reading the shared match keys of the room and its players.
#pragma once

#include <string>

#include "game/match/properties_keys.h"
#include "game/match/types.h"
#include "platform/network.h"

namespace vekt {

// A player's team: the "Team" property compared with the four member names; None without it.
inline Team PlayerTeam(const NetPlayer& player) {
  return TeamFromProperty(player.CustomProperties().Get<std::string>(PropertiesKeys::TeamKey));
}

// The room's game mode: the first member whose name equals "rGm". Outside a room, and for a room
// without a readable mode, FFA.
inline GameMode RoomGameMode(NetworkService* net) {
  NetRoom* room = net ? net->CurrentRoom() : nullptr;
  if (!room) return GameMode::FFA;
  std::string text = room->CustomProperties().Get<std::string>(PropertiesKeys::GameModeKey);
  return EnumFromName<GameMode>(text).value_or(GameMode::FFA);
}

// An int32 property of a player (0 without it).
inline int32_t PlayerInt(const NetPlayer& player, const char* key) {
  return player.CustomProperties().Get<int32_t>(key, 0);
}

}  // namespace vekt
