// The advertisement front: the interstitial at the end of a match and rewarded videos on request,
// over the ads service of platform/commerce.h. One per run: it keeps its object across scene loads
// and is reached through Instance().
#pragma once

#include <string>

#include "platform/engine.h"

namespace vekt {

class TestAds : public Component {
 public:
  // The reward types the reward step recognises. None of them grants anything yet.
  static constexpr const char* kRewardTypes[] = {"MainVideoReward", "SpinWheel", "DoubleScore",
                                                 "DoubleCoins"};

  std::string Rewardtype;  // the reward type of the rewarded video in progress; empty when none

  static TestAds* Instance();

  void ShowAdsInLast();
  void ShowRewardedVideo(const std::string& type);
  bool IsRewardedVideoAvailable();
  void HideBannerOnScreen();

  void Awake() override;

 private:
  void Reward();
};

}  // namespace vekt
