/*
 * Exercises parts of the match HUD: the chat history, the final banner with its fade, and labels
 * that follow a team's colour and name. The chat and label tests wire components by hand in a
 * single world, while the banner test meets in a one-client room because its last fade ends with
 * leaving that room. World::Scope makes a world current for the lookups that depend on it.
 */
#include <gtest/gtest.h>

#include <cctype>

#include "game/combat/kill_feed_payload.h"
#include "game/match/game_data.h"
#include "game/match/hud.h"
#include "game/match/match_setup.h"
#include "game/match/room_settings.h"
#include "game/ui/team_look.h"
#include "match/match_fixture.h"

namespace vekt::test {
namespace {

TEST(MatchHud, ChatKeepsTheNewestMessages) {
  auto w = MakeWorld();
  GameObject& go = w->CreateObject("Chat");
  kz_ChatRoom& chat = go.AddComponent<kz_ChatRoom>();
  chat.ChatText = &w->CreateObject("Text", &go.transform()).AddComponent<Text>();
  // With room for three, the fourth message pushes out "a", the oldest.
  chat.MaxMsn = 3;
  for (const char* line : {"a", "b", "c", "d"}) chat.AddMessage(line);
  EXPECT_EQ(chat.messages, (std::vector<std::string>{"b", "c", "d"}));
  EXPECT_EQ(chat.ChatText->text(), "b\nc\nd");
}

TEST(MatchHud, FinalTextFadesAndTheWayBackToTheLobby) {
  MatchRoom m(1);
  ASSERT_TRUE(m.Meet(RoomFor("Island", GameMode::FFA, false, RoundStyle::OneMacht), "Island"));
  World& w = m.world(0);
  World::Scope scope(w);
  kz_UIReferences* ui = CurrentInstance<kz_UIReferences>();
  ASSERT_NE(ui, nullptr);
  EXPECT_EQ(CurrentInstance<kz_RoomSettings>()->roundStyle, RoundStyle::OneMacht);
  EXPECT_EQ(CurrentInstance<kz_RoomSettings>()->GameGoal, 10);

  ui->SetFinalText("Ann");
  EXPECT_TRUE(ui->FinalPanel->activeSelf());
  EXPECT_EQ(ui->FinalTitleText->text(), "Return to Lobby in");
  EXPECT_EQ(ui->FinalWinnerText->text(), "ANN WON THIS ROUND!");
  // The title follows the style at the time of the call, so changing it on the live settings is
  // enough to get the other wording.
  CurrentInstance<kz_RoomSettings>()->roundStyle = RoundStyle::Rounds;
  ui->SetFinalText("");
  EXPECT_EQ(ui->FinalTitleText->text(), "Next Round in");
  EXPECT_EQ(ui->FinalWinnerText->text(), " WON THIS ROUND!") << "nobody alive: a blank before the text";

  // Fade to black over FadeTime, then out again; with the lobby asked for, the room is left.
  ui->FinalFade(true, false, 0.5f);
  m.Step(10);
  // Still under half black after ten steps, which shows a gradual fade and not a jump to black.
  EXPECT_LT(ui->FadeGroup->alpha, 0.5f);
  ASSERT_TRUE(m.StepUntil([&] { return !ui->fading(); }, 90));
  EXPECT_FLOAT_EQ(ui->FadeGroup->alpha, 1.0f);
  ui->FinalFade(false, true, 0);
  ASSERT_TRUE(m.StepUntil([&] { return !m.client(0).InRoom(); }, 120));
  EXPECT_FLOAT_EQ(ui->FadeGroup->alpha, 0.0f);
  EXPECT_FALSE(ui->FadeGroup->gameObject().activeSelf());
}

}  // namespace
}  // namespace vekt::test

namespace vekt::test {
namespace {

// A team-coloured label of a game client takes the match's team colour and its team name.
TEST(MatchHud, TeamGraphicsTakeTheMatchsTeamColourAndName) {
  auto w = MakeWorld();
  ASSERT_TRUE(SetUpGameClient(*w)) << Dump(w->log());
  World::Scope scope(*w);
  GameObject& go = w->CreateObject("Label");
  // The object stays inactive while its fields are filled, so the label comes alive with its team
  // and graphic already set.
  go.SetActive(false);
  Text& text = go.AddComponent<Text>();
  kz_GraphicTeamColor& look = go.AddComponent<kz_GraphicTeamColor>();
  look.team = static_cast<int32_t>(Team::Team2);
  look.applyTeamName = true;
  look.graphic = &text;
  go.SetActive(true);
  EXPECT_EQ(text.color, TeamColor(Team::Team2));
  std::string name = kz_GameData::Of(*w).Team2Name;
  // toupper is undefined for negative values, which a plain char can hold, hence the cast to
  // unsigned char first.
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(text.text(), name);
}

}  // namespace
}  // namespace vekt::test
