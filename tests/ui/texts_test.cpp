/*
 * Pins down the game's fixed texts and the FormatText function that fills their numbered
 * placeholders. The first two tests compare stored strings character by character; the others run
 * templates, some taken from those same texts, through FormatText and compare the whole result,
 * from ordinary values through malformed placeholders to the limits of the number types.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <string>

#include "game/ui/game_texts.h"
#include "game/ui/text_format.h"

namespace vekt {
namespace {

using T = kz_GameTexts;

TEST(GameTexts, ListsHaveTheirSizesAndEnds) {
  // ASSERT guards the fixed indexes below; checking first, middle and last entries also catches a
  // list that has shifted but kept its length.
  ASSERT_EQ(T::RandomNames.size(), 87u);
  EXPECT_STREQ(T::RandomNames[0], "John");
  EXPECT_STREQ(T::RandomNames[59], "Alex");
  EXPECT_STREQ(T::RandomNames[86], "Bill");
  // Copying into std::string makes the set compare contents rather than addresses.
  std::set<std::string> distinct(T::RandomNames.begin(), T::RandomNames.end());
  EXPECT_EQ(distinct.size(), 87u) << "bot names must not repeat";

  ASSERT_EQ(T::AntiStropicOptions.size(), 3u);
  EXPECT_STREQ(T::AntiStropicOptions[0], "Disable");
  EXPECT_STREQ(T::AntiStropicOptions[1], "Enable");
  EXPECT_STREQ(T::AntiStropicOptions[2], "Force Enable");
}

TEST(GameTexts, EntriesWhoseExactFormMatters) {
  // Mark-up, trailing blanks, line feeds and names that differ from their texts.
  EXPECT_STREQ(T::JoinIn, "Join in ");
  EXPECT_STREQ(T::HeatShotBonus, "HeadShot Bonus");
  EXPECT_STREQ(T::PlayerStart, "PLAYER STAR:\n<size=9><color=black>{0}</color></size>");
  EXPECT_STREQ(T::DisconnectCause,
               "<size=25><b>OPPS!</b></size>\nCOULD NOT CONNECT TO THE SERVER.\nCAUSE: {0}");
  EXPECT_STREQ(T::GRPlayerWinning, "PLAYER WINNING:\n<size=10><color=black>{0} | {1}/{2}</color></size>");
  EXPECT_STREQ(T::OpenChatStart, "[Server]: Press 'T' or 'Y' for open chat box");
  EXPECT_STREQ(T::ELIM, "Elimination");
}

TEST(TextFormat, FillsTemplates) {
  struct Case {
    std::string got, want;
  };
  // The zeros in a pattern set a minimum number of digits: 5 becomes 05, while 345 keeps all
  // three. A minus sign is not counted, so -3 gives -03. Fractions are rounded to whole numbers
  // first, 2.5 to 3 and 7.4 to 7. Doubled braces stand for literal ones, so {{{0}}} with 1 gives
  // {1}, and text arguments ignore the pattern.
  const Case cases[] = {
      {FormatText(T::WaitingPlayers, 3, 8), "WAITING FOR PLAYERS <b>3 OF 8</b>"},
      {FormatText(T::GRPlayerWinning, "Ann", 4, 10),
       "PLAYER WINNING:\n<size=10><color=black>Ann | 4/10</color></size>"},
      {FormatText("{0} {1}", "Ann", T::JoinedInMatch), "Ann Joined in the match"},
      {FormatText("{1}{0}{1}", "a", "b"), "bab"},
      {FormatText("{0:00}:{1:00}", 5, 7), "05:07"},
      {FormatText("{0:00}:{1:00}", 12, 345), "12:345"},
      {FormatText("{0:00}", -3), "-03"},
      {FormatText("{0:00}", 2.5f), "03"},
      {FormatText("{0:000}", 7.4), "007"},
      {FormatText("{0}", 0.25f), "0.25"},
      {FormatText("{0}", true), "True"},
      {FormatText("{{{0}}}", 1), "{1}"},
      {FormatText("{0:00}", "text"), "text"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(TextFormat, BrokenPlaceholdersStayVisible) {
  // Only the placeholder lacking an argument is left as written; the one before it is still filled
  // with 3.
  EXPECT_EQ(FormatText(T::WaitingPlayers, 3), "WAITING FOR PLAYERS <b>3 OF {1}</b>");
  EXPECT_EQ(FormatText("{x} {0:#.#} {-1}", 1), "{x} {0:#.#} {-1}");
  EXPECT_EQ(FormatText("unclosed {0", 1), "unclosed {0");
  EXPECT_EQ(FormatText("no args"), "no args");
}

// Every value gives a text, in plain notation, with no undefined behaviour (this runs under the
// sanitizers): the ends of the number types, non-finite values and halves.
TEST(TextFormat, ExtremeValuesAreWrittenPlainAndWhole) {
  using L64 = std::numeric_limits<int64_t>;
  using LF = std::numeric_limits<float>;
  struct Case {
    std::string got, want;
  };
  // A plain {0} writes floating values without an exponent. A zero pattern yields a whole number
  // held within the int64_t range, so 1e30 ends at the largest value and -1e300 at the smallest.
  // Halves round away from zero, -2.5 to -3, and NaN stays nan even under a pattern.
  const Case cases[] = {
      {FormatText("{0}", 100000.0f), "100000"},
      {FormatText("{0}", 1e10f), "10000000000"},
      {FormatText("{0}", 1e-4), "0.0001"},
      {FormatText("{0}", -0.5f), "-0.5"},
      {FormatText("{0}", LF::infinity()), "inf"},
      {FormatText("{0}", static_cast<int64_t>(L64::min())), "-9223372036854775808"},
      {FormatText("{0:00}", static_cast<int64_t>(L64::min())), "-9223372036854775808"},
      {FormatText("{0:00}", static_cast<int64_t>(L64::max())), "9223372036854775807"},
      {FormatText("{0:00}", 1e30f), "9223372036854775807"},
      {FormatText("{0:00}", -1e300), "-9223372036854775808"},
      {FormatText("{0:00}", -2.5), "-03"},
      {FormatText("{0:00}", std::nan("")), "nan"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
  // The largest double still fits, digit for digit.
  EXPECT_EQ(FormatText("{0}", std::numeric_limits<double>::max()).size(), 309u);
}

}  // namespace
}  // namespace vekt
