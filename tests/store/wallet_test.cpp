// The wallet and the store gate: balances, persistence by mode, the confirmation box.
#include <algorithm>
#include <limits>

#include "game/store/game_shop.h"
#include "game/store/gun_buy_message_box.h"
#include "platform/prefs.h"
#include "store_rig.h"

namespace vekt::test {
namespace {

// Each case runs two halves on one rig: a price of 500 against a balance of 500, which must buy
// and leave 0, then the same price against 499, which must only offer the shop. `permanent` picks
// the Accept or Deny answer to the offer and the balance that `buy` draws on.
TEST(StoreGate, EqualBalanceBuysToZeroAndOneShortOnlyOffersTheShop) {
  struct Case {
    StoreItemKind kind;
    bool permanent;
    const char* shortText;
  };
  for (const Case& c : {Case{StoreItemKind::CharacterOrGun, true, store_gate::kShortVP},
                        Case{StoreItemKind::AttachmentOrCamo, true, store_gate::kShortCash},
                        Case{StoreItemKind::CharacterOrGun, false, store_gate::kShortCoins}}) {
    SCOPED_TRACE(c.shortText);
    StoreRig s(RigOptions{.useApi = false});
    s.LocalProfile(500, 500);
    int bought = 0;
    // The gate is handed the purchase as a callback, so the count and the balance together show
    // that it ran exactly once: 500 - 500 = 0.
    auto buy = [&] {
      ++bought;
      if (c.permanent)
        s.shop->SubractPremiumCoins(500);
      else
        s.shop->SubractCoins(500);
    };
    // The offer: the chosen kind leaves the box open with the funds question.
    store_gate::Offer(s.world(), c.kind, 500, 500, buy, buy);
    EXPECT_EQ(s.box->Message->text(), store_gate::kConfirm);
    EXPECT_EQ(s.box->AcceptMessage->text(), store_gate::kBuyPermanently);
    EXPECT_EQ(s.box->DenyMessage->text(), store_gate::kSubscription);
    (c.permanent ? s.box->Accept : s.box->Deny)->Click();
    // The first click only picks the kind of purchase; the box has to stay open, as the next click
    // on Accept is the one that pays.
    ASSERT_TRUE(s.box->isShown());
    EXPECT_EQ(s.box->Message->text(), store_gate::kConfirm);
    EXPECT_EQ(s.box->AcceptMessage->text(), GunBuyMessageBox::kAcceptLabel);
    s.box->Accept->Click();
    EXPECT_FALSE(s.box->isShown());
    EXPECT_EQ(bought, 1);
    EXPECT_EQ(c.permanent ? s.info().PlayerOwnedPremiumCurrency : s.info().PlayerOwnedBasicCurrency, 0);

    // One short: the right text; accept opens the shop, and no balance changes.
    s.LocalProfile(499, 499);
    store_gate::CheckFunds(s.world(), c.kind, c.permanent, 500, buy);
    EXPECT_EQ(s.box->Message->text(), c.shortText);
    EXPECT_EQ(s.box->DenyMessage->text(), GunBuyMessageBox::kDenyLabel);
    EXPECT_FALSE(s.shopPage->activeSelf());
    s.box->Accept->Click();
    EXPECT_TRUE(s.shopPage->activeSelf());
    EXPECT_FALSE(s.box->isShown());
    // Still 1 from the first half: accepting here must lead to the shop without calling `buy`.
    EXPECT_EQ(bought, 1);
    EXPECT_EQ(s.info().PlayerOwnedBasicCurrency, 499);
    EXPECT_EQ(s.info().PlayerOwnedPremiumCurrency, 499);
  }
}

TEST(Wallet, BackendModeSendsEachChangeWithTheBalancesOfItsCall) {
  StoreRig s;
  s.rig.backend().Reply("user/updateCurrency", 200, Envelope("SUCCESS", 1));
  s.LocalProfile(1000, 50);
  // Read after LocalProfile, so a refresh made while the profile is set up does not count.
  int refreshes = s.rig.lobby->coinUpdates;
  s.shop->AddCoins(250);
  s.shop->SubractPremiumCoins(20);
  ASSERT_TRUE(s.rig.PumpUntilIdle());
  // Both requests are in flight at once and may reach the backend in either order.
  auto updates = s.CurrencyUpdates();
  std::sort(updates.begin(), updates.end());
  // 1000 + 250 goes out with premium still 50, then 50 - 20 with basic already 1250. The first
  // numbers tie, so sorting puts the 30 first; had the balances been read at sending time, both
  // pairs could show 30.
  EXPECT_EQ(updates, (std::vector<std::pair<int, int>>{{1250, 30}, {1250, 50}}));
  EXPECT_EQ(s.rig.lobby->coinUpdates, refreshes + 2);
  EXPECT_FALSE(s.rig.prefs().HasKey(PlayerInfo::SaveDataKey)) << "backend mode stores no whole profile";
}

TEST(Wallet, LocalModeRewritesTheStoredProfileAndNoLobbyMeansNoRefresh) {
  StoreRig s(RigOptions{.useApi = false, .lobby = false});
  s.LocalProfile(10, 0);
  s.shop->SubractCoins(25);  // below zero is allowed
  EXPECT_EQ(s.info().PlayerOwnedBasicCurrency, -15);
  UserSignUP stored;
  ASSERT_TRUE(FromJsonText(s.rig.prefs().GetString(PlayerInfo::SaveDataKey), stored));
  EXPECT_EQ(stored.payload.basicCurrency, -15);
  ASSERT_TRUE(s.rig.PumpUntilIdle());
  EXPECT_TRUE(s.rig.backend().Requests().empty());
}

TEST(Wallet, BalancesStopAtTheLimitsInsteadOfWrapping) {
  StoreRig s(RigOptions{.useApi = false});
  constexpr int kMax = std::numeric_limits<int>::max();
  constexpr int kMin = std::numeric_limits<int>::min();
  // Basic has room for 10 more and premium for 5 less, so a change of 100 passes both ends.
  s.LocalProfile(kMax - 10, kMin + 5);
  s.shop->AddCoins(100);
  s.shop->SubractPremiumCoins(100);
  EXPECT_EQ(s.info().PlayerOwnedBasicCurrency, kMax);
  EXPECT_EQ(s.info().PlayerOwnedPremiumCurrency, kMin);
  s.shop->SubractCoins(kMin);  // minus the smallest amount is a credit, held at the top as well
  EXPECT_EQ(s.info().PlayerOwnedBasicCurrency, kMax);
  // The smallest int plus the largest is -1, within range, so a held balance goes on counting
  // normally.
  s.shop->AddPremiumCoins(kMax);
  EXPECT_EQ(s.info().PlayerOwnedPremiumCurrency, -1);
}

}  // namespace
}  // namespace vekt::test
