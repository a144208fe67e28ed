// The daily login reward: 100 coins once a day after sign-in. The REST client runs CheckDailyBonus
// after every successful sign-in and profile fetch, once the auth token is stored.
//
// The stamp of the last reward is the profile's LastRewardedDate and, as well, a preferences entry;
// the check goes by the later of the two, so a profile from the backend that carries an older stamp
// does not hand out the reward a second time in a day.
#pragma once

#include <string>

#include "game/account/store_link.h"
#include "platform/engine.h"

namespace vekt {

class DailyBonus : public Component, public DailyBonusCheck {
 public:
  static constexpr int kLoginReward = 100;
  static constexpr const char* kPopUpWindow = "Daily Reward";
  static constexpr const char* kLoginBonusText = "<size=25><b>Login Reward!</b></size> \n You Got {0} COins ";

  std::string dateString;  // the last-reward stamp as read at the last check

  void CheckDailyBonus() override;
  void GiveLoginReward();
  void GiveLoginReward(int RewardAmount);
};

}  // namespace vekt
