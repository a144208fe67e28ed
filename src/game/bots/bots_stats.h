// The statistics record of one bot, the seats of two-team modes, and the one text the master sends
// late joiners ("SyncAllBotsStats"): for every record "{Name},{Kills},{Deaths},{Score},{Team},{ViewID}|".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "game/match/types.h"

namespace vekt {

struct BotsStats {
  std::string Name;
  int32_t Kills = 0;
  int32_t Deaths = 0;
  int32_t Score = 0;
  ::vekt::Team Team = ::vekt::Team::None;
  int32_t ViewID = 0;  // network view of the bot's current object
};

// One seat of a team: the human in it and the bot in it (empty texts when none).
struct PlayersSlots {
  std::string Player;
  std::string Bot;
};

// Every record, in order, as one text; the empty text for no records.
std::string GetCompiledBotsData(const std::vector<BotsStats>& stats);
// The records of a compiled text. Empty pieces are skipped; a piece that does not hold six fields
// with a name, decimal integers and a known team cannot fill a record and is skipped too (counted in
// `skipped` when given).
std::vector<BotsStats> ParseBotsData(std::string_view text, size_t* skipped = nullptr);

}  // namespace vekt
