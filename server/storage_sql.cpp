// The storage logic, written once over the SQL seam; the schema and its migrations.
#include <charconv>
#include <limits>

#include "sql.h"
#include "storage.h"
#include "storage_pg.h"
#include "storage_sqlite.h"
#include "tokens.h"

namespace vekt::backend {

// ---- Cells -----------------------------------------------------------------------------------

std::int64_t SqlCell::Int() const {
  if (const auto* v = std::get_if<std::int64_t>(&value_)) return *v;
  if (const auto* s = std::get_if<std::string>(&value_)) {
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(s->data(), s->data() + s->size(), v);
    // Both conditions are needed: from_chars stops at the first character that is no digit without
    // reporting an error, so "12x" gives 12 with end short of the text's end. Empty text and
    // numbers beyond 64 bits set ec; these cases all reach the throw below.
    if (ec == std::errc() && end == s->data() + s->size()) return v;
  }
  throw StorageError("expected an integer column");
}

std::string SqlCell::Text() const& {
  if (const auto* s = std::get_if<std::string>(&value_)) return *s;
  if (const auto* v = std::get_if<std::int64_t>(&value_)) return std::to_string(*v);
  throw StorageError("unexpected NULL column");
}

// Picked for an rvalue cell, as in ProfileFromRow; the cell's text is unspecified afterwards, so
// read it once. For integers and NULL, *this is an lvalue here, so the call goes to the const&
// overload and does not recurse.
std::string SqlCell::Text() && {
  if (auto* s = std::get_if<std::string>(&value_)) return std::move(*s);
  return static_cast<const SqlCell&>(*this).Text();
}

// The prefix keeps the two kinds of id apart in the one UNIQUE identity_key column: Facebook id
// "42" becomes "F:42" and device id "42" becomes "D:42". Type "F" with an empty Facebook id falls
// back to the device id.
std::optional<std::string> IdentityKey(std::string_view social_type, std::string_view facebook_id,
                                       std::string_view device_id) {
  if (social_type == "F" && !facebook_id.empty()) return "F:" + std::string(facebook_id);
  if (!device_id.empty()) return "D:" + std::string(device_id);
  return std::nullopt;
}

namespace {

// ---- Schema ----------------------------------------------------------------------------------
// Each migration's text is fixed once it has shipped; a change to the schema is a new migration.
// "{ACCOUNT_ID}" and "{SERIAL}" stand for the dialect's key column types.

struct Migration {
  // Has to ascend through the list: Migrate skips versions up to the stored one, and LatestVersion
  // takes the last entry's.
  int version;
  // Run in order, so a table comes before its indexes and before the tables that reference it.
  std::vector<std::string_view> statements;
};

// Built once, on the first call, and shared from then on. The views point at string literals, so
// they stay valid for the whole run.
const std::vector<Migration>& Migrations() {
  static const std::vector<Migration> kMigrations = {
      {1,
       {
           R"(CREATE TABLE accounts (
  "id" {ACCOUNT_ID},
  identity_key TEXT NOT NULL UNIQUE,
  created_at BIGINT NOT NULL,
  "facebook_id" TEXT NOT NULL, "social_type" TEXT NOT NULL, "name" TEXT NOT NULL,
  "username" TEXT NOT NULL, "mobile" TEXT NOT NULL, "email" TEXT NOT NULL, "device_id" TEXT NOT NULL,
  "device_type" TEXT NOT NULL, "device_token" TEXT NOT NULL, "user_type" TEXT NOT NULL,
  "is_online" TEXT NOT NULL, "profile_img" TEXT NOT NULL, "status" TEXT NOT NULL,
  "last_login" TEXT NOT NULL, "current_login" TEXT NOT NULL, "age" INTEGER NOT NULL,
  "loginReward" TEXT NOT NULL, "maxKills" INTEGER NOT NULL, "totalPlayedTime" INTEGER NOT NULL,
  "Rank" INTEGER NOT NULL, "maxKill" INTEGER NOT NULL, "maxDeath" INTEGER NOT NULL,
  "equipedGunId" INTEGER NOT NULL, "equipedDressId" INTEGER NOT NULL,
  "equipedCharacterId" INTEGER NOT NULL, "equipedLoadOutId" INTEGER NOT NULL,
  "BoughtCharacterIDs" TEXT NOT NULL, "BoughtEmotesIDs" TEXT NOT NULL, "BoughtclothingIDs" TEXT NOT NULL,
  "boughtCharacter" TEXT NOT NULL, "Achivement" TEXT NOT NULL, "InventoryItem" TEXT NOT NULL,
  "Mails" TEXT NOT NULL, "ownedGuns" TEXT NOT NULL))",
           // The values every currency and level report rewrites live in a narrow table of their
           // own, so that such a write touches a few small pages instead of the wide profile rows.
           R"(CREATE TABLE balances (
  account_id INTEGER PRIMARY KEY REFERENCES accounts ("id"),
  "basicCurrency" INTEGER NOT NULL,
  "premiumCurrency" INTEGER NOT NULL,
  "playerLevel" INTEGER NOT NULL,
  "playerEXPLevel" INTEGER NOT NULL))",
           R"(CREATE TABLE auth_tokens (
  token_hash TEXT PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts ("id"),
  device_id TEXT NOT NULL,
  created_at BIGINT NOT NULL,
  expires_at BIGINT NOT NULL))",
           "CREATE INDEX auth_tokens_by_device ON auth_tokens (account_id, device_id)",
           // The ledgers are append-only logs in entry order. They have no index by account on
           // purpose: a batch of reports from many accounts then appends to one page instead of
           // touching one index page per account. Reading one account's entries is an audit, and
           // may scan.
           R"(CREATE TABLE currency_ledger (
  entry_id {SERIAL},
  account_id INTEGER NOT NULL REFERENCES accounts ("id"),
  at BIGINT NOT NULL,
  reason TEXT NOT NULL,
  basic_currency INTEGER NOT NULL,
  premium_currency INTEGER NOT NULL))",
           R"(CREATE TABLE level_ledger (
  entry_id {SERIAL},
  account_id INTEGER NOT NULL REFERENCES accounts ("id"),
  at BIGINT NOT NULL,
  reason TEXT NOT NULL,
  player_level INTEGER NOT NULL,
  player_exp INTEGER NOT NULL))",
           R"(CREATE TABLE payments (
  entry_id {SERIAL},
  account_id INTEGER NOT NULL REFERENCES accounts ("id"),
  at BIGINT NOT NULL,
  booking_id TEXT NOT NULL,
  txn_id TEXT NOT NULL UNIQUE,
  payment_gross TEXT NOT NULL,
  currency_code TEXT NOT NULL,
  mode_of_payment TEXT NOT NULL,
  payment_status TEXT NOT NULL))",
           "CREATE INDEX payments_by_account ON payments (account_id, entry_id)",
           R"(CREATE TABLE feedback (
  entry_id {SERIAL},
  account_id INTEGER NOT NULL REFERENCES accounts ("id"),
  at BIGINT NOT NULL,
  rate INTEGER NOT NULL,
  feedback TEXT NOT NULL))",
           "CREATE INDEX feedback_by_account ON feedback (account_id, entry_id)",
       }},
  };
  return kMigrations;
}

// Replaces every occurrence of `from`, which must not be empty. The search resumes behind the
// inserted text, so a replacement is not itself scanned again.
std::string Substitute(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

int LatestVersion() {
  return Migrations().back().version;
}

// Creates the version table if needed, reads the stored version and applies the later migrations
// in list order. All of it is one Write, so a failing statement leaves neither a half-built schema
// nor a version number that runs ahead of the tables.
void Migrate(SqlBackend& backend) {
  const SqlDialect& dialect = backend.Dialect();
  backend.Write([&](SqlConnection& db) {
    // Taken before the version is read: two servers starting together could otherwise both read
    // the old version and both run the same migrations.
    if (!dialect.migration_lock.empty()) db.Run(dialect.migration_lock);
    db.Run("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
    const SqlResult found = db.Run("SELECT version FROM schema_version");
    std::int64_t current = 0;
    // A new table has no row. Inserting version 0 gives the UPDATE below, which has no WHERE
    // clause, its single row to change; without it the new version would never be recorded.
    if (found.rows.empty()) {
      db.Run("INSERT INTO schema_version (version) VALUES (0)");
    } else {
      current = found.rows.front().front().Int();
    }
    // Stops before any migration runs, since this server's statements are written for the schema
    // it knows. With a latest version of 1, a stored 2 is refused and a stored 1 passes with
    // nothing to do.
    if (current > LatestVersion()) {
      throw StorageError("the database has schema version " + std::to_string(current) +
                         ", newer than this server's " + std::to_string(LatestVersion()));
    }
    for (const Migration& migration : Migrations()) {
      if (migration.version <= current) continue;
      for (const std::string_view statement : migration.statements) {
        std::string sql = Substitute(std::string(statement), "{ACCOUNT_ID}", dialect.account_id);
        sql = Substitute(std::move(sql), "{SERIAL}", dialect.serial);
        db.Run(sql);
      }
      // Recorded after the migration's statements and in the same transaction, so the number and
      // the tables change together. A later migration in the loop then moves it on.
      db.Run("UPDATE schema_version SET version = ?", {std::int64_t{migration.version}});
    }
  });
}

// PostgreSQL folds unquoted names to lower case, so a mixed-case column such as "maxKills" is
// found only when quoted. Quotes inside the name are not doubled: pass the record's own field
// names, not outside text.
std::string Quoted(std::string_view name) {
  return "\"" + std::string(name) + "\"";
}

// The record's fields that live in the balances table.
bool IsBalance(std::string_view name) {
  // Has to match the value columns of the balances table. The constructor uses it to choose the
  // table alias and to keep these fields out of the accounts insert, and Register skips the same
  // fields when it binds values.
  return name == "basicCurrency" || name == "premiumCurrency" || name == "playerLevel" ||
         name == "playerEXPLevel";
}

// Cells hold 64-bit integers while the record holds 32-bit ones. A value outside the range throws
// instead of wrapping: 2147483648 would otherwise turn into -2147483648.
std::int32_t ToInt32(std::int64_t value) {
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
    throw StorageError("stored value outside the 32-bit range");
  }
  return static_cast<std::int32_t>(value);
}

// ---- The storage -----------------------------------------------------------------------------

class SqlStorage final : public Storage {
 public:
  // Builds the statement texts from kProfileFields, so that their column order is the order in
  // which ProfileFromRow reads cells and Register binds values. A change to the skip rules here
  // has to be made in those two methods as well, or values land in the wrong columns.
  explicit SqlStorage(std::unique_ptr<SqlBackend> backend) : backend_(std::move(backend)) {
    std::string columns;
    std::string insert_columns;
    std::string insert_marks;
    for (const ProfileFieldInfo& info : kProfileFields) {
      if (!info.stored) continue;
      if (!columns.empty()) columns += ", ";
      columns += (IsBalance(info.name) ? "b." : "a.") + Quoted(info.name);
      // The database assigns the id, and the balance fields get their own insert in Register, so
      // both are selected but not inserted here.
      if (info.name == "id" || IsBalance(info.name)) continue;
      // Each entry starts with a comma because the lists are appended directly to "created_at" and
      // to the first two marks. Two inserted fields give "VALUES (?, ?, ?, ?)".
      insert_columns += ", " + Quoted(info.name);
      insert_marks += ", ?";
    }
    // An inner join: an account without a balances row would not be found at all. Register writes
    // both rows in one transaction, which keeps the pair complete.
    select_profile_ = "SELECT " + columns +
                      " FROM accounts a JOIN balances b ON b.account_id = a.\"id\" WHERE a.\"id\" = ?";
    // The token's row first (its hash, for the comparison in constant time), then the record.
    select_profile_for_token_ = "SELECT t.token_hash, " + columns +
                                " FROM auth_tokens t JOIN accounts a ON a.\"id\" = t.account_id"
                                " JOIN balances b ON b.account_id = a.\"id\""
                                " WHERE t.token_hash = ? AND t.expires_at > ?";
    // On a taken identity the insert does nothing and returns no row, which is how Register tells
    // an existing account from a new one. The database decides, so no earlier lookup can go stale
    // between two registrations.
    insert_account_ = "INSERT INTO accounts (identity_key, created_at" + insert_columns + ") VALUES (?, ?" +
                      insert_marks + ") ON CONFLICT (identity_key) DO NOTHING RETURNING \"id\"";
  }

  std::optional<Profile> Login(std::string_view identity_key, const LoginUpdate& update) override {
    std::optional<Profile> result;
    backend_->Write([&](SqlConnection& db) {
      const SqlResult found =
          db.Run("SELECT \"id\" FROM accounts WHERE identity_key = ?", {std::string(identity_key)});
      // An unknown identity leaves the result empty, and nothing has been written by then.
      if (found.rows.empty()) return;
      const std::int64_t id = found.rows.front().front().Int();
      // The right-hand sides of an SQL UPDATE see the row as it was, so last_login receives the
      // previous current_login although the same statement replaces it.
      db.Run(
          "UPDATE accounts SET \"last_login\" = \"current_login\", \"current_login\" = ?, "
          "\"device_token\" = ?, \"is_online\" = '1' WHERE \"id\" = ?",
          {update.current_login, update.device_token, id});
      // Clears this device's earlier tokens and the account's expired ones before the new token
      // goes in. Unexpired tokens of the account's other devices stay, so logging in on a phone
      // does not log out a tablet.
      db.Run("DELETE FROM auth_tokens WHERE account_id = ? AND (device_id = ? OR expires_at <= ?)",
             {id, update.device_id, update.now});
      db.Run(
          "INSERT INTO auth_tokens (token_hash, account_id, device_id, created_at, expires_at) "
          "VALUES (?, ?, ?, ?, ?)",
          {update.token_hash, id, update.device_id, update.now, update.expires_at});
      // Read last, on the same connection, so the returned record already shows the new login
      // time, push token and online state.
      result = SelectProfile(db, id);
    });
    return result;
  }

  // Collects the values before the transaction starts, then inserts the account, its balances and
  // its first currency ledger entry together. The outcome stays kExists unless the account insert
  // returns an id.
  RegisterOutcome Register(std::string_view identity_key, const Profile& initial, std::int64_t now) override {
    RegisterOutcome outcome = RegisterOutcome::kExists;
    std::vector<SqlValue> params;
    params.emplace_back(std::string(identity_key));
    params.emplace_back(now);
    for (std::size_t i = 0; i < kProfileFieldCount; ++i) {
      const ProfileFieldInfo& info = kProfileFields[i];
      // The same filter, in the same field order, as the constructor's insert list; the identity
      // key and time above fill the first two marks.
      if (!info.stored || info.name == "id" || IsBalance(info.name)) continue;
      if (info.kind == FieldKind::Int) {
        params.emplace_back(std::int64_t{std::get<std::int32_t>(initial.At(i))});
      } else {
        params.emplace_back(std::get<std::string>(initial.At(i)));
      }
    }
    const std::int64_t basic = initial.Int(ProfileField::basicCurrency);
    const std::int64_t premium = initial.Int(ProfileField::premiumCurrency);
    backend_->Write([&](SqlConnection& db) {
      const SqlResult inserted = db.Run(insert_account_, params);
      if (inserted.rows.empty()) return;
      outcome = RegisterOutcome::kCreated;
      const std::int64_t id = inserted.rows.front().front().Int();
      db.Run(
          "INSERT INTO balances (account_id, \"basicCurrency\", \"premiumCurrency\", \"playerLevel\", "
          "\"playerEXPLevel\") VALUES (?, ?, ?, ?, ?)",
          {id, basic, premium, std::int64_t{initial.Int(ProfileField::playerLevel)},
           std::int64_t{initial.Int(ProfileField::playerEXPLevel)}});
      // The opening entry, so that the currency ledger begins with the starting amounts. The level
      // ledger gets no such entry; it starts with the first UpdateLevel.
      db.Run(
          "INSERT INTO currency_ledger (account_id, at, reason, basic_currency, premium_currency) "
          "VALUES (?, ?, 'register', ?, ?)",
          {id, now, basic, premium});
    });
    return outcome;
  }

  // A token ends at the very second expires_at names: with 1000 it is accepted at 999 and no
  // longer at 1000. Login's cleanup uses the matching bound, expires_at <= now.
  std::optional<std::int32_t> AccountForToken(std::string_view token_hash, std::int64_t now) override {
    std::optional<std::int32_t> account;
    backend_->Read([&](SqlConnection& db) {
      const SqlResult found =
          db.Run("SELECT account_id, token_hash FROM auth_tokens WHERE token_hash = ? AND expires_at > ?",
                 {std::string(token_hash), now});
      if (found.rows.empty()) return;
      // The index found the row by the hash; the stored hash is still compared in constant time.
      if (!ConstantTimeEquals(found.rows.front()[1].Text(), token_hash)) return;
      account = ToInt32(found.rows.front()[0].Int());
    });
    return account;
  }

  std::optional<Profile> ProfileForToken(std::string_view token_hash, std::int64_t now) override {
    std::optional<Profile> result;
    // One statement, so one read transaction: the token and the record are seen at the same moment.
    backend_->Read([&](SqlConnection& db) {
      // Not const, because ProfileFromRow moves the texts out of the row.
      SqlResult found = db.Run(select_profile_for_token_, {std::string(token_hash), now});
      if (found.rows.empty()) return;
      auto& row = found.rows.front();
      if (!ConstantTimeEquals(row.front().Text(), token_hash)) return;
      // Column 0 is the token hash, so the record's fields start at 1.
      result = ProfileFromRow(row, 1);
    });
    return result;
  }

  std::optional<Profile> LoadProfile(std::int32_t account) override {
    std::optional<Profile> result;
    backend_->Read([&](SqlConnection& db) { result = SelectProfile(db, account); });
    return result;
  }

  std::optional<Profile> ReplaceJsonField(std::int32_t account, ProfileField field,
                                          const std::string& canonical) override {
    const ProfileFieldInfo& info = InfoOf(field);
    // Tested before the statement is built: the other kinds have their own value rules, and an
    // integer column must not receive JSON text.
    if (info.kind != FieldKind::Json) throw StorageError("not a JSON field");
    // A column name cannot be a bound parameter, so it is spliced in from the field table; the
    // value itself stays bound.
    const std::string sql = "UPDATE accounts SET " + Quoted(info.name) + " = ? WHERE \"id\" = ?";
    std::optional<Profile> result;
    backend_->Write([&](SqlConnection& db) {
      // No changed row means no such account, and the result stays empty. Otherwise the record is
      // read back inside the transaction and includes the new value.
      if (db.Run(sql, {canonical, std::int64_t{account}}).affected == 0) return;
      result = SelectProfile(db, account);
    });
    return result;
  }

  bool UpdateCurrency(std::int32_t account, std::int32_t basic, std::int32_t premium,
                      std::int64_t now) override {
    // UpdatePair fixes the order of the marks: the update takes first, second, account; the ledger
    // takes account, time, first, second. Here first is basic and second is premium.
    return UpdatePair(
        account, now, basic, premium,
        "UPDATE balances SET \"basicCurrency\" = ?, \"premiumCurrency\" = ? WHERE account_id = ?",
        "INSERT INTO currency_ledger (account_id, at, reason, basic_currency, premium_currency) "
        "VALUES (?, ?, 'update', ?, ?)");
  }

  bool UpdateLevel(std::int32_t account, std::int32_t level, std::int32_t exp, std::int64_t now) override {
    return UpdatePair(account, now, level, exp,
                      "UPDATE balances SET \"playerLevel\" = ?, \"playerEXPLevel\" = ? WHERE account_id = ?",
                      "INSERT INTO level_ledger (account_id, at, reason, player_level, player_exp) "
                      "VALUES (?, ?, 'update', ?, ?)");
  }

  // The UNIQUE txn_id makes a repeated report harmless: the insert itself finds out whether the
  // payment is new. If account 7 stored a transaction, a repeat from 7 is kDuplicate and one from
  // account 9 is kOtherAccount. The other payment fields are not compared, and the stored row
  // stays as it was.
  PaymentOutcome AddPayment(std::int32_t account, const Payment& payment, std::int64_t now) override {
    PaymentOutcome outcome = PaymentOutcome::kStored;
    backend_->Write([&](SqlConnection& db) {
      const SqlResult inserted = db.Run(
          "INSERT INTO payments (account_id, at, booking_id, txn_id, payment_gross, currency_code, "
          "mode_of_payment, payment_status) VALUES (?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (txn_id) DO NOTHING",
          {std::int64_t{account}, now, payment.booking_id, payment.txn_id, payment.payment_gross,
           payment.currency_code, payment.mode_of_payment, payment.payment_status});
      if (inserted.affected == 1) {
        outcome = PaymentOutcome::kStored;
        return;
      }
      const SqlResult owner = db.Run("SELECT account_id FROM payments WHERE txn_id = ?", {payment.txn_id});
      // Throwing inside Write rolls back, so the caller gets an error instead of an outcome that
      // no row backs.
      if (owner.rows.empty()) throw StorageError("payment neither stored nor found");
      outcome = owner.rows.front().front().Int() == account ? PaymentOutcome::kDuplicate
                                                            : PaymentOutcome::kOtherAccount;
    });
    return outcome;
  }

  std::optional<Profile> AddFeedback(std::int32_t account, std::int32_t rate, const std::string& text,
                                     std::int64_t now) override {
    std::optional<Profile> result;
    backend_->Write([&](SqlConnection& db) {
      // Doubles as the check that the account exists. Reading before the insert is enough, since
      // feedback is not part of the returned record.
      result = SelectProfile(db, account);
      if (!result) return;
      db.Run("INSERT INTO feedback (account_id, at, rate, feedback) VALUES (?, ?, ?, ?)",
             {std::int64_t{account}, now, std::int64_t{rate}, text});
    });
    return result;
  }

  bool ToggleAccount(std::int32_t account) override {
    bool found = false;
    backend_->Write([&](SqlConnection& db) {
      // The new value is computed from the row inside the statement, so there is no separate read
      // to go stale between two toggles. A status other than '0' counts as on and becomes '0'.
      found = db.Run(
                    "UPDATE accounts SET \"status\" = CASE WHEN \"status\" = '0' THEN '1' ELSE '0' END "
                    "WHERE \"id\" = ?",
                    {std::int64_t{account}})
                  .affected > 0;
    });
    return found;
  }

  std::vector<LedgerEntry> CurrencyLedger(std::int32_t account) override {
    return ReadLedger(
        "SELECT at, reason, basic_currency, premium_currency FROM currency_ledger WHERE account_id = ? "
        "ORDER BY entry_id",
        account);
  }

  std::vector<LedgerEntry> LevelLedger(std::int32_t account) override {
    return ReadLedger(
        "SELECT at, reason, player_level, player_exp FROM level_ledger WHERE account_id = ? ORDER BY "
        "entry_id",
        account);
  }

  std::vector<Payment> Payments(std::int32_t account) override {
    std::vector<Payment> out;
    backend_->Read([&](SqlConnection& db) {
      const SqlResult rows = db.Run(
          "SELECT booking_id, txn_id, payment_gross, currency_code, mode_of_payment, payment_status "
          "FROM payments WHERE account_id = ? ORDER BY entry_id",
          {std::int64_t{account}});
      for (const auto& row : rows.rows) {
        // Filled by position: the SELECT's columns have to keep the order of Payment's members.
        // They are all strings, so a swap would still compile.
        out.push_back(
            {row[0].Text(), row[1].Text(), row[2].Text(), row[3].Text(), row[4].Text(), row[5].Text()});
      }
    });
    return out;
  }

  std::vector<FeedbackEntry> Feedback(std::int32_t account) override {
    std::vector<FeedbackEntry> out;
    backend_->Read([&](SqlConnection& db) {
      const SqlResult rows =
          db.Run("SELECT at, rate, feedback FROM feedback WHERE account_id = ? ORDER BY entry_id",
                 {std::int64_t{account}});
      for (const auto& row : rows.rows) out.push_back({row[0].Int(), ToInt32(row[1].Int()), row[2].Text()});
    });
    return out;
  }

  std::int64_t AccountCount() override {
    std::int64_t count = 0;
    // COUNT(*) yields one row even for an empty table, so the first cell can be read without a
    // check.
    backend_->Read(
        [&](SqlConnection& db) { count = db.Run("SELECT COUNT(*) FROM accounts").rows[0][0].Int(); });
    return count;
  }

  std::string CheckIntegrity() override { return backend_->CheckIntegrity(); }

  // Turns a StorageError into false, so a health check gets an answer where other calls throw.
  // Other exception types still pass through.
  bool Reachable() override {
    try {
      bool answered = false;
      backend_->Read([&](SqlConnection& db) { answered = db.Run("SELECT 1").rows.size() == 1; });
      return answered;
    } catch (const StorageError&) {
      return false;
    }
  }

 private:
  // Takes the caller's connection instead of opening a Read, so that inside a Write it sees that
  // transaction's own uncommitted changes.
  std::optional<Profile> SelectProfile(SqlConnection& db, std::int64_t id) const {
    SqlResult found = db.Run(select_profile_, {id});
    if (found.rows.empty()) return std::nullopt;
    return ProfileFromRow(found.rows.front(), 0);
  }

  // The record from a row whose stored fields start at `column`, in record order (its texts are
  // moved out of the row).
  static Profile ProfileFromRow(std::vector<SqlCell>& row, std::size_t column) {
    Profile profile;
    for (std::size_t i = 0; i < kProfileFieldCount; ++i) {
      const ProfileFieldInfo& info = kProfileFields[i];
      if (!info.stored) continue;
      // The column advances only for stored fields, matching the select list. at() throws if the
      // row is shorter than the field table expects, instead of reading past its end.
      SqlCell& cell = row.at(column++);
      if (info.kind == FieldKind::Int) {
        profile.At(i) = ToInt32(cell.Int());
      } else {
        profile.At(i) = std::move(cell).Text();
      }
    }
    return profile;
  }

  // Writes the new pair and its ledger entry in one transaction, so that the ledger's newest entry
  // and the balances row agree. The ledger keeps the resulting values, not the difference: going
  // from 100 to 80 logs 80.
  bool UpdatePair(std::int32_t account, std::int64_t now, std::int32_t first, std::int32_t second,
                  std::string_view update_sql, std::string_view ledger_sql) {
    bool found = false;
    backend_->Write([&](SqlConnection& db) {
      // An unknown account changes no row; returning here keeps a ledger entry from being tried
      // for it, and the caller gets false.
      if (db.Run(update_sql, {std::int64_t{first}, std::int64_t{second}, std::int64_t{account}}).affected ==
          0) {
        return;
      }
      db.Run(ledger_sql, {std::int64_t{account}, now, std::int64_t{first}, std::int64_t{second}});
      found = true;
    });
    return found;
  }

  // The statement has to select the time, the reason and two integers in that order, with the
  // account as its only parameter.
  std::vector<LedgerEntry> ReadLedger(std::string_view sql, std::int32_t account) {
    std::vector<LedgerEntry> out;
    backend_->Read([&](SqlConnection& db) {
      const SqlResult rows = db.Run(sql, {std::int64_t{account}});
      for (const auto& row : rows.rows) {
        out.push_back({row[0].Int(), row[1].Text(), ToInt32(row[2].Int()), ToInt32(row[3].Int())});
      }
    });
    return out;
  }

  std::unique_ptr<SqlBackend> backend_;
  // The three texts are set in the constructor and only read afterwards, so calls can share them
  // without a lock.
  std::string select_profile_;
  std::string select_profile_for_token_;
  std::string insert_account_;
};

}  // namespace

// Picks the backend by the URL's prefix, migrates it and only then wraps it in a storage. On each
// failure path storage stays null, which is what a caller should test.
StorageOpen OpenStorage(std::string_view url) {
  StorageOpen result;
  std::unique_ptr<SqlBackend> backend;
  if (url.starts_with("sqlite:")) {
    // Drops the 7 characters of "sqlite:", so "sqlite:game.db" opens "game.db".
    const std::string path(url.substr(7));
    if (path.empty()) {
      result.error = "sqlite: needs a file path (sqlite:PATH)";
      return result;
    }
    backend = OpenSqliteBackend(path, result.error);
  } else if (url.starts_with("postgresql://") || url.starts_with("postgres://")) {
    backend = OpenPgBackend(std::string(url), result.error);
  } else {
    result.error = "unknown database URL (expected sqlite:PATH or postgresql://...)";
    return result;
  }
  // The opener was handed result.error to fill, so its text goes back unchanged.
  if (!backend) return result;
  try {
    // Runs before the storage exists, so no storage method can meet a missing table. A failure is
    // turned into error text here and does not reach the caller as an exception.
    Migrate(*backend);
  } catch (const std::exception& e) {
    result.error = std::string("schema migration failed: ") + e.what();
    return result;
  }
  result.storage = std::make_unique<SqlStorage>(std::move(backend));
  return result;
}

}  // namespace vekt::backend
