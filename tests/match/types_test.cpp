/*
 * Pins the text and number forms of the match enums. A shared helper sends a value to its name and
 * back, and the cases then fix selected numeric values, the exact matching of names, and the
 * results for text or values that match no member.
 */
#include <gtest/gtest.h>

#include "game/match/game_data.h"
#include "game/match/types.h"

namespace vekt {
namespace {

template <class E>
void ExpectRoundTrip(const char* name, E value) {
  EXPECT_EQ(EnumName(value), name);
  // An ASSERT leaves only this helper, so the empty optional below is not dereferenced and the
  // caller's remaining checks still run.
  ASSERT_TRUE(EnumFromName<E>(name).has_value()) << name;
  EXPECT_EQ(*EnumFromName<E>(name), value) << name;
}

TEST(MatchTypes, MemberNamesAndValuesAsTheyTravel) {
  ExpectRoundTrip("None", Team::None);
  ExpectRoundTrip("Team1", Team::Team1);
  ExpectRoundTrip("Team2", Team::Team2);
  ExpectRoundTrip("All", Team::All);
  ExpectRoundTrip("TDM", GameMode::TDM);
  ExpectRoundTrip("FFA", GameMode::FFA);
  ExpectRoundTrip("ELIM", GameMode::ELIM);
  ExpectRoundTrip("DM", GameMode::DM);
  ExpectRoundTrip("Waiting", MatchState::Waiting);
  ExpectRoundTrip("OneMacht", RoundStyle::OneMacht);
  ExpectRoundTrip("WaitingRoom", LobbyJoinMethod::WaitingRoom);
  ExpectRoundTrip("Launcher", GunType::Launcher);

  // The numbers are wire values too.
  EXPECT_EQ(static_cast<int>(Team::All), 3);
  // ELIM and DM are 7 and 8, so inserting or reordering members without explicit values can break
  // these checks.
  EXPECT_EQ(static_cast<int>(GameMode::ELIM), 7);
  EXPECT_EQ(static_cast<int>(GameMode::DM), 8);
  EXPECT_EQ(static_cast<int>(MatchState::Finishing), 3);
  EXPECT_EQ(static_cast<int>(LobbyJoinMethod::DirectToMap), 1);
  EXPECT_EQ(static_cast<int>(RoomTimeState::Waiting), 3);
  EXPECT_EQ(static_cast<int>(GunType::Knife), 6);
}

TEST(MatchTypes, ReadingNamesIsExact) {
  EXPECT_FALSE(EnumFromName<GameMode>("ffa").has_value());
  EXPECT_FALSE(EnumFromName<GameMode>("").has_value());
  // The trailing space alone makes the lookup fail; input is not trimmed.
  EXPECT_FALSE(EnumFromName<Team>("Team1 ").has_value());
  // A player whose "Team" text is none of the four names is in no team.
  EXPECT_EQ(TeamFromProperty("Team2"), Team::Team2);
  EXPECT_EQ(TeamFromProperty("Blue"), Team::None);
  EXPECT_EQ(TeamFromProperty(""), Team::None);
  // A value without a member is written as its number, so 9 gives "9".
  EXPECT_EQ(EnumName(static_cast<Team>(9)), "9");
}

TEST(MatchTypes, ModeDisplayNamesComeFromTheTextTable) {
  EXPECT_EQ(GameModeDisplayName(GameMode::FFA), "Free For All");
  EXPECT_EQ(GameModeDisplayName(GameMode::TDM), "Team Death Match");
  EXPECT_EQ(GameModeDisplayName(GameMode::ELIM), "Elimination");
  EXPECT_EQ(GameModeDisplayName(GameMode::DM), "DM");  // no entry of its own
}

}  // namespace
}  // namespace vekt
