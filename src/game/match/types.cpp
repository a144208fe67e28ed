/*
 * Maps a game mode to its label in the text table, falling back to the enumeration's own naming.
 */
#include "game/match/types.h"

#include "game/ui/game_texts.h"

namespace vekt {

std::string GameModeDisplayName(GameMode mode) {
  switch (mode) {
    case GameMode::TDM:
      return kz_GameTexts::TDM;
    case GameMode::FFA:
      return kz_GameTexts::FFA;
    case GameMode::CTF:
      return kz_GameTexts::CTF;
    case GameMode::SND:
      return kz_GameTexts::SND;
    case GameMode::CP:
      return kz_GameTexts::CP;
    case GameMode::GR:
      return kz_GameTexts::GR;
    case GameMode::LSM:
      return kz_GameTexts::LSM;
    case GameMode::ELIM:
      return kz_GameTexts::ELIM;
    case GameMode::DM:
      break;
  }
  // Reached by DM, which gives "DM", and by values outside the enumeration: 9 gives "9".
  return EnumName(mode);
}

}  // namespace vekt
