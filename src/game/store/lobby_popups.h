// What the economy asks of the lobby's user interface beyond the account layer's LobbyScreens: its
// named pop-up windows. The lobby's UI implements it; without a lobby the pop-up is skipped.
#pragma once

#include <string>

#include "platform/engine.h"

namespace vekt {

class LobbyPopUps {
 public:
  virtual ~LobbyPopUps() = default;
  // Opens the pop-up window of that name ("Daily Reward").
  virtual void ShowPopUpWindow(const std::string& windowName) = 0;
  // The daily reward window's `loginBonus` text.
  virtual void SetLoginBonusText(const std::string& text) = 0;
};

inline LobbyPopUps* FindLobbyPopUps(World& world) {
  return world.FindObjectOfType<LobbyPopUps>();
}

}  // namespace vekt
