// The ads front, the rating prompt and the money events, against their stand-ins.
#include "game/store/game_review.h"
#include "game/store/statitics_manager.h"
#include "game/store/test_ads.h"
#include "platform/prefs.h"
#include "store_rig.h"

namespace vekt::test {
namespace {

// Drives the ad front, the rating panel and the money events on a StoreRig, whose sandbox services
// replace the real ones. A test sets a sandbox's config or a scripted backend reply first, calls
// the component, then steps frames or pumps requests so that callbacks can arrive. The outcome is
// read from the world log, the sandbox counters, the recorded requests and the stored preferences.
TEST(TestAds, InterstitialAndRewardedVideoTakeEachBranchOfTheService) {
  StoreRig s;
  AdsSandbox& ads = *s.services().adsSandbox();
  // The options go in before AddComponent because the front initialises the ads service while it
  // is being added: the counter already reads 1 before a frame is stepped.
  ads.config.debug = true;
  ads.config.bannerOnScreen = true;
  TestAds& front = s.world().CreateObject("Ads").AddComponent<TestAds>();
  EXPECT_EQ(ads.consent, false);
  EXPECT_EQ(ads.initializations, 1);
  EXPECT_EQ(TestAds::Instance(), &front);

  front.ShowAdsInLast();
  Step(s.world(), 2);
  EXPECT_TRUE(s.world().log().Has("Showing Interstitial Ads"));
  EXPECT_TRUE(s.world().log().Has("Interstitial closed from: sandbox -> Resume Game "));
  EXPECT_EQ(ads.screenLog.size(), 1u);
  ads.config.interstitialReady = false;
  // No frame is stepped here: the refusal is logged inside the call itself, and interstitialsShown
  // stays at 1 from the first request.
  front.ShowAdsInLast();
  EXPECT_TRUE(s.world().log().Has("No Ads Available!!"));
  EXPECT_EQ(ads.interstitialsShown, 1);

  front.ShowRewardedVideo("DoubleCoins");
  Step(s.world(), 2);
  EXPECT_TRUE(s.world().log().Has("Closed rewarded from: sandbox -> Completed True"));
  EXPECT_EQ(front.Rewardtype, "");
  // A completed video has just cleared Rewardtype, so the value found after this interrupted one
  // can only come from the SpinWheel call.
  ads.config.rewardedCompleted = false;
  front.ShowRewardedVideo("SpinWheel");
  Step(s.world(), 2);
  EXPECT_TRUE(s.world().log().Has("Not Complete"));
  EXPECT_EQ(front.Rewardtype, "SpinWheel") << "an interrupted video keeps its type";
  ads.config.rewardedReady = false;
  EXPECT_FALSE(front.IsRewardedVideoAvailable());
  front.ShowRewardedVideo("MainVideoReward");
  EXPECT_TRUE(s.world().log().Has("Unavailable Rewarded Video"));
  // DoubleCoins and SpinWheel were shown, while MainVideoReward was turned down as not ready, so
  // three requests give a count of 2.
  EXPECT_EQ(ads.rewardedShown, 2);
  EXPECT_EQ(s.info().PlayerOwnedBasicCurrency, 0) << "no reward type grants anything";

  // The second call finds the banner already hidden and must not reach the service again, which
  // leaves the counter at 1.
  front.HideBannerOnScreen();
  front.HideBannerOnScreen();
  EXPECT_EQ(ads.bannersHidden, 1);
}

// A review panel with a first child and five star images.
GameReview& MakeReview(World& w) {
  // The panel starts inactive, so when a test later sees isShown() return true, OpenReviewPage
  // must have switched it on.
  GameObject& panel = w.CreateObject("Review", nullptr, false);
  GameReview& review = panel.AddComponent<GameReview>();
  // This object has to be created before the star images so that it is child 0, the one the review
  // test expects to be hidden after a good rating.
  w.CreateObject("Stars", &panel.transform());
  for (int i = 0; i < 5; ++i) {
    // Sprite name and button are added in the same pass, so index i refers to the same star in
    // both lists; the hover test relies on that pairing.
    review.RatingImage.push_back("star" + std::to_string(i));
    review.RatinImageButton.push_back(&w.CreateObject("Star", &panel.transform()).AddComponent<Image>());
  }
  return review;
}

TEST(GameReview, LowRatingsEndQuietlyAndGoodOnesStartTheInAppReview) {
  {
    StoreRig s;
    GameReview& review = MakeReview(s.world());
    review.OpenReviewPage();
    ASSERT_TRUE(review.isShown());
    review.SelectStar(1);  // 2 stars
    review.onSubmitStarRating();
    ASSERT_TRUE(s.rig.PumpUntilIdle());
    EXPECT_FALSE(review.isShown());
    EXPECT_TRUE(s.rig.backend().Requests().empty());
    EXPECT_EQ(s.services().reviewSandbox()->requests, 0);
    review.OpenReviewPage();
    EXPECT_FALSE(review.isShown()) << "answered in this run";
  }
  {
    StoreRig s(RigOptions{.useApi = false});
    GameReview& review = MakeReview(s.world());
    review.OpenReviewPage();
    // SelectStar takes a zero-based index, and the rating is one higher: index 3 means 4 stars.
    review.SelectStar(3);  // 4 stars
    review.onSubmitStarRating();
    Step(s.world(), 3);
    EXPECT_EQ(s.rig.prefs().GetInt("PlayerRating"), 1);
    EXPECT_EQ(s.services().reviewSandbox()->finished, 1);
    EXPECT_FALSE(review.transform().GetChild(0)->gameObject().activeSelf());
    // Clearing the mark for this run leaves the stored PlayerRating of 1 as the reason the page
    // stays shut.
    review.SetReviewDone(false);  // as in a later run
    // Switched off by hand so that the next isShown() tells only whether OpenReviewPage turned the
    // panel on again.
    review.gameObject().SetActive(false);
    review.OpenReviewPage();
    EXPECT_FALSE(review.isShown()) << "rated in local mode: never again";
  }
  {
    StoreRig s;
    s.rig.backend().Reply("giveFeedback", 200, Envelope("SUCCESS", 1));
    s.services().reviewSandbox()->config.requestError = "review unavailable";
    GameReview& review = MakeReview(s.world());
    review.OpenReviewPage();
    // Index 2 is sent as rate=3. Three stars already take the path to the in-app review, whereas
    // the two stars of the first block sent nothing.
    review.SelectStar(2);
    review.onSubmitStarRating();
    ASSERT_TRUE(s.rig.PumpUntilIdle());
    Step(s.world(), 3);
    ASSERT_EQ(s.rig.backend().Paths(), std::vector<std::string>{"giveFeedback"});
    EXPECT_EQ(FormValue(s.rig.backend().Requests()[0].body, "rate"), "3");
    EXPECT_EQ(s.rig.prefs().GetInt("PlayerRating"), 0) << "backend mode leaves no local mark";
    EXPECT_EQ(s.services().reviewSandbox()->requests, 1);
    EXPECT_EQ(s.services().reviewSandbox()->launches, 0) << "an error ends the review silently";
    EXPECT_EQ(s.rig.lobby->signOuts, 0);
  }
}

TEST(GameReview, HoverPaintsEveryStarAndLeavingRestoresThemUnlessChosen) {
  StoreRig s;
  GameReview& review = MakeReview(s.world());
  review.MouseOnAbove(2);
  for (auto& star : review.RatinImageButton) {
    EXPECT_EQ(star->sprite, "star2");
    EXPECT_EQ(star->color, review.Yellow);
  }
  review.ResetReviewPage();
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(review.RatinImageButton[i]->sprite, "star" + std::to_string(i));
    EXPECT_EQ(review.RatinImageButton[i]->color, review.White);
  }
  // Hovering alone is undone by ResetReviewPage, as shown above; SelectStar is what makes the
  // paint stay, and it sets Rating to 4 + 1 = 5.
  review.MouseOnAbove(4);
  review.SelectStar(4);
  review.ResetReviewPage();
  EXPECT_EQ(review.RatinImageButton[0]->sprite, "star4") << "a chosen rating stays painted";
  EXPECT_EQ(review.Rating, 5);
}

TEST(StatiticsManager, MoneyEventsCarryTheFourKeysUnderTheEventName) {
  StoreRig s;
  StatiticsManager& stats = s.world().CreateObject("Stats").AddComponent<StatiticsManager>();
  // The price and quantity are passed as numbers but recorded as text, and the event takes its
  // name from the enumerator, so af_purchase and Pur arrive under those exact names.
  stats.SendMoneyBasedEvent("EUR", 5, 4500, "com.kelmo.vorn.4500coins", MoneyBasedEvent::af_purchase);
  stats.SendMoneyBasedEvent("USD", 1, 750, "pack", MoneyBasedEvent::Pur);
  const auto& events = s.services().analyticsSandbox()->events;
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "af_purchase");
  EXPECT_EQ(events[0].values,
            (std::map<std::string, std::string>{{"af_currency", "EUR"},
                                                {"af_revenue", "5"},
                                                {"af_quantity", "4500"},
                                                {"af_content_type", "com.kelmo.vorn.4500coins"}}));
  EXPECT_EQ(events[1].name, "Pur");
}

}  // namespace
}  // namespace vekt::test
