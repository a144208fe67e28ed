/*
 * Puts interstitials, rewarded videos and the banner behind one component, over the world's ads
 * service. Awake prepares the service. A rewarded video then runs from ShowRewardedVideo, which
 * notes the type, to its closing callback, which calls Reward on completion.
 */
#include "game/store/test_ads.h"

#include "platform/commerce.h"

namespace vekt {

TestAds* TestAds::Instance() {
  return CurrentInstance<TestAds>();
}

void TestAds::Awake() {
  // Only the component that Instance() returns keeps its object across scene loads.
  if (Instance() == this) world().DontDestroyOnLoad(gameObject());
  AdsService& ads = *CommerceServices::Of(world()).ads;
  // Consent is set before Initialize so that the service starts with it known.
  ads.SetUserConsent(false);
  ads.Initialize();
}

void TestAds::ShowAdsInLast() {
  AdsService& ads = *CommerceServices::Of(world()).ads;
  if (!ads.IsInterstitialReady()) {
    log().Info("No Ads Available!!");
    return;
  }
  log().Info("Showing Interstitial Ads");
  World* w = &world();
  // Captures the world, not this component, so the callback still works if the component is gone;
  // the world has to outlive the ad.
  ads.ShowInterstitial([w](const std::string& advertiser) {
    AdsService& service = *CommerceServices::Of(*w).ads;
    if (!service.IsDebug()) return;
    std::string line = "Interstitial closed from: " + advertiser + " -> Resume Game ";
    w->log().Info(line);
    service.ScreenLog(line);
  });
}

void TestAds::ShowRewardedVideo(const std::string& type) {
  Rewardtype = type;
  AdsService& ads = *CommerceServices::Of(world()).ads;
  if (!ads.IsRewardedVideoAvailable()) {
    log().Info("Unavailable Rewarded Video");
    return;
  }
  // The component may be destroyed while the video plays; the callback then does nothing.
  ads.ShowRewardedVideo([self = Ref<TestAds>(this)](bool completed, const std::string& advertiser) {
    if (!self) return;
    std::string line =
        "Closed rewarded from: " + advertiser + " -> Completed " + (completed ? "True" : "False");
    self->log().Info(line);
    CommerceServices::Of(self->world()).ads->ScreenLog(line);
    if (completed)
      self->Reward();
    else
      self->log().Info("Not Complete");
  });
}

void TestAds::Reward() {
  // The four types are recognised; what each grants belongs to the screens that ask for them.
  bool known = false;
  for (const char* t : kRewardTypes) known = known || Rewardtype == t;
  if (!known && !Rewardtype.empty())
    log().Info("A rewarded video of unknown type \"" + Rewardtype + "\" ended");
  // Cleared so that the finished request's type does not linger.
  Rewardtype.clear();
}

bool TestAds::IsRewardedVideoAvailable() {
  return CommerceServices::Of(world()).ads->IsRewardedVideoAvailable();
}

void TestAds::HideBannerOnScreen() {
  AdsService& ads = *CommerceServices::Of(world()).ads;
  if (ads.IsBannerOnScreen()) ads.HideBanner();
}

}  // namespace vekt
