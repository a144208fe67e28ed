// The interface of the one game-mode logic bound in a match (free-for-all, elimination, team death
// match, ...). The logic is a scene component; it binds itself with kz_GameManager::IsGameMode, after
// which the manager forwards mode events to it and subscribes its room callbacks and its local-death
// hook until the manager is disabled.
#pragma once

#include "game/match/types.h"
#include "platform/network_value.h"

namespace vekt {

class NetPlayer;

class IGameMode {
 public:
  virtual ~IGameMode() = default;
  virtual void Initialize() = 0;
  // The match clock ran out or a rule ended the round.
  virtual void OnFinishTime(bool gameOver) = 0;
  virtual void OnLocalPoint(int points, Team teamToAddPoint) = 0;
  virtual void OnLocalPlayerKill() = 0;
  virtual void OnLocalPlayerDeath() = 0;
  virtual void OnOtherPlayerEnter(const NetPlayer& player) = 0;
  virtual void OnOtherPlayerLeave(const NetPlayer& player) = 0;
  virtual void OnRoomPropertiesUpdate(const NetTable& changed) = 0;
  virtual bool isLocalPlayerWinner() const = 0;
  // The match clock ran out. A mode that plays several rounds in one match ends the round itself and
  // answers true: the clock then stands still until the mode starts it again. The default lets the
  // clock end the match (FinishRound).
  virtual bool TakeTimeUp() { return false; }
};

}  // namespace vekt
