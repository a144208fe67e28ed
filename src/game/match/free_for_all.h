// The battle royale's mode logic (free-for-all) and its HUD piece.
//
// kz_FreeForAll binds itself as the match's IGameMode when the room runs FFA. It keeps the room's
// players sorted by kills (refilled whenever a "Kills" property changes), shows the current top killer,
// finishes the round when a player (online only) or a bot reaches the room's kill goal "rG", answers
// whether the local player is the match's winner (the top killer, by ordinal name comparison), and
// names a participant still alive on the final banner.
//
// The banner's survivor is the first one alive in an order every client shares: by the id of its
// network view (the room's objects, the bots, in the order they were made, then the players by
// actor), those without a view after them by name. Each client's registry lists the same
// participants but not in the same order (a client files its own player when it spawns, the others
// when it sees them), so its first record alone would name a different survivor on each client when
// several are alive at the end of time.
//
// The bots' roster is reached through IBotScoreBoard (implemented in game/bots), found in the scene;
// without one the kill-goal check looks at players only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "game/match/game_mode.h"
#include "game/match/types.h"
#include "platform/engine.h"
#include "platform/network.h"
#include "platform/ui.h"

namespace vekt {

// What the free-for-all rules ask of the bots' roster.
class IBotScoreBoard {
 public:
  virtual ~IBotScoreBoard() = default;
  virtual bool BotsActive() const = 0;
  virtual size_t BotRecordCount() const = 0;
  // The bot with the most kills: its name and kills ("None", 0 without records).
  virtual std::string BestBotName() const = 0;
  virtual int32_t BestBotKills() const = 0;
};

// The free-for-all HUD: the current top killer.
class kz_FreeForAllUI : public Component {
 public:
  Ref<GameObject> Root;  // shown when the mode binds; this object when empty
  Ref<Text> BestPlayerText;

  void ShowUp();
  void Hide();
  // `PlayerStart` with the player's nick name.
  void SetScores(const NetPlayer& player);
  GameObject& root() const { return Root ? *Root : gameObject(); }
};

class kz_FreeForAll : public Component, public IGameMode, public IModeRules, public NetCallbacks {
 public:
  bool isSub = false;
  std::vector<NetPlayer> FFAPlayerSort;
  Ref<kz_FreeForAllUI> UI;  // found below this object when empty

  // IGameMode
  void Initialize() override;
  void OnFinishTime(bool gameOver) override;
  void OnLocalPoint(int points, Team teamToAddPoint) override;
  void OnLocalPlayerKill() override {}
  void OnLocalPlayerDeath() override {}
  void OnOtherPlayerEnter(const NetPlayer&) override {}
  void OnOtherPlayerLeave(const NetPlayer&) override {}
  void OnRoomPropertiesUpdate(const NetTable&) override {}
  bool isLocalPlayerWinner() const override;
  const IModeRules* Rules() const override { return this; }

  // IModeRules: everyone on their own; every client counts each bot's kill toward the kill goal, as
  // it counts the players' "Kills".
  bool PlaysInTeams() const override { return false; }
  bool SparesTeamMates() const override { return false; }
  std::optional<Team> PointForKill(const KillCredit& kill) const override;
  bool JoinWaitsForRoundEnd() const override;

  void OnPlayerPropertiesUpdate(const NetPlayer& player, const NetTable& changed) override;
  void CheckScore();
  NetPlayer GetBestPlayer() const;

  void Awake() override;
  void OnDisable() override;

 private:
  int32_t KillGoal() const;
  void FinishRound();
  kz_FreeForAllUI* ui();
};

}  // namespace vekt

namespace vekt {
class ContentRegistry;
// The free-for-all logic, its HUD and the placement list, for content files.
void RegisterFreeForAllContent(ContentRegistry& registry);
}  // namespace vekt
