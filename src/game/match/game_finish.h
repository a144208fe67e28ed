// The match summary of a one-match room: the local player's kills, deaths, score and time played,
// the rewards (coins and experience, credited and saved once per match), and the panel that takes
// the player back to the lobby after 60 s or at the press of its button.
#pragma once

#include <cstdint>
#include <string>

#include "platform/engine.h"
#include "platform/ui.h"

namespace vekt {

class GameReview;

class kz_GameFinish : public Component {
 public:
  static constexpr float kAutoLeaveDelay = 60.0f;

  Ref<Text> PlayerNameText, KillsText, DeathsText, ScoreText, KDRText, TimePlayedText, WinScoreText,
      HeadshotsText, TotalScoreText, CoinsText, LevelText;
  Ref<GameObject> Content;
  Ref<GameReview> Review;
  Ref<Button> LobbyButton;  // the panel's way back: GoToLobby

  // The reward rules, apart for the table tests.
  static int32_t KillDeathRatio(int32_t kills, int32_t deaths);
  static int32_t MatchCoins(int32_t kills, int32_t headshots, bool winner);
  static int32_t ExperienceFor(int32_t score);
  // "mm:ss" of whole seconds played.
  static std::string TimePlayed(int32_t seconds);

  void CollectData();
  void Show();
  void AutoLeave();
  void GoToLobby();
  bool shown() const { return Content && Content->activeSelf(); }

  void Awake() override;
};

class ContentRegistry;
// The match clock's and the match summary's component types for content files.
void RegisterMatchEndContent(ContentRegistry& registry);

}  // namespace vekt
