/*
 * Tells the content registry which mode components exist and which of their members content files
 * can fill. Each Register call ties a type name to a component, and the Field calls chained to it
 * tie a name to the member that takes the value. The names are plain strings, so renaming a member
 * does not rename its field in the content.
 */
#include "game/modes/modes_setup.h"

#include "game/modes/elimination/elimination.h"
#include "game/modes/elimination/elimination_ui.h"
#include "game/modes/tdm/team_death_match.h"
#include "platform/content.h"

namespace vekt {

void RegisterModeContent(ContentRegistry& r) {
  r.Register<kz_Elimination>("kz_Elimination")
      .Field("FinishRoundWait", &kz_Elimination::FinishRoundWait)
      .Field("RoundFinishSound", &kz_Elimination::RoundFinishSound)
      .Field("ModeContent", &kz_Elimination::ModeContent)
      .Field("SpectatorCamera", &kz_Elimination::SpectatorCamera)
      .Field("UI", &kz_Elimination::UI)
      .Field("ASource", &kz_Elimination::ASource);
  // cacheHolders is public but not offered here, because InstancePlayers fills it at run time.
  r.Register<kz_EliminationUI>("kz_EliminationUI")
      .Field("WaitingForRoundUI", &kz_EliminationUI::WaitingForRoundUI)
      .Field("RoundStateText", &kz_EliminationUI::RoundStateText)
      .Field("Team1ScoreText", &kz_EliminationUI::Team1ScoreText)
      .Field("Team2ScoreText", &kz_EliminationUI::Team2ScoreText)
      .Field("ScoreUI", &kz_EliminationUI::ScoreUI)
      .Field("PlayerHolderUI", &kz_EliminationUI::PlayerHolderUI)
      .Field("Team1Panel", &kz_EliminationUI::Team1Panel)
      .Field("Team2Panel", &kz_EliminationUI::Team2Panel)
      .Field("Team1FaceSprite", &kz_EliminationUI::Team1FaceSprite)
      .Field("Team2FaceSprite", &kz_EliminationUI::Team2FaceSprite);
  r.Register<kz_TeamDeathMatch>("kz_TeamDeathMatch").Field("UI", &kz_TeamDeathMatch::UI);
  // Content can be left unset: the panel then shows and hides its own object.
  r.Register<kz_TeamDeathMatchUI>("kz_TeamDeathMatchUI")
      .Field("Content", &kz_TeamDeathMatchUI::Content)
      .Field("Team1ScoreText", &kz_TeamDeathMatchUI::Team1ScoreText)
      .Field("Team2ScoreText", &kz_TeamDeathMatchUI::Team2ScoreText)
      .Field("Team1UI", &kz_TeamDeathMatchUI::Team1UI)
      .Field("Team2UI", &kz_TeamDeathMatchUI::Team2UI);
}

}  // namespace vekt
