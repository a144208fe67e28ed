// The elimination mode's part of the match HUD: one icon per team member in two team panels (crossed
// out in red on death), the two teams' points, the break countdown between rounds and the panel shown
// while the local player waits for the next round.
//
// It keeps no game state: the round logic (kz_Elimination) drives it. A player's icon is named with
// the player's actor number in decimal, the key by which it is found again; a bot's icon carries the
// bot's name, which never reads as a number, so the two kinds never meet.
#pragma once

#include <string>
#include <vector>

#include "game/match/types.h"
#include "platform/engine.h"
#include "platform/network.h"
#include "platform/ui.h"

namespace vekt {

class kz_EliminationUI : public Component {
 public:
  // Icon colours: alive, dead (crossed out) and the local player's own icon on a late joiner's screen.
  static Color AliveColor() { return Color::White(); }
  static Color DeadColor() { return Color{1, 0, 0, 1}; }
  static Color OwnColor() { return Color{0.5f, 0.5f, 0.5f, 1}; }

  Ref<GameObject> WaitingForRoundUI;
  Ref<Text> RoundStateText;
  Ref<Text> Team1ScoreText;
  Ref<Text> Team2ScoreText;
  Ref<GameObject> ScoreUI;
  std::string PlayerHolderUI;  // the icon template (an Image at its root)
  Ref<GameObject> Team1Panel, Team2Panel;
  std::string Team1FaceSprite, Team2FaceSprite;
  std::vector<Ref<GameObject>> cacheHolders;  // the icons, in creation order

  // Hides the match HUD's kill-limit panel, which this mode does not use.
  void Init();
  // Rebuilds every icon: the room's Team1 players, then Team2's, in player-list order; each team's
  // bots after its players.
  void InstancePlayers();
  // A joining client's rebuild: its own icon grey, every player missing from `alivePlayers` red.
  void InstancePlayersFromServer(const std::vector<int32_t>& alivePlayers);
  // Turns the first icon of that player's actor number red; `t` plays no part.
  void OnPlayerDeath(const NetPlayer& player, Team t);
  void OnBotDeath(const std::string& botName);
  void CleanCache();
  void SetScore(Team team, int32_t points);
  // The break countdown line; hidden with `show` false.
  void SetRoundState(const std::string& text, bool show);
  void ShowWaiting(bool show);

  // The icon of an actor number or bot name; null when there is none.
  GameObject* Icon(const std::string& name) const;
  static Color ColorOf(const GameObject& icon);

  void Start() override;

 private:
  void AddIcon(const std::string& name, Team team);
  static void Paint(GameObject& icon, const Color& color);
};

}  // namespace vekt
