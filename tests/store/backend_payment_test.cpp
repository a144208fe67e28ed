// A coin pack against the real backend: the VP reach the account's balance and the payment is
// stored once, even when the store reports the purchase twice.
#include "backend.h"
#include "game/store/purchaser.h"
#include "storage.h"
#include "store_rig.h"

namespace vekt::test {
namespace {

// Runs a purchase from the client component through to a real backend server with a SQLite file in
// a temporary directory. The client logs in first, since the payment is checked against account 1;
// the purchase then runs through the sandbox store, and the test compares the client's balance
// with the server's own records.
TEST(CoinPackBackend, APurchaseReportedTwiceIsCreditedAndStoredOnce) {
  TempDir dir;
  backend::BackendOptions o;
  // Port 0 lets the system pick a free port; the client learns which one through base_url() once
  // the server has started.
  o.port = 0;
  o.db_url = "sqlite:" + (dir.path() / "accounts.sqlite3").string();
  o.content_dir = MakeWorld()->contentDir().string();
  o.threads = 4;
  o.log = [](std::string_view) {};
  std::string error;
  auto server = backend::BackendServer::Start(std::move(o), error);
  ASSERT_TRUE(server) << error;

  StoreRig s(RigOptions{.link = server->base_url()});
  s.rig.api->UserLogin("", "", "", false);
  ASSERT_TRUE(s.rig.PumpUntil([&] { return !s.rig.StoredToken().empty(); })) << Dump(s.world().log());
  ASSERT_TRUE(s.rig.PumpUntilIdle());
  // Read only after login has settled, so the later check measures the pack's 4500 alone, whatever
  // the account began with.
  int vp = s.info().PlayerOwnedPremiumCurrency;

  s.services().purchaseSandbox()->config.purchaseCallbacks = 2;
  s.services().purchaseSandbox()->config.prices["com.kelmo.vorn.4500coins"] = "4.99";
  auto& p = s.world().CreateObject("Purchaser").AddComponent<CompleteProject::Purchaser>();
  Step(s.world(), 2);
  p.BuyConsumable(3);
  Step(s.world(), 2);
  ASSERT_TRUE(s.rig.PumpUntilIdle());
  EXPECT_EQ(s.info().PlayerOwnedPremiumCurrency, vp + 4500);
  EXPECT_EQ(s.rig.lobby->signOuts, 0) << Dump(s.world().log());

  backend::Storage& storage = server->storage();
  ASSERT_EQ(storage.AccountCount(), 1);
  auto payments = storage.Payments(1);
  ASSERT_EQ(payments.size(), 1u);
  EXPECT_EQ(payments[0].booking_id, "com.kelmo.vorn.4500coins");
  EXPECT_EQ(payments[0].payment_gross, "4.99");
  EXPECT_EQ(payments[0].mode_of_payment, "Online");
  EXPECT_EQ(payments[0].payment_status, "COMPLETED");
  auto ledger = storage.CurrencyLedger(1);
  ASSERT_FALSE(ledger.empty());
  EXPECT_EQ(ledger.back().second, vp + 4500);
}

}  // namespace
}  // namespace vekt::test
