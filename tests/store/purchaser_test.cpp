// Coin packs against the purchase stand-in: the catalogue, the VP credit and the payment report, the
// repeated callback, ids that are no pack, and the service's failures.
#include <fstream>

#include "game/store/purchaser.h"
#include "store_rig.h"

namespace vekt::test {
namespace {

using CompleteProject::Purchaser;

// Gives the purchase tests a rig with scripted backend replies and a known balance, and a
// Purchaser that is started on request. A purchase goes from a Buy call to the sandbox store,
// which calls back on a later frame; the component then credits VP and reports to the backend.
// Tests step frames for the store and then pump until idle for the requests. The last test instead
// checks how the sandbox settings are loaded from a file.
struct PackRig : StoreRig {
  explicit PackRig(RigOptions o = {}) : StoreRig(o) {
    rig.backend().Reply("user/updateCurrency", 200, Envelope("SUCCESS", 1));
    rig.backend().Reply("user/addPayment", 200, Envelope("SUCCESS", 1, R"("stored")"));
    // Starts with 0 basic and 100 premium currency, so an expected premium balance is 100 plus the
    // pack's coins.
    LocalProfile(0, 100);
  }
  PurchaseSandbox& store() { return *services().purchaseSandbox(); }
  // Kept apart from the constructor so that a test can change the store's config before the
  // component initialises; the two frames let the store's answer arrive.
  Purchaser& Start() {
    purchaser = &world().CreateObject("Purchaser").AddComponent<Purchaser>();
    Step(world(), 2);
    return *purchaser;
  }
  std::vector<RecordedRequest> Payments() {
    std::vector<RecordedRequest> out;
    // Currency updates go to the same backend, so the payment reports are picked out by path
    // before they are counted.
    for (auto& r : rig.backend().Requests())
      if (r.path == "user/addPayment") out.push_back(r);
    return out;
  }
  Purchaser* purchaser = nullptr;
};

TEST(Purchaser, APackCreditsItsVPAndOneReportEvenWhenTheStoreCallsTwice) {
  PackRig s;
  s.store().config.purchaseCallbacks = 2;
  s.store().config.prices["com.kelmo.vorn.4500coins"] = "4.99";
  Purchaser& p = s.Start();
  ASSERT_TRUE(p.IsInitialized()) << Dump(s.world().log());
  EXPECT_TRUE(s.world().log().Has("OnInitialized: PASS"));
  ASSERT_EQ(s.store().registered.size(), 9u);
  // Packs are numbered from 1 but the catalogue from 0, so BuyConsumable(3) buys registered[2].
  EXPECT_EQ(s.store().registered[2].id, "com.kelmo.vorn.4500coins");
  EXPECT_EQ(s.store().registered[7].type, ProductType::NonConsumable);
  EXPECT_EQ(s.store().registered[8].id, "subscription");
  EXPECT_EQ(s.store().registered[8].type, ProductType::Subscription);

  p.BuyConsumable(3);
  Step(s.world(), 2);
  ASSERT_TRUE(s.rig.PumpUntilIdle());
  EXPECT_TRUE(s.world().log().Has("Purchasing product asychronously: 'com.kelmo.vorn.4500coins'"));
  EXPECT_EQ(s.world().log().Count("ProcessPurchase: PASS. Product: 'com.kelmo.vorn.4500coins'"), 1u);
  // One credit gives 100 + 4500 = 4600; crediting both callbacks would give 9100.
  EXPECT_EQ(s.info().PlayerOwnedPremiumCurrency, 4600);
  // The repeated callback is also answered with Complete, although it credits and reports nothing.
  EXPECT_EQ(s.store().results,
            (std::vector<PurchaseProcessingResult>(2, PurchaseProcessingResult::Complete)));
  auto payments = s.Payments();
  ASSERT_EQ(payments.size(), 1u);
  const std::string& body = payments[0].body;
  EXPECT_EQ(FormValue(body, "booking_id"), "com.kelmo.vorn.4500coins");
  EXPECT_EQ(FormValue(body, "txn_id"), "sandbox-txn-1");
  EXPECT_EQ(FormValue(body, "currency_code"), "EUR");
  EXPECT_EQ(FormValue(body, "payment_gross"), "4.99");
  EXPECT_EQ(FormValue(body, "mode_of_payment"), "Online");
  EXPECT_EQ(FormValue(body, "payment_status"), "COMPLETED");
  EXPECT_EQ(s.CurrencyUpdates(), (std::vector<std::pair<int, int>>{{0, 4600}}));
}

TEST(Purchaser, IdsThatAreNoPackAndProductsThatDoNotMatchCreditNothing) {
  PackRig s;
  Purchaser& p = s.Start();
  // 0 and 8 lie just outside the pack numbers, and the calls must end before the store is asked to
  // start a purchase.
  p.BuyConsumable(0);
  p.BuyConsumable(8);
  EXPECT_TRUE(s.store().purchasesStarted.empty());

  // Ordinal, case-sensitive matching: a near miss is not a pack.
  Product odd;
  odd.definition.id = "com.kelmo.vorn.4500Coins";
  odd.transactionID = "t-odd";
  Product sub;
  sub.definition.id = "subscription";
  // Called directly, bypassing the store, to hand over products it would not deliver here. Even
  // the unrecognised id is answered with Complete.
  EXPECT_EQ(p.ProcessPurchase(PurchaseEventArgs{odd}), PurchaseProcessingResult::Complete);
  EXPECT_EQ(p.ProcessPurchase(PurchaseEventArgs{sub}), PurchaseProcessingResult::Complete);
  ASSERT_TRUE(s.rig.PumpUntilIdle());
  EXPECT_TRUE(s.world().log().Has("ProcessPurchase: FAIL. Unrecognized product: 'com.kelmo.vorn.4500Coins'"));
  EXPECT_TRUE(s.world().log().Has("ProcessPurchase: PASS. Product: 'subscription'"));
  EXPECT_EQ(s.info().PlayerOwnedPremiumCurrency, 100);
  // The subscription is recognised, yet like the near miss it causes neither a currency update nor
  // a payment report.
  EXPECT_TRUE(s.rig.backend().Requests().empty());
}

TEST(Purchaser, ServiceFailuresOnlyLog) {
  {
    PackRig s;
    s.store().config.initFails = true;
    s.store().config.initFailure = InitializationFailureReason::NoProductsAvailable;
    Purchaser& p = s.Start();
    EXPECT_TRUE(s.world().log().Has("OnInitializeFailed InitializationFailureReason:NoProductsAvailable"));
    p.BuyConsumable(1);
    p.RestorePurchases();
    EXPECT_TRUE(s.world().log().Has("BuyProductID FAIL. Not initialized."));
    EXPECT_TRUE(s.world().log().Has("RestorePurchases FAIL. Not initialized."));
  }
  {
    PackRig s;
    // Two different causes, a pack that cannot be bought and a product the store does not know,
    // end in the same log message, hence the count of 2 below.
    s.store().config.unavailable = {"com.kelmo.vorn.750coins"};
    s.store().config.unknown = {"nonconsumable"};
    s.store().config.purchaseFails = true;
    s.store().config.purchaseFailure = PurchaseFailureReason::PaymentDeclined;
    Purchaser& p = s.Start();
    p.BuyConsumable(1);
    p.BuyNonConsumable();
    EXPECT_EQ(
        s.world().log().Count("BuyProductID: FAIL. Not purchasing product, either is not found or is not "
                              "available for purchase"),
        2u);
    // This product is available, so the purchase does start and fails only in the store's later
    // callback, which is why frames are stepped before the log is read.
    p.BuySubscription();
    Step(s.world(), 2);
    EXPECT_TRUE(
        s.world().log().Has("OnPurchaseFailed: FAIL. Product: 'com.kelmo.vorn.subscription', "
                            "PurchaseFailureReason: PaymentDeclined"));
    p.RestorePurchases();
    EXPECT_TRUE(
        s.world().log().Has("RestorePurchases FAIL. Not supported on this platform. Current = Android"));
    // The platform is left at its default, Android, and the component refuses before it reaches
    // the store.
    EXPECT_EQ(s.store().restores, 0);
    EXPECT_EQ(s.info().PlayerOwnedPremiumCurrency, 100);
  }
}

TEST(Purchaser, RestoringOnAnApplePlayerHandsPacksBackThroughTheSamePath) {
  PackRig s;
  // The platform has to be set before Start, and it decides whether RestorePurchases goes on to
  // the store at all.
  s.store().config.platform = PurchasePlatform::IPhonePlayer;
  s.store().config.restorable = {"com.kelmo.vorn.750coins"};
  Purchaser& p = s.Start();
  p.RestorePurchases();
  Step(s.world(), 2);
  EXPECT_TRUE(s.world().log().Has("RestorePurchases started ..."));
  EXPECT_TRUE(s.world().log().Has(
      "RestorePurchases continuing: True. If no further messages, no purchases available to restore."));
  // A restored pack is credited like a bought one: 100 + 750 = 850.
  EXPECT_EQ(s.info().PlayerOwnedPremiumCurrency, 850);
}

}  // namespace
}  // namespace vekt::test

namespace vekt::test {
namespace {

TEST(CommerceSandbox, ARunTakesItsBranchesFromTheDataDirectorysFile) {
  TempDir dir;
  {
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // on disk before the World that reads it is made.
    std::ofstream(dir.path() / "commerce_sandbox.json")
        << R"({"ads": {"interstitialReady": false, "advertiser": "house"}, "review": {"requestError": "x"},)"
           R"( "purchases": {"platform": "IPhonePlayer", "purchaseFails": true, "purchaseFailure": "UserCancelled",)"
           R"( "prices": {"com.kelmo.vorn.750coins": "0.49"}, "purchaseCallbacks": 2}})";
  }
  // The directory passed here is where the settings are looked up; values missing from the file,
  // such as initFails, are not checked.
  auto w = MakeWorld("client", 1, dir.path());
  CommerceServices& c = CommerceServices::Of(*w);
  EXPECT_FALSE(c.adsSandbox()->config.interstitialReady);
  EXPECT_EQ(c.adsSandbox()->config.advertiser, "house");
  EXPECT_EQ(c.reviewSandbox()->config.requestError, "x");
  EXPECT_EQ(c.purchaseSandbox()->config.platform, "IPhonePlayer");
  EXPECT_TRUE(c.purchaseSandbox()->config.purchaseFails);
  EXPECT_EQ(c.purchaseSandbox()->config.purchaseCallbacks, 2);
  EXPECT_EQ(c.purchaseSandbox()->config.prices.at("com.kelmo.vorn.750coins"), "0.49");

  // A wrong entry is named, and the run goes on with the defaults.
  TempDir bad;
  {
    std::ofstream(bad.path() / "commerce_sandbox.json")
        << R"({"purchases": {"purchaseFailure": "Sometimes"}})";
  }
  auto w2 = MakeWorld("client", 1, bad.path());
  // The bad entry is in the purchases section, and platform in that same section still has its
  // default value.
  EXPECT_TRUE(CommerceServices::Of(*w2).purchaseSandbox()->config.platform == PurchasePlatform::Android);
  EXPECT_TRUE(w2->log().HasFragment("purchases.purchaseFailure: unknown value \"Sometimes\""));
}

}  // namespace
}  // namespace vekt::test
