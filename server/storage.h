// What the backend keeps: accounts with their profile records, auth tokens (hashed), and the
// append-only records of every reported change (currency and level ledgers, payments, ratings).
// Every operation is one transaction; a method that returns has committed. Failures throw
// StorageError (sql.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "profile.h"

namespace vekt::backend {

// The key an account is found by: its Facebook id for Facebook accounts, else the device id.
// Nothing when neither is given.
std::optional<std::string> IdentityKey(std::string_view social_type, std::string_view facebook_id,
                                       std::string_view device_id);

struct LoginUpdate {
  std::string device_id;      // the device the new token belongs to
  std::string device_token;   // push token
  std::string current_login;  // the client's local time text; the old one moves to last_login
  std::string token_hash;     // HashToken() of the token handed out with this login
  std::int64_t now = 0;       // unix seconds
  std::int64_t expires_at = 0;
};

enum class RegisterOutcome { kCreated, kExists };
enum class PaymentOutcome { kStored, kDuplicate, kOtherAccount };

struct Payment {
  std::string booking_id, txn_id, payment_gross, currency_code, mode_of_payment, payment_status;
  bool operator==(const Payment&) const = default;
};

struct LedgerEntry {
  std::int64_t at = 0;
  std::string reason;       // currency: "register" or "update"; level: "update"
  std::int32_t first = 0;   // currency: basic; level: playerLevel
  std::int32_t second = 0;  // currency: premium; level: playerEXPLevel
};

struct FeedbackEntry {
  std::int64_t at = 0;
  std::int32_t rate = 0;
  std::string feedback;
};

class Storage {
 public:
  virtual ~Storage() = default;

  // Finds the account by identity; records the login (push token, login times, online) and makes
  // the given token the device's only one. The record comes back without `auth_token`.
  virtual std::optional<Profile> Login(std::string_view identity_key, const LoginUpdate& update) = 0;
  // Creates an account from `initial` (its id is assigned here) unless the identity exists.
  virtual RegisterOutcome Register(std::string_view identity_key, const Profile& initial,
                                   std::int64_t now) = 0;
  // The account a token hash belongs to, if it has not expired at `now`.
  virtual std::optional<std::int32_t> AccountForToken(std::string_view token_hash, std::int64_t now) = 0;

  // The record of the account a token hash belongs to, if the token has not expired at `now`: the
  // token check and the read in one read transaction, so the record is the token owner's as of the
  // same moment (a token revoked or expired by then finds nothing). Nothing when either is missing.
  virtual std::optional<Profile> ProfileForToken(std::string_view token_hash, std::int64_t now) = 0;

  virtual std::optional<Profile> LoadProfile(std::int32_t account) = 0;
  // Replaces a Json field (already validated and canonical) and returns the new record.
  virtual std::optional<Profile> ReplaceJsonField(std::int32_t account, ProfileField field,
                                                  const std::string& canonical) = 0;
  virtual bool UpdateCurrency(std::int32_t account, std::int32_t basic, std::int32_t premium,
                              std::int64_t now) = 0;
  virtual bool UpdateLevel(std::int32_t account, std::int32_t level, std::int32_t exp, std::int64_t now) = 0;
  // Stores a payment once per transaction id.
  virtual PaymentOutcome AddPayment(std::int32_t account, const Payment& payment, std::int64_t now) = 0;
  virtual std::optional<Profile> AddFeedback(std::int32_t account, std::int32_t rate, const std::string& text,
                                             std::int64_t now) = 0;
  // Flips the account's `status` between "1" (on) and "0" (off).
  virtual bool ToggleAccount(std::int32_t account) = 0;

  // Read-outs of the append-only records, oldest first.
  virtual std::vector<LedgerEntry> CurrencyLedger(std::int32_t account) = 0;
  virtual std::vector<LedgerEntry> LevelLedger(std::int32_t account) = 0;
  virtual std::vector<Payment> Payments(std::int32_t account) = 0;
  virtual std::vector<FeedbackEntry> Feedback(std::int32_t account) = 0;
  virtual std::int64_t AccountCount() = 0;

  // Empty when the database passes its integrity check, else what the check found.
  virtual std::string CheckIntegrity() = 0;
  // Whether the database answers a trivial query now (the health check).
  virtual bool Reachable() = 0;
};

struct StorageOpen {
  std::unique_ptr<Storage> storage;
  std::string error;
};

// "sqlite:PATH" (the file is created) or "postgresql://..." / "postgres://..." (a libpq URL).
// Brings the schema up to date before returning.
StorageOpen OpenStorage(std::string_view url);

}  // namespace vekt::backend
