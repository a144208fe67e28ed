// The storage on both databases: schema migrations, exact round trips of the record, tokens,
// the append-only ledgers, and concurrent writes.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <fstream>
#include <optional>
#include <pqxx/pqxx>
#include <sstream>
#include <thread>

#include "backend_test_support.h"
#include "records.h"
#include "sql.h"
#include "storage_sqlite.h"
#include "tokens.h"

namespace vekt::backend {
namespace {

using testing::StoreKind;
using testing::TempDir;

// Reads and parses the file anew on each call, so a test may change its copy and still compare
// against a fresh default.
Profile DefaultProfile() {
  std::ifstream in(DefaultContentDir() + "/account/default_profile.json");
  std::ostringstream text;
  text << in.rdbuf();
  return *ProfileFromJson(text.str()).profile;
}

// Builds the login's data from a device name and a clock value in seconds, so that a test can
// predict what the record will hold. The storage is handed the token's hash, and the caller keeps
// the token. The expiry is `now` plus whole days: 5000 with one day gives 91400.
LoginUpdate Update(const std::string& device, const std::string& token, std::int64_t now,
                   std::int64_t days = 30) {
  return LoginUpdate{device, "push-" + device,  "login at " + std::to_string(now), HashToken(token),
                     now,    now + days * 86400};
}

// Runs one statement on the test database outside the storage (to age or damage it).
void RunOutside(StoreKind kind, const std::string& url, const std::string& sql) {
  if (kind == StoreKind::kSqlite) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(url.substr(7).c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  } else {
    pqxx::connection connection(url);
    // A nontransaction lets each statement take effect at once, so no commit follows.
    pqxx::nontransaction direct(connection);
    direct.exec(sql);
  }
}

class StorageTest : public ::testing::TestWithParam<StoreKind> {
 protected:
  // A skip or a failed assertion here keeps the test body from running, so the bodies may use
  // `storage_` without a null check.
  void SetUp() override {
    if (GetParam() == StoreKind::kPostgres && !testing::HasPostgres())
      GTEST_SKIP() << "no PostgreSQL test cluster";
    url_ = testing::FreshDbUrl(GetParam(), dir_);
    StorageOpen opened = OpenStorage(url_);
    ASSERT_TRUE(opened.storage) << opened.error;
    storage_ = std::move(opened.storage);
  }

  // Registers and then logs in, because Register reports an outcome and the id comes with the
  // login's record. The account thus starts with a token for `device` and, as the ledger test
  // counts, one currency entry. A failed login gives 0.
  std::int32_t NewAccount(const std::string& device) {
    EXPECT_EQ(storage_->Register("D:" + device, DefaultProfile(), 1000), RegisterOutcome::kCreated);
    const auto profile = storage_->Login("D:" + device, Update(device, *NewToken(), 1000));
    return profile ? profile->Int(ProfileField::id) : 0;
  }

  // Members are destroyed in reverse order: the storage goes first, and the directory that can
  // hold its file goes last.
  TempDir dir_;
  std::string url_;
  std::unique_ptr<Storage> storage_;
};

TEST_P(StorageTest, MigrationsRunOnceAndRefuseANewerSchema) {
  const std::int32_t id = NewAccount("dev-1");
  storage_.reset();
  StorageOpen again = OpenStorage(url_);  // the schema is current: nothing runs, nothing is lost
  ASSERT_TRUE(again.storage) << again.error;
  EXPECT_TRUE(again.storage->LoadProfile(id));
  again.storage.reset();

  RunOutside(GetParam(), url_, "UPDATE schema_version SET version = 99");
  const StorageOpen newer = OpenStorage(url_);
  EXPECT_FALSE(newer.storage);
  EXPECT_NE(newer.error.find("99"), std::string::npos) << newer.error;
}

TEST_P(StorageTest, RecordRoundTripsExactly) {
  Profile initial = DefaultProfile();
  std::int32_t n = 1;
  // Each integer field gets its own multiple of 1000003 and each text field starts with its own
  // name, so two swapped columns can't compare equal. The escaped bytes form one four-byte UTF-8
  // character, and the quotes and dashes would break a statement that pasted the value into its
  // SQL.
  for (std::size_t i = 0; i < kProfileFieldCount; ++i) {
    const ProfileFieldInfo& info = kProfileFields[i];
    if (info.kind == FieldKind::Int) initial.At(i) = n++ * 1000003;
    if (info.kind == FieldKind::Text) initial.At(i) = std::string(info.name) + " \xF0\x9F\x8E\xAE '\"; --";
  }
  // Written as a subtraction because 2147483648 doesn't fit a 32-bit int, so the lowest value
  // can't be a plain negated int literal.
  initial.SetInt(ProfileField::basicCurrency, -2147483647 - 1);
  initial.SetInt(ProfileField::premiumCurrency, 2147483647);
  initial.SetText(ProfileField::BoughtEmotesIDs, "[3,-1,2147483647]");
  initial.SetText(
      ProfileField::Mails,
      R"([{"mailType":1,"ReciveDate":2,"DateTime":3,"Heading":"\u0000 NUL","Subject":"s","Content":"c"}])");

  ASSERT_EQ(storage_->Register("F:fb-1", initial, 1000), RegisterOutcome::kCreated);
  EXPECT_EQ(storage_->Register("F:fb-1", DefaultProfile(), 1001), RegisterOutcome::kExists);
  const auto profile = storage_->Login("F:fb-1", Update("dev-9", *NewToken(), 2000));
  ASSERT_TRUE(profile);

  // Whatever isn't set here must come back as registered. The id is copied from the result because
  // the storage assigns it, and the old `current_login` moves to `last_login` before the new label
  // takes its place.
  Profile expected = initial;
  expected.SetInt(ProfileField::id, profile->Int(ProfileField::id));
  expected.SetText(ProfileField::auth_token, "");
  expected.SetText(ProfileField::last_login, initial.Text(ProfileField::current_login));
  expected.SetText(ProfileField::current_login, "login at 2000");
  expected.SetText(ProfileField::device_token, "push-dev-9");
  expected.SetText(ProfileField::is_online, "1");
  EXPECT_EQ(*profile, expected);
  EXPECT_EQ(*storage_->LoadProfile(expected.Int(ProfileField::id)), expected);
  EXPECT_FALSE(storage_->Login("F:nobody", Update("dev-9", *NewToken(), 2000)));
}

TEST_P(StorageTest, TokensExpireAndANewLoginReplacesTheDevicesToken) {
  const std::int32_t id = NewAccount("dev-1");
  const std::string phone = *NewToken();
  const std::string tablet = *NewToken();
  ASSERT_TRUE(storage_->Login("D:dev-1", Update("phone", phone, 5000, 30)));
  ASSERT_TRUE(storage_->Login("D:dev-1", Update("tablet", tablet, 5000, 1)));
  EXPECT_EQ(storage_->AccountForToken(HashToken(phone), 5001), id);
  EXPECT_EQ(storage_->AccountForToken(HashToken(tablet), 5001), id);
  // The tablet's token ends at 5000 + 86400 = 91400, and that second itself is already too late.
  EXPECT_FALSE(storage_->AccountForToken(HashToken(tablet), 5000 + 86400));  // expired after its day
  EXPECT_FALSE(storage_->AccountForToken(phone, 5001));                      // the token itself is no key

  // The phone's first token would run until 5000 + 30 * 86400 = 2597000, so its refusal at 6001
  // can come from the replacement alone.
  const std::string phone_again = *NewToken();
  ASSERT_TRUE(storage_->Login("D:dev-1", Update("phone", phone_again, 6000, 30)));
  EXPECT_FALSE(storage_->AccountForToken(HashToken(phone), 6001));
  EXPECT_EQ(storage_->AccountForToken(HashToken(phone_again), 6001), id);
}

// The profile fetch reads the token and the record together: it must find exactly what the token
// check finds (expiry and revocation included) and the record of the token's own account, as it is now.
TEST_P(StorageTest, ProfileForTokenIsTheTokenCheckAndTheOwnersCurrentRecord) {
  ASSERT_EQ(storage_->Register("D:dev-a", DefaultProfile(), 1000), RegisterOutcome::kCreated);
  ASSERT_EQ(storage_->Register("D:dev-b", DefaultProfile(), 1000), RegisterOutcome::kCreated);
  // Bob's token row comes first, so a record found by the token row's own key would be the wrong one.
  const std::string bob = *NewToken();
  const std::string alice = *NewToken();
  const std::string alice_tablet = *NewToken();
  const std::int32_t b = storage_->Login("D:dev-b", Update("phone", bob, 5000, 30))->Int(ProfileField::id);
  const std::int32_t a = storage_->Login("D:dev-a", Update("phone", alice, 5000, 30))->Int(ProfileField::id);
  ASSERT_TRUE(storage_->Login("D:dev-a", Update("tablet", alice_tablet, 5000, 1)));
  // The balances change after the logins, so a record kept from login time would show the wrong
  // amount. The two differ so that the amount also tells whose record came back.
  ASSERT_TRUE(storage_->UpdateCurrency(a, 777, 7, 5001));
  ASSERT_TRUE(storage_->UpdateCurrency(b, 555, 5, 5001));
  const std::string alice_now = *NewToken();
  ASSERT_TRUE(storage_->Login("D:dev-a", Update("phone", alice_now, 6000, 30)));  // replaces `alice`

  // `now` is the time of the check, and an empty `owner` means that both lookups must find
  // nothing.
  struct Case {
    const char* what;
    std::string token_hash;
    std::int64_t now;
    std::optional<std::int32_t> owner;
  };
  const Case cases[] = {
      {"bob's token", HashToken(bob), 6001, b},
      {"alice's new token", HashToken(alice_now), 6001, a},
      {"alice's replaced token", HashToken(alice), 6001, std::nullopt},
      {"the tablet's token, its last second", HashToken(alice_tablet), 5000 + 86400 - 1, a},
      {"the tablet's token, expired", HashToken(alice_tablet), 5000 + 86400, std::nullopt},
      {"the token itself", bob, 6001, std::nullopt},
      {"no token", "", 6001, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(storage_->AccountForToken(c.token_hash, c.now), c.owner);
    const auto record = storage_->ProfileForToken(c.token_hash, c.now);
    // This must stop the test on a mismatch, since the lines below dereference `c.owner` whenever
    // a record was found.
    ASSERT_EQ(record.has_value(), c.owner.has_value());
    if (record) {
      EXPECT_EQ(*record, *storage_->LoadProfile(*c.owner));
    }
  }
  // Fixed amounts close a gap in the loop, where both reads could agree on the same stale record.
  EXPECT_EQ(storage_->ProfileForToken(HashToken(alice_now), 6001)->Int(ProfileField::basicCurrency), 777);
  EXPECT_EQ(storage_->ProfileForToken(HashToken(bob), 6001)->Int(ProfileField::basicCurrency), 555);
}

TEST_P(StorageTest, LedgersKeepEveryReportedChange) {
  const std::int32_t a = NewAccount("dev-a");
  const std::int32_t b = NewAccount("dev-b");
  ASSERT_TRUE(storage_->UpdateCurrency(a, 900, 40, 10));
  ASSERT_TRUE(storage_->UpdateCurrency(a, 1200, 35, 11));
  ASSERT_TRUE(storage_->UpdateLevel(a, 2, 50, 12));
  EXPECT_FALSE(storage_->UpdateCurrency(a + b + 100, 1, 1, 13));  // no such account: nothing stored

  const auto ledger = storage_->CurrencyLedger(a);
  // One entry comes from the registration and two from the accepted updates; the refused one must
  // add none.
  ASSERT_EQ(ledger.size(), 3u);
  EXPECT_EQ(ledger[0].reason, "register");
  EXPECT_EQ(ledger[1].first, 900);
  EXPECT_EQ(ledger[2].first, 1200);
  EXPECT_EQ(ledger[2].second, 35);
  EXPECT_EQ(storage_->LevelLedger(a).size(), 1u);
  EXPECT_EQ(storage_->LoadProfile(a)->Int(ProfileField::basicCurrency), 1200);
  EXPECT_EQ(storage_->CurrencyLedger(b).size(), 1u);

  // The same payment is reported three times. A repeat by its owner is told apart from a claim by
  // another account, and neither adds a second row.
  const Payment payment{"book-1", "txn-1", "$0.99", "USD", "store", "done"};
  EXPECT_EQ(storage_->AddPayment(a, payment, 20), PaymentOutcome::kStored);
  EXPECT_EQ(storage_->AddPayment(a, payment, 21), PaymentOutcome::kDuplicate);
  EXPECT_EQ(storage_->AddPayment(b, payment, 22), PaymentOutcome::kOtherAccount);
  EXPECT_EQ(storage_->Payments(a), std::vector<Payment>{payment});
  EXPECT_TRUE(storage_->Payments(b).empty());

  ASSERT_TRUE(storage_->ToggleAccount(a));
  EXPECT_EQ(storage_->LoadProfile(a)->Text(ProfileField::status), "0");
  ASSERT_TRUE(storage_->ToggleAccount(a));
  EXPECT_EQ(storage_->LoadProfile(a)->Text(ProfileField::status), "1");
  EXPECT_EQ(storage_->CheckIntegrity(), "");
}

// Each thread writes to an account of its own, so the threads compete for the database while the
// order inside each ledger stays fixed. Entry 0 is the registration, so entry i must hold amount
// i, and a lost write would leave fewer than 40 + 1 = 41 entries.
TEST_P(StorageTest, ConcurrentWritesAllCommit) {
  constexpr int kThreads = 8;
  constexpr int kEach = 40;
  std::vector<std::int32_t> accounts;
  for (int t = 0; t < kThreads; ++t) accounts.push_back(NewAccount("dev-" + std::to_string(t)));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 1; i <= kEach; ++i)
        storage_->UpdateCurrency(accounts[static_cast<std::size_t>(t)], i, t, i);
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    const auto ledger = storage_->CurrencyLedger(accounts[static_cast<std::size_t>(t)]);
    ASSERT_EQ(ledger.size(), kEach + 1u);
    for (int i = 1; i <= kEach; ++i) EXPECT_EQ(ledger[static_cast<std::size_t>(i)].first, i);
    EXPECT_EQ(storage_->LoadProfile(accounts[static_cast<std::size_t>(t)])->Int(ProfileField::basicCurrency),
              kEach);
  }
}

INSTANTIATE_TEST_SUITE_P(Storages, StorageTest, ::testing::Values(StoreKind::kSqlite, StoreKind::kPostgres),
                         testing::StoreName);

// Writes that wait together share one SQLite transaction; one that fails is undone alone.
TEST(SqliteWriteBatches, AFailingWriteTakesNoOtherWithIt) {
  TempDir dir;
  std::string error;
  auto backend = OpenSqliteBackend(dir.path() + "/batch.sqlite3", error);
  ASSERT_TRUE(backend) << error;
  backend->Write([](SqlConnection& db) { db.Run("CREATE TABLE t (v INTEGER NOT NULL)"); });
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int i = 0; i < 32; ++i) {
    threads.emplace_back([&, i] {
      try {
        backend->Write([&](SqlConnection& db) {
          db.Run("INSERT INTO t (v) VALUES (?)", {std::int64_t{i}});
          // Thrown after the insert, so there is a row to undo, and the error must reach the
          // thread whose write failed. Of 0 to 31, the 16 odd numbers fail.
          if (i % 2 == 1) throw StorageError("odd");
        });
      } catch (const StorageError&) {
        ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 16);
  // Starting at -1 keeps a read that never ran from passing as a count of zero.
  std::int64_t odd = -1;
  std::int64_t count = -1;
  backend->Read([&](SqlConnection& db) {
    count = db.Run("SELECT COUNT(*) FROM t").rows[0][0].Int();
    odd = db.Run("SELECT COUNT(*) FROM t WHERE v % 2 = 1").rows[0][0].Int();
  });
  EXPECT_EQ(count, 16);
  EXPECT_EQ(odd, 0);
}

}  // namespace
}  // namespace vekt::backend
