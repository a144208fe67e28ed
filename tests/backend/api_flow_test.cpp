// The game's account flow against a real backend on 127.0.0.1, on both databases: what the
// client sends, in its order, and what its reply rules read.
#include <gtest/gtest.h>

#include "backend_test_support.h"
#include "platform/social_tokens.h"

namespace vekt::backend {
namespace {

using nlohmann::json;
using testing::Client;
using testing::Fields;
using testing::HttpReply;
using testing::StoreKind;
using testing::TestServer;

// Compared as a whole, so a change to the server's wording has to be made here too.
const std::string kInvalid = "Invalid auth token.";

// Builds the gun list as JSON text, the form in which the upload field carries it. Even ids are
// permanent with an empty date, odd ones carry a date: {5, 2, 9} gives dated, permanent, dated.
// The attachment lists hold one, no and two entries, so empty and longer lists are both covered.
// The key spellings are part of the data exchanged and must stay as they are.
std::string GunsJson(std::initializer_list<int> ids) {
  json guns = json::array();
  for (const int id : ids) {
    json attachment = {{"GunId", 0}, {"Permanant", false}, {"SuscriptionStartDateTime", "0"}};
    guns.push_back({{"GunId", id},
                    {"Permanant", id % 2 == 0},
                    {"SuscriptionStartDateTime", id % 2 == 0 ? "" : "12/20/2026 8:15:00 PM"},
                    {"Skin", json::array({attachment})},
                    {"Attachments",
                     {{"mag", json::array({attachment})},
                      {"Scope", json::array()},
                      {"Silencer", json::array()},
                      {"Body", json::array({attachment, attachment})}}}});
  }
  return guns.dump();
}

// Two raw literals that join into one array. Character 4 is the selected one here, unlike in the
// default profile, so the upload visibly replaces what was there.
const std::string kCharacters =
    R"([{"Selected":false,"CharacterId":0,"Level":1,"TotalExperince":10,"Permanant":true,"SuscriptionStartDateTime":""},)"
    R"({"Selected":true,"CharacterId":4,"Level":0,"TotalExperince":0,"Permanant":false,"SuscriptionStartDateTime":"12/22/2026 1:00:00 PM"}])";

// Runs on the server that the base fixture provides as server_, once for each storage kind listed
// at the end.
class AccountFlow : public testing::ServerTest {
 protected:
  // The HTTP status alone does not tell success from failure, since a refused token is answered
  // with 200 too; type and code decide. A missing key yields a default that matches no expected
  // value, so it fails the check.
  static void ExpectSuccess(const HttpReply& reply, int code) {
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.json.value("type", ""), "SUCCESS") << reply.body;
    EXPECT_EQ(reply.json.value("code", -1), code) << reply.body;
  }
};

// The steps build on one account and on each other: later checks count what earlier requests
// stored, so a step added or moved can change the numbers at the end.
TEST_P(AccountFlow, GuestFirstStartThenEveryProfileRequest) {
  Client client = server_->client();
  const testing::Account account = testing::SignUpGuest(client, "device-0001");
  ASSERT_FALSE(account.token.empty());
  EXPECT_EQ(account.token.size(), 64u);
  // The default profile: starting balances, character 0 owned and selected, the starting gun.
  EXPECT_EQ(account.record["basicCurrency"], 1000);
  EXPECT_EQ(account.record["premiumCurrency"], 50);
  EXPECT_EQ(account.record["social_type"], "G");
  EXPECT_EQ(account.record["device_id"], "device-0001");
  EXPECT_EQ(account.record["boughtCharacter"][0]["CharacterId"], 0);
  EXPECT_EQ(account.record["boughtCharacter"][0]["Selected"], true);
  EXPECT_EQ(account.record["ownedGuns"].size(), 1u);
  EXPECT_EQ(account.record["is_online"], "1");
  // Points into account, which has to outlive the requests made with it.
  const std::string* token = &account.token;

  // A second registration of the same device: code 2, and the client logs in again.
  ExpectSuccess(client.Post("register", testing::GuestRegistration("device-0001")), 2);

  // Profile fetch with the stored token: the same record.
  HttpReply profile = client.Post("user/myProfile", {{"current_login", "12/23/2026 6:00:00 AM"}}, token);
  ExpectSuccess(profile, 1);
  EXPECT_EQ(profile.json["payload"]["id"], account.id);
  EXPECT_EQ(profile.json["payload"]["ownedGuns"], account.record["ownedGuns"]);

  // Uploads answer with the whole record, and a fetch reads them back in list order.
  const std::string guns = GunsJson({5, 2, 9});
  HttpReply reply = client.Post("user/addGun", {{"ownedGuns", guns}}, token);
  ExpectSuccess(reply, 1);
  EXPECT_EQ(reply.json["payload"]["ownedGuns"], json::parse(guns));
  EXPECT_EQ(reply.json["payload"]["basicCurrency"], 1000);  // a complete record
  reply = client.Post("user/addCharacter", {{"boughtCharacter", kCharacters}}, token);
  ExpectSuccess(reply, 1);

  // The values are new balances and not differences: 1000 becomes 1750, not 2750. A negative
  // balance is stored as sent.
  ExpectSuccess(
      client.Post("user/updateCurrency", {{"basicCurrency", "1750"}, {"premiumCurrency", "-3"}}, token), 1);
  ExpectSuccess(
      client.Post("user/updatePlayerLevel", {{"playerEXPLevel", "120"}, {"playerLevel", "4"}}, token), 1);

  profile = client.Post("user/myProfile", {{"current_login", "x"}}, token);
  ExpectSuccess(profile, 1);
  // A reference into profile, so profile must not be assigned again while record is in use.
  const json& record = profile.json["payload"];
  EXPECT_EQ(record["ownedGuns"], json::parse(guns));
  EXPECT_EQ(record["boughtCharacter"], json::parse(kCharacters));
  EXPECT_EQ(record["basicCurrency"], 1750);
  EXPECT_EQ(record["premiumCurrency"], -3);
  EXPECT_EQ(record["playerLevel"], 4);
  EXPECT_EQ(record["playerEXPLevel"], 120);

  // A payment reported twice is stored once.
  const Fields payment = {{"booking_id", "GPA.1234"},   {"txn_id", "txn-42"},
                          {"payment_gross", "$0.99"},   {"currency_code", "USD"},
                          {"mode_of_payment", "store"}, {"payment_status", "Success"}};
  ExpectSuccess(client.Post("user/addPayment", payment, token), 1);
  // The repeat is the same form under the same token; code 2 reports it as already known, and no
  // second row is added.
  ExpectSuccess(client.Post("user/addPayment", payment, token), 2);
  const auto stored = server_->storage().Payments(account.id);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].payment_gross, "$0.99");
  EXPECT_EQ(stored[0].currency_code, "USD");

  // Rating: the record comes back; the rating is kept.
  reply = client.Post("giveFeedback", {{"rate", "4"}, {"feedback", ""}}, token);
  ExpectSuccess(reply, 1);
  EXPECT_EQ(reply.json["payload"]["id"], account.id);
  ASSERT_EQ(server_->storage().Feedback(account.id).size(), 1u);
  EXPECT_EQ(server_->storage().Feedback(account.id)[0].rate, 4);

  // The on/off toggle: an empty form with only the token header.
  ExpectSuccess(client.PostRaw("user/onOffAccount", "", "application/x-www-form-urlencoded", token), 1);
  // The account starts with status "1", so the first toggle gives "0" and the second brings "1"
  // back.
  EXPECT_EQ(server_->storage().LoadProfile(account.id)->Text(ProfileField::status), "0");
  ExpectSuccess(client.PostRaw("user/onOffAccount", "", "application/x-www-form-urlencoded", token), 1);
  EXPECT_EQ(server_->storage().LoadProfile(account.id)->Text(ProfileField::status), "1");

  // Every reported change is in the ledgers.
  EXPECT_EQ(server_->storage().CurrencyLedger(account.id).size(), 2u);
  EXPECT_EQ(server_->storage().LevelLedger(account.id).size(), 1u);
}

TEST_P(AccountFlow, ForgedEmptyMissingAndExpiredTokensAreRefusedEverywhere) {
  Client client = server_->client();
  const testing::Account account = testing::SignUpGuest(client, "device-0002");
  // As long as a real token, so a check of the length alone would let it through.
  const std::string forged(64, 'a');
  // Holds quotes that would change the meaning of a query put together from text.
  const std::string junk = "' OR '1'='1";
  const std::string empty;  // an empty "Auth-Token" header is answered as a missing one
  // The fields are well formed, so the token is what is left to refuse.
  const std::vector<std::pair<std::string, Fields>> requests = {
      {"user/myProfile", {{"current_login", "x"}}},
      {"user/addGun", {{"ownedGuns", "[]"}}},
      {"user/addCharacter", {{"boughtCharacter", "[]"}}},
      {"user/updateCurrency", {{"basicCurrency", "1"}, {"premiumCurrency", "1"}}},
      {"user/updatePlayerLevel", {{"playerEXPLevel", "1"}, {"playerLevel", "1"}}},
      {"user/addPayment",
       {{"booking_id", "b"},
        {"txn_id", "t"},
        {"payment_gross", "1"},
        {"currency_code", "EUR"},
        {"mode_of_payment", "m"},
        {"payment_status", "s"}}},
      {"giveFeedback", {{"rate", "5"}, {"feedback", ""}}},
      {"user/onOffAccount", {}},
  };
  for (const auto& [path, fields] : requests) {
    // The cast gives the list one element type; a bare nullptr beside the string pointers would
    // not compile. The null pointer stands for a request without the header.
    for (const std::string* token : {static_cast<const std::string*>(nullptr), &empty, &forged, &junk}) {
      const HttpReply reply = client.Post(path, fields, token);
      EXPECT_EQ(reply.json.value("code", -1), 3) << path;
      // A refused token is an answer at the level of the game's protocol: HTTP 200 with type ERROR
      // and code 3, and a payload key even though there is nothing to deliver.
      EXPECT_EQ(reply.status, 200) << path;
      EXPECT_EQ(reply.json.value("type", ""), "ERROR") << path;
      EXPECT_EQ(reply.json.value("message", ""), kInvalid) << path;
      EXPECT_TRUE(reply.json.contains("payload")) << path;
    }
  }
  // Nothing of it was stored.
  const auto profile = server_->storage().LoadProfile(account.id);
  // The starting values: had one of the refused updates gone through, the balance would be 1 or
  // the status "0".
  EXPECT_EQ(profile->Int(ProfileField::basicCurrency), 1000);
  EXPECT_EQ(profile->Text(ProfileField::status), "1");
  EXPECT_TRUE(server_->storage().Payments(account.id).empty());

  // The real token works until it expires (30 days).
  const Fields fetch = {{"current_login", "x"}};
  ExpectSuccess(client.Post("user/myProfile", fetch, &account.token), 1);
  // 30 days are 2,592,000 seconds. One second before that the token still works, and at exactly 30
  // days it is refused. The successful fetch in between does not prolong it.
  server_->Advance(30 * 86400 - 1);
  ExpectSuccess(client.Post("user/myProfile", fetch, &account.token), 1);
  server_->Advance(1);
  EXPECT_EQ(client.Post("user/myProfile", fetch, &account.token).json.value("message", ""), kInvalid);
}

TEST_P(AccountFlow, NewLoginReplacesTheDevicesToken) {
  Client client = server_->client();
  const testing::Account first = testing::SignUpGuest(client, "device-0003");
  // The same device with a new push token, which the reply must already show.
  const HttpReply again = client.Post("userLogin", testing::GuestLogin("device-0003", "push-token-2"));
  ExpectSuccess(again, 1);
  const std::string second = again.json["payload"]["auth_token"];
  EXPECT_NE(second, first.token);
  EXPECT_EQ(again.json["payload"]["device_token"], "push-token-2");
  // The time of the earlier login moves from current_login to last_login.
  EXPECT_EQ(again.json["payload"]["last_login"], first.record["current_login"]);
  const Fields fetch = {{"current_login", "x"}};
  // The first token has not expired; the second login alone ends it.
  EXPECT_EQ(client.Post("user/myProfile", fetch, &first.token).json.value("message", ""), kInvalid);
  ExpectSuccess(client.Post("user/myProfile", fetch, &second), 1);
}

TEST_P(AccountFlow, FacebookAccountsAreFoundByFacebookIdAlone) {
  // Social logins carry the network's access token, checked with the network's stand-in.
  std::string error;
  // Declared before the server that checks tokens with it, so it is stopped after that server.
  const auto network = SocialTokenService::Start({}, error);
  ASSERT_TRUE(network) << error;
  ApiOptions api = TestServer::NoLimits();
  api.social_check = HttpSocialCheck(network->checkUrl());
  // A server of its own, because the fixture's server_ is not set up with this social check.
  // GetParam keeps it on the same kind of storage.
  TestServer server(GetParam(), api);
  Client client = server.client();
  Fields registration = testing::SocialRegistration("phone-1", "fb-777", network->Issue("fb-777"));
  // Fills in the fields already in the form instead of adding new ones, which would send the same
  // name twice.
  for (auto& [name, value] : registration) {
    // The name ends in a four-byte UTF-8 character, which has to survive the form encoding and
    // both databases.
    if (name == "name") value = "Ada \xF0\x9F\x8E\xAE";
    if (name == "email") value = "ada@example.org";
    if (name == "profile_img") value = "https://graph.example/ada.png";
  }
  ExpectSuccess(client.Post("register", registration), 1);
  const HttpReply reply =
      client.Post("userLogin", testing::SocialLogin("tablet-2", "fb-777", network->Issue("fb-777")));
  ExpectSuccess(reply, 1);
  EXPECT_EQ(reply.json["payload"]["name"], "Ada \xF0\x9F\x8E\xAE");
  EXPECT_EQ(reply.json["payload"]["email"], "ada@example.org");
  EXPECT_EQ(reply.json["payload"]["social_type"], "F");
  // The device the Facebook account was made on has no guest account of its own.
  const HttpReply guest = client.Post("userLogin", testing::GuestLogin("phone-1"));
  EXPECT_EQ(guest.json.value("type", ""), "ERROR");
  // Code 0 is the answer for an unknown account, distinct from code 3 for a refused token.
  EXPECT_EQ(guest.json.value("code", -1), 0);
}

TEST_P(AccountFlow, LogsOneLinePerRequestWithoutSecrets) {
  Client client = server_->client();
  // A distinctive text, so a match in the log cannot be a coincidence.
  const std::string device = "device-secret-4711";
  const testing::Account account = testing::SignUpGuest(client, device);
  client.Post("user/myProfile", {{"current_login", "x"}}, &account.token);
  // Three requests from the sign-up and the profile fetch.
  ASSERT_TRUE(server_->AwaitRequestLines(4));
  std::vector<std::string> requests;
  for (const std::string& line : server_->LogLines()) {
    EXPECT_EQ(line.find(account.token), std::string::npos) << line;
    EXPECT_EQ(line.find(device), std::string::npos) << line;
    EXPECT_EQ(line.find("push-token"), std::string::npos) << line;
    // The checks above cover all log lines; just the request lines are kept for the count and the
    // order below.
    if (line.find(" POST ") != std::string::npos) requests.push_back(line);
  }
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_NE(requests[0].find("POST /api/v1/userLogin 200 "), std::string::npos) << requests[0];
  EXPECT_NE(requests[3].find("POST /api/v1/user/myProfile 200 "), std::string::npos) << requests[3];
  // The account number is how a line is tied to a player, in place of the token or the device id.
  EXPECT_NE(requests[3].find("account=" + std::to_string(account.id)), std::string::npos) << requests[3];
  EXPECT_NE(requests[3].find("ms"), std::string::npos) << requests[3];
}

// Runs the five tests of AccountFlow once on each database, ten runs in all.
INSTANTIATE_TEST_SUITE_P(Storages, AccountFlow, ::testing::Values(StoreKind::kSqlite, StoreKind::kPostgres),
                         testing::StoreName);

}  // namespace
}  // namespace vekt::backend
