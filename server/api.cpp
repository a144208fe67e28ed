/*
 * Turns one form-encoded request into one JSON reply by way of a table of endpoints. Handle finds
 * the path's row, applies the login limit where the row asks for it, decodes the form, checks it
 * against the row's field list, resolves the token to an account, and only then calls the handler.
 * Handlers therefore rely on fields and account that have already been checked, and talk to
 * storage. Refusals return early through Fail; a StorageError thrown by the lookup or a handler
 * becomes a 500 reply. Between requests the object keeps only its storage reference, default
 * profile, options and login limiter.
 */
#include "api.h"

#include <chrono>
#include <span>
#include <vector>

#include "records.h"
#include "sql.h"
#include "storage.h"
#include "tokens.h"

namespace vekt::backend {

namespace {

// Selects the check CheckField makes. Int32 and Rate fields are both read through Fields::Int
// afterwards; Json is left to ReplaceItems.
enum class FieldType { Text, Int32, Rate, Json };

struct FieldSpec {
  std::string_view name;
  FieldType type;
  // Counted in bytes of UTF-8, not characters: 256 bytes hold 256 ASCII letters but only 128
  // two-byte ones.
  std::size_t max_bytes = 256;
  bool optional = false;  // may be left out (clients before it was added); read as empty then
};

// What the client's reply handling parses the envelope as: requests whose reply may replace the
// game's profile record get an object payload (an empty one on errors); the others get a string.
enum class PayloadKind { Record, Text };

constexpr std::size_t kJsonFieldBytes = 64 * 1024;

// A request whose fields have passed their checks.
class Fields {
 public:
  // Keeps a reference, so the decoded form must outlive this object; Handle keeps both in the same
  // block until the handler returns.
  explicit Fields(const Form& form) : form_(form) {}
  const std::string& Text(std::string_view name) const {
    // Static, because the function returns a reference that must stay valid after it ends. A
    // missing field and an empty one look the same to the caller.
    static const std::string kNone;
    const std::string* value = form_.Find(name);
    return value != nullptr ? *value : kNone;
  }
  // Dereferences both lookups without a test, so the name must be a required Int32 or Rate field
  // in the endpoint's own list; CheckField has then proved that it is present and parses.
  std::int32_t Int(std::string_view name) const { return *ParseInt32(*form_.Find(name)); }

 private:
  const Form& form_;
};

std::string Quote(std::string_view name) {
  return "\"" + std::string(name) + "\"";
}

// Checks one field; an empty result means it is fine.
std::string CheckField(const Form& form, const FieldSpec& rule) {
  const std::size_t count = form.Count(rule.name);
  // Only absence is excused: an optional field that was sent passes through the same checks as a
  // required one, and sending it twice is refused.
  if (count == 0 && rule.optional) return {};
  if (count == 0) return "Missing field " + Quote(rule.name) + ".";
  if (count > 1) return "Field " + Quote(rule.name) + " appears more than once.";
  const std::string& value = *form.Find(rule.name);
  switch (rule.type) {
    case FieldType::Text:
      // The limit is inclusive: with the default, 256 bytes pass and 257 are refused.
      if (value.size() > rule.max_bytes) {
        return "Field " + Quote(rule.name) + " is longer than " + std::to_string(rule.max_bytes) + " bytes.";
      }
      if (value.find('\0') != std::string::npos)
        return "Field " + Quote(rule.name) + " contains a NUL character.";
      if (!IsValidUtf8(value)) return "Field " + Quote(rule.name) + " is not valid UTF-8.";
      return {};
    case FieldType::Int32:
      if (!ParseInt32(value)) return "Field " + Quote(rule.name) + " is not a 32-bit integer.";
      return {};
    case FieldType::Rate: {
      const auto rate = ParseInt32(value);
      // The parse is tested first, so that text that is no number, such as "abc", is refused
      // before the value is dereferenced. 1 and 5 pass; 0 and 6 do not.
      if (!rate || *rate < 1 || *rate > 5)
        return "Field " + Quote(rule.name) + " must be a whole number from 1 to 5.";
      return {};
    }
    case FieldType::Json:
      return {};  // checked against its record shape by the handler, which keeps the canonical text
  }
  return {};
}

// Each row gives name, type, byte limit (256 when left out) and whether it is optional. A missing
// access_token passes here; SocialRefusal then decides whether this identity needed one.
constexpr FieldSpec kLoginFields[] = {
    {"device_type", FieldType::Text},   {"device_token", FieldType::Text, 4096},
    {"user_type", FieldType::Text},     {"facebook_id", FieldType::Text},
    {"social_type", FieldType::Text},   {"device_id", FieldType::Text},
    {"current_login", FieldType::Text}, {"access_token", FieldType::Text, 4096, true},
};
// Register also walks this list to fill the new account, so a row added here whose name matches a
// profile field is stored in the record as well as checked.
constexpr FieldSpec kRegisterFields[] = {
    {"name", FieldType::Text},
    {"mobile", FieldType::Text},
    {"profile_img", FieldType::Text, 2048},
    {"email", FieldType::Text},
    {"device_type", FieldType::Text},
    {"device_token", FieldType::Text, 4096},
    {"user_type", FieldType::Text},
    {"facebook_id", FieldType::Text},
    {"social_type", FieldType::Text},
    {"device_id", FieldType::Text},
    {"access_token", FieldType::Text, 4096, true},
};
constexpr FieldSpec kProfileFetchFields[] = {{"current_login", FieldType::Text}};
constexpr FieldSpec kGunFields[] = {{"ownedGuns", FieldType::Json, kJsonFieldBytes}};
constexpr FieldSpec kCharacterFields[] = {{"boughtCharacter", FieldType::Json, kJsonFieldBytes}};
constexpr FieldSpec kCurrencyFields[] = {{"basicCurrency", FieldType::Int32},
                                         {"premiumCurrency", FieldType::Int32}};
constexpr FieldSpec kLevelFields[] = {{"playerEXPLevel", FieldType::Int32},
                                      {"playerLevel", FieldType::Int32}};
constexpr FieldSpec kPaymentFields[] = {
    {"booking_id", FieldType::Text},      {"txn_id", FieldType::Text},
    {"payment_gross", FieldType::Text},   {"currency_code", FieldType::Text},
    {"mode_of_payment", FieldType::Text}, {"payment_status", FieldType::Text},
};
constexpr FieldSpec kRatingFields[] = {{"rate", FieldType::Rate}, {"feedback", FieldType::Text, 4096}};

// Whole Unix seconds, the unit of the token expiry and of the time handed to the login limiter.
std::int64_t SystemNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

struct Api::Impl {
  // What a handler knows besides the fields: the account (authorised requests), the account's
  // record where the endpoint reads it with the token, and the request.
  struct Context {
    const ApiRequest& request;
    Fields fields;
    // Stays 0 for endpoints with Auth::kNone, which have no account yet.
    std::int32_t account = 0;
    // Points into a local of Handle and is set only for kTokenAndRecord; under the other modes it
    // is null.
    const Profile* record = nullptr;
  };
  using Handler = ApiReply (Impl::*)(Context&);

  // How an endpoint needs the caller's account.
  enum class Auth {
    kNone,
    kToken,           // the token's account
    kTokenAndRecord,  // the token's account and its record, read with the token in one transaction
  };

  // The payload kind serves the refusals Handle makes before the handler runs. The handler names
  // the kind again in its own replies, so the two must agree or the client would meet a payload
  // shape it does not parse.
  struct Endpoint {
    std::string_view path;
    Auth auth;
    bool rate_limited;
    PayloadKind payload;
    std::span<const FieldSpec> fields;
    Handler handler;
  };

  // The parameters share the members' names and are moved from, so later uses must go through
  // this->options. The limiter reads the member, which works because options is declared before
  // login_limiter.
  Impl(Storage& storage, Profile default_profile, ApiOptions options)
      : storage(storage),
        default_profile(std::move(default_profile)),
        options(std::move(options)),
        login_limiter(this->options.login_rate) {
    if (!this->options.now) this->options.now = SystemNow;
  }

  // Both results are JSON text: an empty object, or an empty string written as its two quotes.
  static std::string EmptyPayload(PayloadKind kind) { return kind == PayloadKind::Record ? "{}" : "\"\""; }

  // The payload is inserted as JSON, not as plain text, so a caller with a message must pass it
  // through JsonString first, as Register does.
  static ApiReply Reply(int code, std::string_view message, std::string payload_json, std::int32_t account) {
    ApiReply reply;
    reply.body = EnvelopeJson(true, code, message, "", payload_json);
    reply.account = account;
    return reply;
  }

  static ApiReply RecordReply(const Profile& profile, std::string_view message, std::int32_t account) {
    return Reply(kCodeOk, message, ProfileToJson(profile), account);
  }

  // Status 200 is used for refusals the client tells apart by code, such as a bad token. The
  // reply's account stays empty; a caller that knows it sets it afterwards.
  static ApiReply Fail(int status, int code, std::string_view message, PayloadKind kind) {
    ApiReply reply;
    reply.status = status;
    reply.body = EnvelopeJson(false, code, message, "", EmptyPayload(kind));
    // A refused request's log line says what was refused; the texts name fields, never values.
    if (status == 400 || status == 413) reply.note = std::string(message);
    return reply;
  }

  // Handlers also return this when storage finds nothing to act on for the account, so the client
  // hears the same answer as for an unknown token.
  ApiReply InvalidToken(PayloadKind kind) const {
    return Fail(200, kCodeInvalidToken, kInvalidAuthToken, kind);
  }

  // A social identity needs its proof: the network's access token, which must belong to the id.
  // Empty when the request may go on; else why it was refused (for the log, never the token).
  std::string SocialRefusal(const Fields& f, const std::string& identity) const {
    if (!identity.starts_with("F:")) return {};  // a device account: the device id is its credential
    // Comes before the test for a configured check, so this option skips the proof even when a
    // check is set.
    if (options.social_unchecked) return {};
    if (!options.social_check) return "social login refused: no token check is configured";
    const std::string& token = f.Text("access_token");
    if (token.empty()) return "social login refused: no access token";
    const SocialProof proof = options.social_check(token);
    if (!proof.verified) return "social login refused: " + proof.why;
    // A genuine token is not enough: one that belongs to id 7 sent with facebook_id 8 is refused.
    // Without this comparison any player's valid token would open any other social account.
    if (proof.id != f.Text("facebook_id"))
      return "social login refused: the access token belongs to another id";
    return {};
  }

  static ApiReply SocialRefused(std::string why, PayloadKind kind) {
    ApiReply reply = Fail(200, kCodeNoAccount, "The social login could not be verified.", kind);
    // Fail writes no note for status 200, so the precise reason is set here for the log while the
    // client gets only the general message.
    reply.note = std::move(why);
    return reply;
  }

  // ---- Handlers ------------------------------------------------------------------------------

  ApiReply Login(Context& c) {
    const Fields& f = c.fields;
    const auto identity = IdentityKey(f.Text("social_type"), f.Text("facebook_id"), f.Text("device_id"));
    if (!identity) {
      return Fail(400, kCodeMalformed, "Field \"device_id\" must not be empty.", PayloadKind::Record);
    }
    // The proof comes before token creation and storage, so a refused social login changes nothing
    // stored.
    if (std::string why = SocialRefusal(f, *identity); !why.empty())
      return SocialRefused(std::move(why), PayloadKind::Record);
    const auto token = NewToken();
    if (!token) return Fail(500, kCodeServerError, "No randomness for a token.", PayloadKind::Record);
    const std::int64_t now = options.now();
    LoginUpdate update;
    update.device_id = f.Text("device_id");
    update.device_token = f.Text("device_token");
    update.current_login = f.Text("current_login");
    update.token_hash = HashToken(*token);
    update.now = now;
    // 30 days give 30 * 24 * 3600 = 2,592,000 seconds after now.
    update.expires_at = now + options.token_days * 24 * 3600;
    auto profile = storage.Login(*identity, update);
    if (!profile) return Fail(200, kCodeNoAccount, "No account for this identity.", PayloadKind::Record);
    // Storage was handed only the hash, so the plain token is put into the record here, for the
    // client to send back with later requests.
    profile->SetText(ProfileField::auth_token, *token);
    return RecordReply(*profile, "Login successful.", profile->Int(ProfileField::id));
  }

  ApiReply Register(Context& c) {
    const Fields& f = c.fields;
    const auto identity = IdentityKey(f.Text("social_type"), f.Text("facebook_id"), f.Text("device_id"));
    if (!identity)
      return Fail(400, kCodeMalformed, "Field \"device_id\" must not be empty.", PayloadKind::Text);
    if (std::string why = SocialRefusal(f, *identity); !why.empty())
      return SocialRefused(std::move(why), PayloadKind::Text);
    // Starts from the configured defaults, so profile fields the form does not carry keep their
    // default values.
    Profile initial = default_profile;
    for (const FieldSpec& rule : kRegisterFields) {
      for (std::size_t i = 0; i < kProfileFieldCount; ++i) {
        // The index found in kProfileFields is also the field's position in the profile. Form
        // fields with no profile field of that name are skipped.
        if (kProfileFields[i].name == rule.name) initial.At(i) = f.Text(rule.name);
      }
    }
    // No token is issued here; the client has to log in afterwards. Both outcomes are successful
    // envelopes and differ only in code and text.
    const RegisterOutcome outcome = storage.Register(*identity, initial, options.now());
    if (outcome == RegisterOutcome::kCreated) {
      return Reply(kCodeOk, "Account created.", JsonString("Account created."), 0);
    }
    return Reply(kCodeAlreadyDone, "Account already exists.", JsonString("Account already exists."), 0);
  }

  ApiReply MyProfile(Context& c) { return RecordReply(*c.record, "Profile.", c.account); }

  ApiReply ReplaceItems(Context& c, ProfileField field, std::string_view message) {
    // The profile field's name doubles as the form field's name. If it differed from the name in
    // the endpoint's list, Text would find nothing and the check would run on an empty string.
    const std::string name(InfoOf(field).name);
    const JsonCheck check = CanonicalJsonField(field, c.fields.Text(name));
    if (!check.canonical) {
      return Fail(400, kCodeMalformed, "Field " + Quote(name) + " is malformed: " + check.error + ".",
                  PayloadKind::Record);
    }
    // Stores the canonical text rather than what the client sent.
    const auto profile = storage.ReplaceJsonField(c.account, field, *check.canonical);
    if (!profile) return InvalidToken(PayloadKind::Record);
    return RecordReply(*profile, message, c.account);
  }

  ApiReply AddGun(Context& c) { return ReplaceItems(c, ProfileField::ownedGuns, "Guns saved."); }
  ApiReply AddCharacter(Context& c) {
    return ReplaceItems(c, ProfileField::boughtCharacter, "Characters saved.");
  }

  ApiReply UpdateCurrency(Context& c) {
    if (!storage.UpdateCurrency(c.account, c.fields.Int("basicCurrency"), c.fields.Int("premiumCurrency"),
                                options.now())) {
      return InvalidToken(PayloadKind::Text);
    }
    return Reply(kCodeOk, "Currency updated.", "\"\"", c.account);
  }

  ApiReply UpdateLevel(Context& c) {
    // Level goes before experience level, the reverse of the field list. Both are 32-bit integers,
    // so swapping them would still compile.
    if (!storage.UpdateLevel(c.account, c.fields.Int("playerLevel"), c.fields.Int("playerEXPLevel"),
                             options.now())) {
      return InvalidToken(PayloadKind::Text);
    }
    return Reply(kCodeOk, "Level updated.", "\"\"", c.account);
  }

  ApiReply AddPayment(Context& c) {
    const Fields& f = c.fields;
    // Filled by position with six strings; a changed order would compile and put values under the
    // wrong names.
    Payment payment{f.Text("booking_id"),    f.Text("txn_id"),          f.Text("payment_gross"),
                    f.Text("currency_code"), f.Text("mode_of_payment"), f.Text("payment_status")};
    if (payment.txn_id.empty())
      return Fail(400, kCodeMalformed, "Field \"txn_id\" must not be empty.", PayloadKind::Text);
    // A repeated report from the same account gets its own code and still counts as success, so a
    // client that lost the first reply can send it again.
    switch (storage.AddPayment(c.account, payment, options.now())) {
      case PaymentOutcome::kStored:
        return Reply(kCodeOk, "Payment stored.", "\"\"", c.account);
      case PaymentOutcome::kDuplicate:
        return Reply(kCodeAlreadyDone, "Payment already stored.", "\"\"", c.account);
      case PaymentOutcome::kOtherAccount: {
        ApiReply reply =
            Fail(200, kCodeConflict, "Transaction reported by another account.", PayloadKind::Text);
        // Fail leaves the account empty, so it is set here to let the log show who reported the
        // transaction.
        reply.account = c.account;
        return reply;
      }
    }
    // Reached only if storage returns a value outside the three cases.
    return Fail(500, kCodeServerError, "Internal server error.", PayloadKind::Text);
  }

  ApiReply GiveFeedback(Context& c) {
    // The rate is already known to lie between 1 and 5, from its check in CheckField.
    const auto profile =
        storage.AddFeedback(c.account, c.fields.Int("rate"), c.fields.Text("feedback"), options.now());
    if (!profile) return InvalidToken(PayloadKind::Record);
    return RecordReply(*profile, "Thank you for the rating.", c.account);
  }

  ApiReply OnOffAccount(Context& c) {
    if (!storage.ToggleAccount(c.account)) return InvalidToken(PayloadKind::Text);
    return Reply(kCodeOk, "Account switched.", "\"\"", c.account);
  }

  // A new request needs a row here, a field list and a handler, and its Auth value must supply
  // what the handler reads: MyProfile dereferences the record without a test and so depends on
  // kTokenAndRecord. An empty field list skips the field checks, but the body must still decode as
  // a form.
  static constexpr Endpoint kEndpoints[] = {
      {"userLogin", Auth::kNone, true, PayloadKind::Record, kLoginFields, &Impl::Login},
      {"register", Auth::kNone, true, PayloadKind::Text, kRegisterFields, &Impl::Register},
      {"user/myProfile", Auth::kTokenAndRecord, false, PayloadKind::Record, kProfileFetchFields,
       &Impl::MyProfile},
      {"user/addGun", Auth::kToken, false, PayloadKind::Record, kGunFields, &Impl::AddGun},
      {"user/addCharacter", Auth::kToken, false, PayloadKind::Record, kCharacterFields, &Impl::AddCharacter},
      {"user/updateCurrency", Auth::kToken, false, PayloadKind::Text, kCurrencyFields, &Impl::UpdateCurrency},
      {"user/updatePlayerLevel", Auth::kToken, false, PayloadKind::Text, kLevelFields, &Impl::UpdateLevel},
      {"user/addPayment", Auth::kToken, false, PayloadKind::Text, kPaymentFields, &Impl::AddPayment},
      {"giveFeedback", Auth::kToken, false, PayloadKind::Record, kRatingFields, &Impl::GiveFeedback},
      {"user/onOffAccount", Auth::kToken, false, PayloadKind::Text, {}, &Impl::OnOffAccount},
  };

  ApiReply Handle(const ApiRequest& request) {
    const Endpoint* endpoint = nullptr;
    for (const Endpoint& e : kEndpoints) {
      // The match is exact and case-sensitive: "user/myProfile/" with a trailing slash ends in the
      // 404 reply.
      if (e.path == request.path) endpoint = &e;
    }
    if (endpoint == nullptr) return Fail(404, kCodeUnknownRequest, "Unknown request.", PayloadKind::Text);

    // Asked before the form is decoded, so malformed login attempts pass through the limiter too.
    // Endpoints without the flag never touch it.
    if (endpoint->rate_limited &&
        !login_limiter.Allow(request.remote_address, static_cast<double>(options.now()))) {
      return Fail(429, kCodeTooManyLogins, "Too many login attempts; try again later.", endpoint->payload);
    }
    try {
      // The form is checked before the token is looked up, so that a request that will be refused
      // reads no record; a bad token is still what such a request hears first.
      std::string malformed;
      const FormResult decoded = DecodeForm(request.body, options.form_limits);
      if (!decoded.form) {
        malformed = "Malformed form body: " + decoded.error + ".";
      } else {
        // Stops at the first faulty field, so the reply names one problem in the order of the
        // list. Fields the list does not name are ignored.
        for (const FieldSpec& rule : endpoint->fields) {
          malformed = CheckField(*decoded.form, rule);
          if (!malformed.empty()) break;
        }
      }
      std::optional<std::int32_t> account;
      std::optional<Profile> record;
      if (endpoint->auth != Auth::kNone) {
        // No header and an empty one are the same: no token ("Invalid auth token.", code 3).
        if (request.auth_token == nullptr || !LooksLikeToken(*request.auth_token)) {
          return InvalidToken(endpoint->payload);
        }
        // Must be the same hash Login stored, since storage is searched by hash and never sees the
        // plain token.
        const std::string token_hash = HashToken(*request.auth_token);
        if (endpoint->auth == Auth::kTokenAndRecord && malformed.empty()) {
          // Nothing found: the token is unknown, expired or revoked, or its account has no record;
          // a fetch has always answered each of these as an invalid token.
          record = storage.ProfileForToken(token_hash, options.now());
          if (record) account = record->Int(ProfileField::id);
        } else {
          // Also taken by a kTokenAndRecord request with a malformed form: its token is still
          // judged, but the record is not read.
          account = storage.AccountForToken(token_hash, options.now());
        }
        if (!account) return InvalidToken(endpoint->payload);
      }
      if (!malformed.empty()) {
        ApiReply reply = Fail(400, kCodeMalformed, malformed, endpoint->payload);
        // The token was good by this point, so the refusal can be logged under its account; it
        // stays empty for login and registration.
        reply.account = account;
        return reply;
      }
      // The form can be dereferenced because a failed decode left a message in malformed and
      // returned above. The context borrows the form and the record from this block, so a handler
      // must not keep it.
      Context context{request, Fields(*decoded.form), account.value_or(0), record ? &*record : nullptr};
      return (this->*(endpoint->handler))(context);
    } catch (const StorageError& e) {
      ApiReply reply = Fail(500, kCodeServerError, "Internal server error.", endpoint->payload);
      // The first line only: database servers add detail lines that may quote stored values.
      const std::string_view what = e.what();
      // Without a line break find returns npos, and substr then takes the whole text.
      reply.note = std::string(what.substr(0, what.find('\n')));
      reply.storage_failed = true;
      return reply;
    }
  }

  // Not owned: the storage must outlive the Api.
  Storage& storage;
  Profile default_profile;
  ApiOptions options;
  RateLimiter login_limiter;
};

Api::Api(Storage& storage, Profile default_profile, ApiOptions options)
    : impl_(std::make_unique<Impl>(storage, std::move(default_profile), std::move(options))) {}

// Defined here because the header only declares Impl, and unique_ptr needs the complete type to
// destroy it.
Api::~Api() = default;

ApiReply Api::Handle(const ApiRequest& request) {
  return impl_->Handle(request);
}

ApiReply Api::Error(int status, int code, std::string_view message) {
  // No endpoint is known at this stage, so the payload takes the string form, as for an unknown
  // path.
  return Impl::Fail(status, code, message, PayloadKind::Text);
}

std::vector<EndpointInfo> Api::Endpoints() {
  std::vector<EndpointInfo> out;
  // The path views refer to string literals in the table, so they stay valid for the whole run.
  for (const Impl::Endpoint& e : Impl::kEndpoints) out.push_back(EndpointInfo{e.path, e.rate_limited});
  return out;
}

}  // namespace vekt::backend
