// Date-time stamps: the form written, and the forms read back.
#include "game/account/stamps.h"
#include "support/harness.h"

namespace vekt {
namespace {

// Compares the parsed value whole, so parts the text leaves out must come back as zero. "3/7/2024
// 2:05 PM" gives hour 14, 12:00:00 AM gives hour 0, 12:30 pm stays at 12, and the fraction ".5"
// means 500 milliseconds.
TEST(Stamps, ReadsMonthDayYearAndIsoForms) {
  struct Case {
    const char* text;
    LocalDateTime expected;
  };
  const Case cases[] = {
      {"03/07/2024 14:05:09", MakeLocalDateTime(2024, 3, 7, 14, 5, 9)},
      {"3/7/2024", MakeLocalDateTime(2024, 3, 7)},
      {"3/7/2024 2:05 PM", MakeLocalDateTime(2024, 3, 7, 14, 5)},
      {"12/31/2023 12:00:00 AM", MakeLocalDateTime(2023, 12, 31)},
      {"12/31/2023 12:30 pm", MakeLocalDateTime(2023, 12, 31, 12, 30)},
      {"2/29/2024 23:59:59.5", MakeLocalDateTime(2024, 2, 29, 23, 59, 59, 500)},
      {"2024-03-07T14:05:09.250", MakeLocalDateTime(2024, 3, 7, 14, 5, 9, 250)},
      {"2024-03-07 14:05", MakeLocalDateTime(2024, 3, 7, 14, 5)},
      {"  03/07/2024 14:05:09 ", MakeLocalDateTime(2024, 3, 7, 14, 5, 9)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<LocalDateTime> t = ParseLocalDateTime(c.text);
    // Stops here on a failed parse, because the next line dereferences the optional.
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(*t, c.expected);
  }
}

// Near misses: February 29 outside a leap year, hour 13 with PM, a one-digit minute, a dangling T.
TEST(Stamps, RefusesWhatIsNotADateTime) {
  for (const char* text :
       {"", "0", "yesterday", "13/01/2024", "02/30/2024", "2/29/2023", "03/07/24", "03/07/2024 25:00",
        "03/07/2024 13:00 PM", "03/07/2024 14:5", "03/07/2024 14:05:09 x", "2024-03-07T", "2024-3-7"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ParseLocalDateTime(text).has_value());
  }
}

TEST(Stamps, WrittenFormReadsBack) {
  LocalDateTime t = MakeLocalDateTime(2031, 1, 2, 3, 4, 5);
  EXPECT_EQ(FormatLocalDateTime(t), "01/02/2031 03:04:05");
  // An empty optional compares unequal to t, so a failed parse fails here too.
  EXPECT_EQ(ParseLocalDateTime(FormatLocalDateTime(t)), t);
}

}  // namespace
}  // namespace vekt
