/*
 * Makes the free-for-all components available to content files: each type is registered under its
 * class name and each listed member under its own name, so changing a string here breaks the
 * content that uses it.
 */
#include "game/match/free_for_all.h"
#include "game/match/player_rank.h"
#include "game/match/safe_distance_mapper.h"
#include "platform/content.h"

namespace vekt {

void RegisterFreeForAllContent(ContentRegistry& r) {
  r.Register<kz_FreeForAll>("kz_FreeForAll").Field("UI", &kz_FreeForAll::UI);
  r.Register<kz_FreeForAllUI>("kz_FreeForAllUI")
      .Field("Root", &kz_FreeForAllUI::Root)
      .Field("BestPlayerText", &kz_FreeForAllUI::BestPlayerText);
  r.Register<PlayerRank>("PlayerRank")
      .Field("PlayersName", &PlayerRank::PlayersName)
      .Field("PlayersRank", &PlayerRank::PlayersRank)
      .Field("Ranking", &PlayerRank::Ranking)
      .Field("m_SafeDistanceMapper", &PlayerRank::m_SafeDistanceMapper);
}

}  // namespace vekt
