// What the account layer asks of the lobby. The lobby's manager and user interface implement these
// and are found among the loaded objects; when the lobby is not loaded the calls are skipped (sign-out
// then clears the stored sign-in itself, see ApiManager).
#pragma once

#include <string>

#include "platform/engine.h"

namespace vekt {

// The lobby's manager (kz_Lobby).
class LobbySignIn {
 public:
  virtual ~LobbySignIn() = default;
  // Forget the remembered name, disconnect, show the login page, clear the stored auth token.
  virtual void SignOut() = 0;
};

// The lobby's user interface (kz_LobbyUI).
class LobbyScreens {
 public:
  virtual ~LobbyScreens() = default;
  // Rewrite the header balances from the profile.
  virtual void UpdateCoinsText() = 0;
  // A name entered as if the player had typed it (adopts it and connects).
  virtual void EnterName(const std::string& userName) = 0;
  // Show the lobby's main window.
  virtual void ShowMainWindow() = 0;
};

inline LobbySignIn* FindLobbySignIn(World& world) {
  return world.FindObjectOfType<LobbySignIn>();
}
inline LobbyScreens* FindLobbyScreens(World& world) {
  return world.FindObjectOfType<LobbyScreens>();
}

}  // namespace vekt
