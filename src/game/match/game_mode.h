// The interface of the one game-mode logic bound in a match (free-for-all, elimination, team death
// match, ...). The logic is a scene component; it binds itself with kz_GameManager::IsGameMode, after
// which the manager forwards mode events to it and subscribes its room callbacks and its local-death
// hook until the manager is disabled.
//
// The rules that differ from mode to mode (teams, friendly fire, who scores a kill, a late team
// choice) are the mode's too: the bound logic answers them through IModeRules, and the match spine,
// health, bullets, the player copies and the bots ask kz_GameManager::Rules() instead of the room's
// mode.
#pragma once

#include <optional>

#include "game/match/types.h"
#include "platform/network_value.h"

namespace vekt {

class NetPlayer;
class World;

// A kill as the match spine hands it to the mode's scoring rule.
struct KillCredit {
  Team killerTeam = Team::None;
  bool byBot = false;
  // This client only mirrors a kill that another client counted (a bot's kill in the roster's
  // statistics sync); the counting client is the master for a bot's kill, the killer's for a player's.
  bool mirrored = false;
};

class IModeRules {
 public:
  virtual ~IModeRules() = default;
  // The match is played in two teams: a team mate is no enemy (bots, autopilot, player copies), the
  // deaths of team mates are marked, the automatic choice balances the teams and the match waits
  // for a player in each team. Otherwise everyone plays on their own.
  virtual bool PlaysInTeams() const = 0;
  // A shot never hurts a member of the shooter's own team when the shooter is a bot or the target
  // is a bot (players among themselves follow the room's friendly-fire option).
  virtual bool SparesTeamMates() const = 0;
  // The team whose point (IGameMode::OnLocalPoint) the kill scores; nothing when this mode keeps no
  // point for it. Kills of players by the local player reach the mode as OnLocalPlayerKill instead.
  virtual std::optional<Team> PointForKill(const KillCredit& kill) const = 0;
  // A player who picks a team while the match is played watches until the round ends.
  virtual bool JoinWaitsForRoundEnd() const = 0;
};

// The rules of a room whose mode has no logic bound in the map (none there, or not bound yet): the
// team modes play in two teams and spare team mates, the mode's settings say whether a late team
// choice waits, and no kill scores a point (points are kept by a mode logic only).
class StockModeRules final : public IModeRules {
 public:
  void Read(World& world, GameMode mode);
  bool PlaysInTeams() const override { return teams_; }
  bool SparesTeamMates() const override { return teams_; }
  std::optional<Team> PointForKill(const KillCredit&) const override { return std::nullopt; }
  bool JoinWaitsForRoundEnd() const override { return waits_; }

 private:
  bool teams_ = false;
  bool waits_ = false;
};

// Whether the settings of `mode` in the game data hold a team chosen during a played round back
// until the round ends (false for a mode without settings).
bool WaitsForRoundEnd(World& world, GameMode mode);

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
  // The rules this mode plays by; null: the stock rules of the room's mode (StockModeRules).
  virtual const IModeRules* Rules() const { return nullptr; }
};

}  // namespace vekt
