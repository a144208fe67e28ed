// The daily login reward: the 24-hour rule, the unreadable stamp, and one reward a day in both modes.
#include "game/store/daily_bonus.h"
#include "game/account/stamps.h"
#include "game/store/store_pref_keys.h"
#include "platform/prefs.h"
#include "store_rig.h"

namespace vekt::test {
namespace {

// Checks when the login reward is paid and that its stamp stops a second payment. The rig's clock
// is under the test's control, so ages are exact. In local mode the stamp travels with the saved
// profile; in backend mode the profile returns an old stamp on each load, and a separately stored
// preference has to hold the reward back.
TEST(DailyBonus, TheRewardFollowsTheAgeOfTheLastStamp) {
  using namespace std::chrono;
  struct Case {
    const char* name;
    std::string stamp;
    bool rewarded;
  };
  const LocalDateTime now = RigNow();
  // The limit is inclusive: a stamp exactly 24 hours old earns the reward, one a minute younger
  // does not. An empty or unreadable stamp counts as due.
  for (const Case& c : {Case{"23 h 59 min", FormatLocalDateTime(now - hours{23} - minutes{59}), false},
                        Case{"24 h", FormatLocalDateTime(now - hours{24}), true}, Case{"never", "", true},
                        Case{"unreadable", "yesterday-ish", true}}) {
    SCOPED_TRACE(c.name);
    StoreRig s(RigOptions{.useApi = false});
    s.LocalProfile(1000, 0);
    // Set after LocalProfile so that the case's stamp is the one CheckDailyBonus sees.
    s.info().LastRewardedDate = c.stamp;
    s.bonus->CheckDailyBonus();
    EXPECT_EQ(s.info().PlayerOwnedBasicCurrency, c.rewarded ? 1100 : 1000);
    if (!c.rewarded) {
      EXPECT_TRUE(s.popUps->windows.empty());
      EXPECT_EQ(s.info().LastRewardedDate, c.stamp);
      continue;
    }
    EXPECT_EQ(s.popUps->windows, std::vector<std::string>{"Daily Reward"});
    EXPECT_EQ(s.popUps->loginBonus, "<size=25><b>Login Reward!</b></size> \n You Got 100 COins ");
    EXPECT_EQ(s.info().LastRewardedDate, "03/07/2024 14:05:09");
    // The saved profile is parsed back because the next load reads it: a stamp kept only in memory
    // would let the reward be paid again.
    UserSignUP stored;
    ASSERT_TRUE(FromJsonText(s.rig.prefs().GetString(PlayerInfo::SaveDataKey), stored));
    EXPECT_EQ(stored.payload.loginReward, "03/07/2024 14:05:09");
    EXPECT_EQ(stored.payload.basicCurrency, 1100);
  }
}

TEST(DailyBonus, TwoProfileLoadsInADayRewardOnceInLocalMode) {
  StoreRig s(RigOptions{.useApi = false});
  for (int load = 0; load < 2; ++load) {
    s.info().GetUserData();  // the stored profile, with the stamp of the first load's reward
    s.bonus->CheckDailyBonus();
    // The second check comes 3 hours after the first reward, well inside the 24 hours, so the
    // balance stays at 1100.
    s.rig.clock().Advance(std::chrono::hours{3});
  }
  EXPECT_EQ(s.info().PlayerOwnedBasicCurrency, 1100);
  EXPECT_EQ(s.popUps->windows.size(), 1u);
}

TEST(DailyBonus, TwoProfileLoadsInADayRewardOnceInBackendMode) {
  StoreRig s;
  // The backend keeps the stamp it was given at registration, whatever the client rewarded since.
  s.rig.backend().Reply(
      "user/myProfile", 200,
      Envelope("SUCCESS", 1, R"({"basicCurrency":1000,"loginReward":"03/01/2024 10:00:00"})"));
  s.rig.backend().Reply("user/updateCurrency", 200, Envelope("SUCCESS", 1));
  for (int load = 0; load < 2; ++load) {
    // The test never calls CheckDailyBonus here; loading the profile leads to it. Both replies
    // carry the same old loginReward, so without the stored stamp the second load would open
    // another window.
    s.rig.api->GetUserProfile("tok");
    ASSERT_TRUE(s.rig.PumpUntilIdle()) << Dump(s.world().log());
    s.rig.clock().Advance(std::chrono::hours{3});
  }
  EXPECT_EQ(s.popUps->windows.size(), 1u) << Dump(s.world().log());
  EXPECT_EQ(s.rig.prefs().GetString(store_pref_keys::kLastRewardStamp), "03/07/2024 14:05:09");
  for (const auto& update : s.CurrencyUpdates()) EXPECT_EQ(update.first, 1100);
  EXPECT_EQ(s.info().PlayerOwnedBasicCurrency, 1000) << "the second profile brought the backend's balance";
}

}  // namespace
}  // namespace vekt::test
