// Malformed and hostile requests on both databases: each gets the right error, and the database
// is what it was before.
#include <gtest/gtest.h>

#include "backend_test_support.h"

namespace vekt::backend {
namespace {

using testing::Client;
using testing::Fields;
using testing::HttpReply;
using testing::StoreKind;
using testing::TestServer;

// The parameter is the kind of database, so each TEST_P below runs once per kind listed in the
// instantiation.
class HostileRequests : public testing::ServerTest {};

// Works on its own copy, so the caller's valid form stays intact and a case can break one field
// while the rest remain good. A name that is not in the form changes nothing; no field is added.
Fields With(Fields fields, const std::string& name, const std::string& value) {
  for (auto& [key, v] : fields) {
    if (key == name) v = value;
  }
  return fields;
}

TEST_P(HostileRequests, MalformedRequestsStoreNothing) {
  Client client = server_->client();
  const testing::Account account = testing::SignUpGuest(client, "device-h1");
  // Snapshot for the comparison at the end. It is taken after the sign-up, so any difference comes
  // from the requests under test.
  const auto before = server_->storage().LoadProfile(account.id);
  ASSERT_TRUE(before);
  // A well-formed gun. Sent bare it is an object where an array is wanted; placed first in an
  // array it makes the second element the faulty one, so the error has to name ownedGuns[1]; sent
  // as a character it is the wrong kind of item.
  const std::string gun =
      R"({"GunId":1,"Permanant":true,"SuscriptionStartDateTime":"","Skin":[],"Attachments":{"mag":[],"Scope":[],"Silencer":[],"Body":[]}})";
  const Fields currency = {{"basicCurrency", "10"}, {"premiumCurrency", "20"}};
  // Uses another device than the account above, so a registration accepted by mistake would show
  // up as a second account.
  const Fields registration = testing::GuestRegistration("device-h2");

  struct Case {
    std::string label;
    std::string path;
    // Kept encoded so that a case can also send what EncodeForm would not produce, such as the
    // broken escape %zz.
    std::string body;  // already encoded
    bool with_token;
    int status;
    // Usually the quoted field name, which shows that the request failed for the intended reason
    // and not for some other 400.
    std::string message;  // a part of the reply's message
  };
  using testing::EncodeForm;
  // Several values sit just past a limit: 2147483648 is one more than the largest signed 32-bit
  // integer, and ratings are tried at 0 and 6. The NUL case passes the length 3 because a string
  // built from the bare literal would end at "a". The bytes C0 AF are an overlong form of "/",
  // which UTF-8 forbids. The oversize body holds 70 * 1024 = 71680 brackets, above the 65536 in
  // the message.
  const std::vector<Case> cases = {
      {"missing field", "user/updateCurrency", EncodeForm({{"basicCurrency", "10"}}), true, 400,
       "\"premiumCurrency\""},
      {"text for a number", "user/updateCurrency", EncodeForm(With(currency, "basicCurrency", "lots")), true,
       400, "\"basicCurrency\" is not a 32-bit integer"},
      {"number past 32 bits", "user/updateCurrency",
       EncodeForm(With(currency, "premiumCurrency", "2147483648")), true, 400, "\"premiumCurrency\""},
      {"fraction", "user/updatePlayerLevel", EncodeForm({{"playerEXPLevel", "1.5"}, {"playerLevel", "1"}}),
       true, 400, "\"playerEXPLevel\""},
      {"field twice", "user/updateCurrency",
       EncodeForm({{"basicCurrency", "1"}, {"basicCurrency", "2"}, {"premiumCurrency", "3"}}), true, 400,
       "more than once"},
      {"guns not an array", "user/addGun", EncodeForm({{"ownedGuns", gun}}), true, 400, "\"ownedGuns\""},
      {"gun of the wrong shape", "user/addGun",
       EncodeForm({{"ownedGuns", "[" + gun + ",{\"GunId\":\"2\"}]"}}), true, 400, "ownedGuns[1]"},
      {"characters as guns", "user/addCharacter", EncodeForm({{"boughtCharacter", "[" + gun + "]"}}), true,
       400, "\"boughtCharacter\""},
      {"rating 0", "giveFeedback", EncodeForm({{"rate", "0"}, {"feedback", ""}}), true, 400, "\"rate\""},
      {"rating 6", "giveFeedback", EncodeForm({{"rate", "6"}, {"feedback", ""}}), true, 400, "\"rate\""},
      {"rating as a word", "giveFeedback", EncodeForm({{"rate", "five"}, {"feedback", ""}}), true, 400,
       "\"rate\""},
      {"NUL in a name", "register", EncodeForm(With(registration, "name", std::string("a\0b", 3))), false,
       400, "\"name\" contains a NUL"},
      {"broken UTF-8", "register", EncodeForm(With(registration, "email", "\xC0\xAF@x")), false, 400,
       "\"email\""},
      {"overlong text", "register", EncodeForm(With(registration, "mobile", std::string(300, '9'))), false,
       400, "\"mobile\" is longer"},
      {"no identity", "register", EncodeForm(With(registration, "device_id", "")), false, 400,
       "\"device_id\""},
      {"empty transaction id", "user/addPayment",
       EncodeForm({{"booking_id", "b"},
                   {"txn_id", ""},
                   {"payment_gross", "1"},
                   {"currency_code", "USD"},
                   {"mode_of_payment", "m"},
                   {"payment_status", "s"}}),
       true, 400, "\"txn_id\""},
      {"bad escape", "user/updateCurrency", "basicCurrency=%zz&premiumCurrency=1", true, 400,
       "Malformed form body"},
      {"too many fields", "user/updateCurrency",
       [] {
         std::string body = "basicCurrency=1&premiumCurrency=2";
         // Makes 2 + 40 = 42 fields in roughly 260 bytes, so the limit on the number of fields is
         // reached long before the one on the body size.
         for (int i = 0; i < 40; ++i) body += "&f" + std::to_string(i) + "=1";
         return body;
       }(),
       true, 400, "too many form fields"},
      {"oversize body", "user/addGun", "ownedGuns=" + std::string(70 * 1024, '['), true, 413,
       "larger than 65536"},
      {"unknown request", "user/deleteEverything", "", true, 404, "Unknown request"},
  };
  for (const Case& c : cases) {
    // The registrations go without a token, the other cases with a valid one, so a missing login
    // cannot be what refuses them.
    const HttpReply reply = client.PostRaw(c.path, c.body, "application/x-www-form-urlencoded",
                                           c.with_token ? &account.token : nullptr);
    EXPECT_EQ(reply.status, c.status) << c.label << ": " << reply.body.substr(0, 200);
    EXPECT_EQ(reply.json.value("type", ""), "ERROR") << c.label;
    EXPECT_NE(reply.json.value("message", "").find(c.message), std::string::npos)
        << c.label << ": " << reply.json.value("message", "");
    // An error reply still carries the payload key, so a client may look it up without first
    // checking the type.
    EXPECT_TRUE(reply.json.contains("payload")) << c.label;
  }
  // The token and the path are good here; the content type and its body are what differ from a
  // normal update.
  const HttpReply multipart = client.PostRaw("user/updateCurrency", "--x\r\n\r\n--x--\r\n",
                                             "multipart/form-data; boundary=x", &account.token);
  EXPECT_EQ(multipart.status, 400);
  EXPECT_EQ(client.Get("user/myProfile").status, 404);

  // Nothing changed, nothing was added, and the file is sound.
  EXPECT_EQ(*server_->storage().LoadProfile(account.id), *before);
  EXPECT_EQ(server_->storage().AccountCount(), 1);
  // The single entry dates from the sign-up. A currency case that was refused only after writing
  // would leave a second one.
  EXPECT_EQ(server_->storage().CurrencyLedger(account.id).size(), 1u);
  EXPECT_TRUE(server_->storage().LevelLedger(account.id).empty());
  EXPECT_TRUE(server_->storage().Payments(account.id).empty());
  EXPECT_TRUE(server_->storage().Feedback(account.id).empty());
  EXPECT_EQ(server_->storage().CheckIntegrity(), "");
}

TEST_P(HostileRequests, HostileTextIsStoredAsText) {
  Client client = server_->client();
  // The first two would break out of a quoted SQL string, the third needs UTF-8 sequences of every
  // length above one byte, and the last holds text that looks like escapes and statement
  // placeholders: decoding it a second time or binding into it would alter it.
  const std::string names[] = {
      "Robert'); DROP TABLE accounts;--",
      "\" OR 1=1 --",
      "\xF0\x9F\x8E\xAE\xF0\x9D\x84\x9E \xE2\x82\xAC \xC3\xA6",  // 4-, 3- and 2-byte UTF-8
      "%00 \\x00 $1 ? :name",
  };
  int n = 0;
  for (const std::string& name : names) {
    // A device of its own per name gives each registration a new account, hence the four accounts
    // counted at the end.
    const std::string device = "device-text-" + std::to_string(n++);
    Fields registration = With(testing::GuestRegistration(device), "name", name);
    // The same text goes into a second field, so both are checked on the way in and out.
    registration = With(registration, "email", name);
    ASSERT_EQ(client.Post("register", registration).json.value("code", -1), 1) << name;
    const HttpReply login = client.Post("userLogin", testing::GuestLogin(device));
    ASSERT_EQ(login.json.value("type", ""), "SUCCESS") << login.body;
    // Read back through a login, so the text has passed form decoding, storage and JSON encoding
    // and must still match byte for byte.
    EXPECT_EQ(login.json["payload"]["name"], name);
    EXPECT_EQ(login.json["payload"]["email"], name);
  }
  EXPECT_EQ(server_->storage().AccountCount(), 4);
  EXPECT_EQ(server_->storage().CheckIntegrity(), "");
}

TEST_P(HostileRequests, ATokenActsForItsOwnAccountOnly) {
  Client client = server_->client();
  const testing::Account alice = testing::SignUpGuest(client, "device-alice");
  const testing::Account bob = testing::SignUpGuest(client, "device-bob");
  ASSERT_NE(alice.id, bob.id);
  // Both players send this same form, so only the token tells the two requests apart.
  const Fields payment = {{"booking_id", "b"},      {"txn_id", "alice-txn"},      {"payment_gross", "1.99"},
                          {"currency_code", "EUR"}, {"mode_of_payment", "store"}, {"payment_status", "ok"}};
  ASSERT_EQ(client.Post("user/addPayment", payment, &alice.token).json.value("code", -1), 1);

  // Bob's token changes Bob, and Alice's transaction is not his to report.
  ASSERT_EQ(client.Post("user/updateCurrency", {{"basicCurrency", "5"}, {"premiumCurrency", "6"}}, &bob.token)
                .json.value("type", ""),
            "SUCCESS");
  const HttpReply stolen = client.Post("user/addPayment", payment, &bob.token);
  // The conflict is an answer of the game's protocol, not an HTTP failure: status 200, with the
  // refusal in type and code.
  EXPECT_EQ(stolen.status, 200);
  EXPECT_EQ(stolen.json.value("type", ""), "ERROR");
  EXPECT_EQ(stolen.json.value("code", -1), kCodeConflict);

  // No request here updates Alice's currency, so she must still hold 1000; Bob's update may only
  // reach his own row.
  EXPECT_EQ(server_->storage().LoadProfile(alice.id)->Int(ProfileField::basicCurrency), 1000);
  EXPECT_EQ(server_->storage().LoadProfile(bob.id)->Int(ProfileField::basicCurrency), 5);
  EXPECT_EQ(server_->storage().Payments(alice.id).size(), 1u);
  EXPECT_TRUE(server_->storage().Payments(bob.id).empty());
}

// A TEST_P body runs only through an instantiation: three tests times two databases make six runs.
INSTANTIATE_TEST_SUITE_P(Storages, HostileRequests,
                         ::testing::Values(StoreKind::kSqlite, StoreKind::kPostgres), testing::StoreName);

TEST(LoginRateLimit, RefusesAnAddressPastItsBurstUntilItRefills) {
  ApiOptions api;
  // Two attempts a minute means one comes back every 30 s, up to a store of three.
  api.login_rate = RateLimit{.per_minute = 2, .burst = 3};
  TestServer server(StoreKind::kSqlite, api);
  Client client = server.client();
  // No account exists for this device yet, and the logins are answered with 200 all the same: an
  // attempt counts whatever its result.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(client.Post("userLogin", testing::GuestLogin("d")).status, 200) << i;
  // A registration draws on the same allowance as the logins, so the fourth attempt is refused
  // although it is the first of its kind.
  const HttpReply refused = client.Post("register", testing::GuestRegistration("d"));
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.json.value("code", -1), kCodeTooManyLogins);
  // The limit is applied before anything is stored.
  EXPECT_EQ(server.storage().AccountCount(), 0);
  // 30 s at 2 per minute gives back exactly one attempt. The registration uses it, so the login
  // right after it is refused again.
  server.Advance(30);  // one attempt back
  EXPECT_EQ(client.Post("register", testing::GuestRegistration("d")).json.value("code", -1), 1);
  EXPECT_EQ(client.Post("userLogin", testing::GuestLogin("d")).status, 429);
}

}  // namespace
}  // namespace vekt::backend
