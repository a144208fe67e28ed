/*
 * Works out the stock rules of a mode by reading its team flag and round-start setting once, so
 * later queries touch no settings.
 */
#include "game/match/game_mode.h"

#include "game/match/game_data.h"

namespace vekt {

bool WaitsForRoundEnd(World& world, GameMode mode) {
  const GameModesEnabled* settings = kz_GameData::Of(world).GetModeInfo(mode);
  return settings && settings->onRoundStartedSpawn == OnRoundStartedSpawn::WaitUntilRoundFinish;
}

void StockModeRules::Read(World& world, GameMode mode) {
  teams_ = IsTeamMode(mode);
  waits_ = WaitsForRoundEnd(world, mode);
}

}  // namespace vekt
