// The REST client against a scripted backend: the sign-in chain, the failure paths, every request's
// form, the reply rules, reply order.
#include <sys/stat.h>

#include <atomic>
#include <future>
#include <set>

#include "account_rig.h"
#include "platform/json.h"

namespace vekt::test {
namespace {

constexpr const char* kPlaceholderEncoded = "Kq8vNw2ZpL%2FmX4tRyD7u%2BEcH5aGs11";

// Builds a reply by pasting the parts in as they are: `payload` must itself be valid JSON, and
// `type` and `message` must hold no quotes or backslashes. Envelope("ERROR", 0) gives
// {"type":"ERROR","code":0,"message":"","dev_message":"","payload":{}}.
std::string Envelope(const std::string& type, int code, const std::string& payload = "{}",
                     const std::string& message = "") {
  return R"({"type":")" + type + R"(","code":)" + std::to_string(code) + R"(,"message":")" + message +
         R"(","dev_message":"","payload":)" + payload + "}";
}

TEST(ApiManager, FirstStartRegistersTheGuestAndSignsIn) {
  AccountRig rig;
  ScriptedBackend& backend = rig.backend();
  // Two replies on one path are served in order: the refusal with code 0 sends the client to
  // "register", and the login repeated after that gets the profile.
  backend.Reply("userLogin", 200, Envelope("ERROR", 0, "{}", "No account for this device"));
  backend.Reply(
      "userLogin", 200,
      Envelope("SUCCESS", 1,
               R"({"auth_token":"tok-123","basicCurrency":700,"ownedGuns":[{"GunId":5,"Permanant":true}],)"
               R"("boughtCharacter":[{"Selected":true,"CharacterId":2,"Permanant":true}]})"));
  backend.Reply("register", 200, R"({"type":"SUCCESS","code":1,"payload":"","message":"","dev_message":""})");

  rig.api->UserLogin("", "", "", false);
  ASSERT_TRUE(rig.PumpUntil([&] { return rig.bonus->checks == 1; })) << Dump(rig.world().log());
  rig.PumpUntilIdle();

  EXPECT_EQ(backend.Paths(), (std::vector<std::string>{"userLogin", "register", "userLogin"}));
  auto requests = backend.Requests();
  // Compared whole, so the order of the fields and the empty ones count too: a guest sends no
  // name, email or access token.
  EXPECT_EQ(requests[1].body,
            std::string("name=&mobile=&profile_img=&email=&device_type=A&device_token=") +
                kPlaceholderEncoded +
                "&user_type=APP_USER&facebook_id=&social_type=G&device_id=device-1&access_token=");
  for (auto& r : requests) EXPECT_FALSE(r.authToken.has_value()) << r.path;
  // The placeholder push token was sent and stays in the profile.
  EXPECT_EQ(FormValue(requests[2].body, "device_token"), ApiManager::kPlaceholderPushToken);
  EXPECT_EQ(rig.info->NTFRegistrationToken, ApiManager::kPlaceholderPushToken);
  // Signed in: the token was stored before the daily-bonus check ran, and the profile is loaded.
  EXPECT_EQ(rig.StoredToken(), "tok-123");
  // Read inside the check itself; the stored token alone, looked at afterwards, would not show
  // which came first.
  EXPECT_EQ(rig.bonus->tokenAtCheck, "tok-123");
  EXPECT_EQ(rig.info->PlayerOwnedBasicCurrency, 700);
  EXPECT_EQ(rig.info->PlayerEquipedCharacterID, 2);
  ASSERT_EQ(rig.info->PlayersGun.size(), 1u);
  EXPECT_EQ(rig.info->PlayersGun[0]->GunId, 5);
  EXPECT_EQ(rig.lobby->signOuts, 0);
  EXPECT_GE(rig.lobby->coinUpdates, 1);
  // The token is a secret: not in the log, and the preferences file is its owner's alone.
  EXPECT_FALSE(rig.LogMentions("tok-123"));
  struct stat st {};
  ASSERT_EQ(::stat((rig.dataDir() / "prefs.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(ApiManager, ServerErrorAtLoginSwitchesTheRunToLocalMode) {
  AccountRig rig;
  UserSignUP local;
  // Only the locally saved record holds 333, and the 500 reply carries no balance, so finding 333
  // below shows that the profile came from the preferences.
  local.payload.basicCurrency = 333;
  rig.prefs().SetString(PlayerInfo::SaveDataKey, ToJsonText(local));
  rig.backend().Reply("userLogin", 500, "{}");

  rig.api->UserLogin("", "", "", false);
  ASSERT_TRUE(rig.PumpUntil([&] { return !rig.app->UseAPI; })) << Dump(rig.world().log());
  rig.PumpUntilIdle();
  EXPECT_FALSE(AppManager::BackendMode());
  EXPECT_EQ(rig.info->PlayerOwnedBasicCurrency, 333);  // the local profile
  // Asks for the key, not its value: local mode neither stores a token nor empties one, as a
  // sign-out would.
  EXPECT_FALSE(rig.prefs().HasKey(":auth_token:"));
  EXPECT_EQ(rig.bonus->checks, 0);
  EXPECT_EQ(rig.lobby->signOuts, 0);
  EXPECT_EQ(rig.backend().Paths().size(), 1u);
}

TEST(ApiManager, UnreachableBackendSignsOut) {
  {
    SCOPED_TRACE("through the lobby");
    // Nothing listens on this port, so the login ends with no HTTP status at all. Unlike the 500
    // above, that signs out and leaves UseAPI on.
    AccountRig rig({.link = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/api/v1/"});
    rig.api->UserLogin("", "", "", false);
    ASSERT_TRUE(rig.PumpUntil([&] { return rig.lobby->signOuts == 1; })) << Dump(rig.world().log());
    EXPECT_TRUE(rig.app->UseAPI);
    EXPECT_EQ(rig.bonus->checks, 0);
  }
  {
    SCOPED_TRACE("with no lobby loaded");
    AccountRig rig({.lobby = false, .link = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/api/v1/"});
    // Both keys start non-empty so that their clearing can be seen; without a lobby to call, the
    // sign-out has to empty them in the preferences itself.
    rig.prefs().SetString(":auth_token:", "old");
    rig.prefs().SetString("vekt.game.rememberme", "Ana");
    rig.api->SavePlayerOwnedCurrency();
    ASSERT_TRUE(rig.PumpUntil([&] { return rig.StoredToken().empty(); })) << Dump(rig.world().log());
    // The "?" default tells a key stored empty from a key that is missing; the sign-out must leave
    // it stored empty.
    EXPECT_EQ(rig.prefs().GetString("vekt.game.rememberme", "?"), "");
  }
}

// The social network's side of a login: a token that shows the encoding and the id it was issued for.
struct FixedSocialTokens final : SocialTokenIssuer {
  // The space and the slash need escaping: for user 100000000000001 the token is "net
  // tok/100000000000001" and goes into a body as "net%20tok%2F100000000000001".
  std::string Issue(const std::string& userId) override { return "net tok/" + userId; }
};
const std::string kSocialTokenEncoded = "net%20tok%2F100000000000001";  // the sandbox's default user

// Logs the rig's social sandbox in, with its tokens from FixedSocialTokens.
void SocialSignIn(AccountRig& r) {
  PlatformServices& services = PlatformServices::Of(r.world());
  // The issuer is in place before the sandbox is made and logged in, so the login's token comes
  // from it. The login completes while frames are stepped, hence the pump below.
  services.socialTokens = std::make_shared<FixedSocialTokens>();
  SocialSandboxConfig config;
  config.alreadyInitialized = true;
  services.social = MakeSocialSandbox(r.world(), config);
  services.social->LogInWithReadPermissions({"public_profile", "email"}, {});
  ASSERT_TRUE(r.PumpUntil([&] { return services.social->IsLoggedIn(); }));
}

TEST(ApiManager, EveryRequestSendsItsFieldsInOrderEncoded) {
  struct Case {
    const char* name;
    std::function<void(AccountRig&)> call;
    std::string path;
    std::string body;
    // nullopt: the header must be missing. An empty string: it must be sent with an empty value.
    std::optional<std::string> auth;
  };
  // The slash and the plus show that the header carries the token as stored, with none of the
  // escaping the body fields get.
  const std::string stored = "stored/tok+en";
  // Stops right after "facebook_id=", where the logins part: the guest leaves it empty although
  // "fb 7" was passed in, the social login adds "fb%207".
  const std::string loginFields =
      std::string("device_type=A&device_token=") + kPlaceholderEncoded + "&user_type=APP_USER&facebook_id=";
  const std::vector<Case> cases = {
      {"guest login", [](AccountRig& r) { r.api->UserLogin("Ana", "ana@x.org", "fb 7", false); }, "userLogin",
       loginFields + "&social_type=G&device_id=device-1&current_login=" + kRigLoginTime + "&access_token=",
       std::nullopt},
      {"social login",
       [](AccountRig& r) {
         SocialSignIn(r);
         r.api->UserLogin("Ana", "ana@x.org", "fb 7", true);
       },
       "userLogin",
       loginFields + "fb%207&social_type=F&device_id=device-1&current_login=" + kRigLoginTime +
           "&access_token=" + kSocialTokenEncoded,
       std::nullopt},
      {"profile fetch", [](AccountRig& r) { r.api->GetUserProfile("given token"); }, "user/myProfile",
       std::string("current_login=") + kRigLoginTime, "given token"},
      {"profile fetch, empty token", [](AccountRig& r) { r.api->GetUserProfile(""); }, "user/myProfile",
       std::string("current_login=") + kRigLoginTime, ""},
      {"currency update", [](AccountRig& r) { r.api->SavePlayerOwnedCurrency(); }, "user/updateCurrency",
       "basicCurrency=120&premiumCurrency=-5", stored},
      {"experience update", [](AccountRig& r) { r.api->UpdateUserExperience(); }, "user/updatePlayerLevel",
       "playerEXPLevel=45&playerLevel=3", stored},
      {"payment report",
       [](AccountRig& r) {
         // The arguments come in another order than the fields: the amount is sent before the
         // currency. Escaping is per byte, so the euro sign becomes %E2%82%AC, and the & and =
         // inside "t&x=1" become %26 and %3D, which keeps them from splitting the field.
         r.api->UserPurchaseEvent("b 1", "t&x=1", "EUR", "€4,99", "Google Play", "Purchased");
       },
       "user/addPayment",
       "booking_id=b%201&txn_id=t%26x%3D1&payment_gross=%E2%82%AC4%2C99&currency_code=EUR&"
       "mode_of_payment=Google%20Play&payment_status=Purchased",
       stored},
      {"rating report", [](AccountRig& r) { r.api->SeendUserAppRating("4"); }, "giveFeedback",
       "rate=4&feedback=", stored},
      {"account toggle", [](AccountRig& r) { r.api->UserCurrentStatus("5"); }, "user/onOffAccount", "",
       stored},
  };
  // Signed in, and with nothing stored: an authorised request then carries the header empty.
  for (bool signedIn : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (signedIn ? ", token stored" : ", nothing stored"));
      AccountRig rig;
      // Code 7 instead of 1 keeps a login reply from setting off further requests, so exactly one
      // request is expected per case.
      rig.backend().Reply(c.path, 200, Envelope("SUCCESS", 7));
      if (signedIn) rig.prefs().SetString(":auth_token:", stored);
      // Four different numbers, so that a body built from the wrong field cannot match; -5 also
      // shows the sign being sent.
      rig.info->PlayerOwnedBasicCurrency = 120;
      rig.info->PlayerOwnedPremiumCurrency = -5;
      rig.info->PlayerLevel = 3;
      rig.info->PlayerEX = 45;
      c.call(rig);
      rig.PumpUntilIdle();
      auto requests = rig.backend().Requests();
      ASSERT_EQ(requests.size(), 1u);
      EXPECT_EQ(requests[0].path, c.path);
      EXPECT_EQ(requests[0].body, c.body);
      std::optional<std::string> auth = c.auth;
      // Only cases that expect the stored token change to an empty header in the second pass:
      // nullopt compares unequal to `stored`, and so do the tokens passed in by the call.
      if (auth == stored && !signedIn) auth = "";
      EXPECT_EQ(requests[0].authToken, auth);
      EXPECT_EQ(requests[0].contentType, "application/x-www-form-urlencoded");
    }
  }

  SCOPED_TRACE("social registration");
  AccountRig rig;
  rig.backend().Reply("userLogin", 200, Envelope("ERROR", 0));
  rig.backend().Reply("register", 200, R"({"type":"ERROR","code":4})");  // ends the chain
  rig.info->FacebookImage = "https://pic.example/a b.png";
  SocialSignIn(rig);
  rig.api->UserLogin("Ana Lima", "ana@x.org", "fb 7", true);
  // The backend records a request before it answers, so two requests seen does not mean the second
  // reply was handled; the idle wait does that, and the count is checked again below.
  ASSERT_TRUE(rig.PumpUntil([&] { return rig.backend().Requests().size() == 2; }));
  rig.PumpUntilIdle();
  EXPECT_EQ(rig.backend().Requests()[1].body,
            std::string(
                "name=Ana%20Lima&mobile=&profile_img=https%3A%2F%2Fpic.example%2Fa%20b.png&email=ana%40x.org&"
                "device_type=A&device_token=") +
                kPlaceholderEncoded +
                "&user_type=APP_USER&facebook_id=fb%207&social_type=F&device_id=device-1&access_token=" +
                kSocialTokenEncoded);
  EXPECT_EQ(rig.backend().Requests().size(), 2u);
  // The network's token is a secret like the auth token.
  EXPECT_FALSE(rig.LogMentions("net tok"));
}

TEST(ApiManager, OwnedGunUploadIsOneFieldHoldingTheOwnedGunsInOrder) {
  AccountRig rig;
  rig.backend().Reply("user/addGun", 200, Envelope("SUCCESS", 1, R"({"id":77})"));
  rig.backend().Reply("user/addCharacter", 200, Envelope("SUCCESS", 1, R"({"id":78})"));
  rig.prefs().SetString(":auth_token:", "tok");
  for (int id : {3, 7, 1}) {
    auto gun = std::make_shared<BoughtGuns>();
    gun->GunId = id;
    rig.info->PlayersGun.push_back(gun);
  }
  rig.info->PlayersGun[1]->SuscriptionStartDateTime = "03/01/2024 10:00:00";
  rig.info->PlayersGun[2]->Attachments = BoughtAttachments{};

  rig.api->SendGunData();
  rig.PumpUntilIdle();
  auto requests = rig.backend().Requests();
  ASSERT_EQ(requests.size(), 1u);
  // rfind with position 0 can match only at the start, so this is a prefix test. With no '&' in
  // the body either, the whole of it is one field.
  EXPECT_EQ(requests[0].body.rfind("ownedGuns=", 0), 0u);
  EXPECT_EQ(requests[0].body.find('&'), std::string::npos);
  std::optional<std::string> value = FormValue(requests[0].body, "ownedGuns");
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, ToJsonArrayText(rig.info->PlayersGun));
  // Parsed apart from the client's own writer, which produced the expected text above, so count
  // and order are checked on the JSON itself.
  Json guns = Json::parse(*value);
  ASSERT_EQ(guns.size(), 3u);
  EXPECT_EQ(guns[0]["GunId"], 3);
  EXPECT_EQ(guns[1]["GunId"], 7);
  EXPECT_EQ(guns[2]["GunId"], 1);
  // The replace rule: the reply becomes the record; the live lists stay.
  ASSERT_TRUE(rig.info->PlayerInformation);
  EXPECT_EQ(rig.info->PlayerInformation->payload.id, 77);
  EXPECT_EQ(rig.info->PlayersGun.size(), 3u);

  rig.info->PlayerCharcters = {std::make_shared<PurchasedCharacter>()};
  rig.api->SendCharacterData();
  rig.PumpUntilIdle();
  EXPECT_EQ(FormValue(rig.backend().Requests()[1].body, "boughtCharacter"),
            "[" + ToJsonText(PurchasedCharacter{}) + "]");
}

TEST(ApiManager, ReplyRulesSignOutOnRefusalsAndFailures) {
  struct Case {
    const char* name;
    std::function<void(AccountRig&)> call;
    std::string path;
    int status;
    std::string body;
    bool signOut;
    int recordId;  // the record's id afterwards (-1: no record)
  };
  // Arrives with HTTP 200, so the refusal shows only in the envelope. Its id 9 tells whether the
  // record was replaced.
  const std::string refused = Envelope("ERROR", 3, R"({"id":9})", "Invalid auth token.");
  // The rows differ in two ways. Sign-out follows a refusal in the envelope and an HTTP error
  // status, but not a 200 body that is no envelope. The record is replaced by upload and rating
  // replies, refused ones included, while currency replies leave it absent even when accepted;
  // "<html>" and failed requests leave it alone too.
  const std::vector<Case> cases = {
      {"upload refused", [](AccountRig& r) { r.api->SendGunData(); }, "user/addGun", 200, refused, true, 9},
      {"upload accepted", [](AccountRig& r) { r.api->SendGunData(); }, "user/addGun", 200,
       Envelope("SUCCESS", 1, R"({"id":4})"), false, 4},
      {"upload answered with no envelope", [](AccountRig& r) { r.api->SendGunData(); }, "user/addGun", 200,
       "<html>", false, -1},
      {"upload failed", [](AccountRig& r) { r.api->SendCharacterData(); }, "user/addCharacter", 503, "{}",
       true, -1},
      {"currency refused", [](AccountRig& r) { r.api->SavePlayerOwnedCurrency(); }, "user/updateCurrency",
       200, refused, true, -1},
      {"currency accepted", [](AccountRig& r) { r.api->SavePlayerOwnedCurrency(); }, "user/updateCurrency",
       200, Envelope("SUCCESS", 1, R"({"id":4})"), false, -1},
      {"payment failed", [](AccountRig& r) { r.api->UserPurchaseEvent("b", "t", "USD", "1", "m", "s"); },
       "user/addPayment", 404, "{}", true, -1},
      {"rating refused", [](AccountRig& r) { r.api->SeendUserAppRating("5"); }, "giveFeedback", 200, refused,
       true, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AccountRig rig;
    rig.prefs().SetString(":auth_token:", "tok");
    rig.backend().Reply(c.path, c.status, c.body);
    c.call(rig);
    rig.PumpUntilIdle();
    EXPECT_EQ(rig.lobby->signOuts, c.signOut ? 1 : 0);
    EXPECT_EQ(rig.info->PlayerInformation ? rig.info->PlayerInformation->payload.id : -1, c.recordId);
  }
}

TEST(ApiManager, ProfileFetchRefusedForItsTokenSignsOutAndStillLoads) {
  AccountRig rig;
  // Type and code say success while the message names a bad token: the message alone causes the
  // sign-out, and the type and code still let the profile load and the bonus check run.
  rig.backend().Reply("user/myProfile", 200,
                      Envelope("SUCCESS", 1, R"({"basicCurrency":55})", "Invalid auth token."));
  rig.api->GetUserProfile("tok");
  rig.PumpUntilIdle();
  EXPECT_EQ(rig.lobby->signOuts, 1);
  EXPECT_EQ(rig.info->PlayerOwnedBasicCurrency, 55);
  EXPECT_EQ(rig.bonus->checks, 1);

  // Any other type or code: the record is replaced but nothing is loaded.
  rig.backend().Reply("user/myProfile", 200, Envelope("ERROR", 1, R"({"basicCurrency":66})"));
  // The first reply has been used once, so this fetch gets the entry just added.
  rig.api->GetUserProfile("tok");
  rig.PumpUntilIdle();
  // The two balances part here: the live one stays 55 and the record takes 66.
  EXPECT_EQ(rig.info->PlayerOwnedBasicCurrency, 55);
  EXPECT_EQ(rig.info->PlayerInformation->payload.basicCurrency, 66);
  EXPECT_EQ(rig.bonus->checks, 1);
}

TEST(ApiManager, CurrencyUpdateCarriesTheBalancesOfTheMomentItIsCalled) {
  AccountRig rig;
  rig.prefs().SetString(":auth_token:", "tok");
  rig.backend().Reply("user/updateCurrency", 200, Envelope("SUCCESS", 1));
  // A record has to exist for the balance to be written into it; in the reply-rules cases, which
  // start with none, a currency update leaves none.
  rig.info->PlayerInformation = UserSignUP{};
  rig.info->PlayerOwnedBasicCurrency = 100;
  rig.api->SavePlayerOwnedCurrency();
  rig.info->PlayerOwnedBasicCurrency = 40;  // a purchase right after
  rig.api->SavePlayerOwnedCurrency();
  rig.PumpUntilIdle();
  auto requests = rig.backend().Requests();
  ASSERT_EQ(requests.size(), 2u);
  // A multiset, because the two requests may reach the backend in either order.
  std::multiset<std::string> bodies{requests[0].body, requests[1].body};
  EXPECT_EQ(bodies, (std::multiset<std::string>{"basicCurrency=100&premiumCurrency=0",
                                                "basicCurrency=40&premiumCurrency=0"}));
  // The reply's payload is empty, so the 40 comes from the balance at the last call.
  EXPECT_EQ(rig.info->PlayerInformation->payload.basicCurrency, 40);
}

TEST(ApiManager, RepliesAreHandledInTheOrderTheyArrive) {
  AccountRig rig;
  rig.prefs().SetString(":auth_token:", "tok");
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> held{false};
  // The gun upload's reply is held back until the character upload's has been handled.
  rig.backend().Reply("user/addGun", 200, Envelope("SUCCESS", 1, R"({"id":1})"), [&] {
    held = true;
    released.wait_for(std::chrono::seconds(10));  // a failed test must not hold the server
  });
  rig.backend().Reply("user/addCharacter", 200, Envelope("SUCCESS", 1, R"({"id":2})"));

  rig.api->SendGunData();
  // The gun upload is known to be waiting at the backend before the character upload is sent.
  ASSERT_TRUE(rig.PumpUntil([&] { return held.load(); }));
  rig.api->SendCharacterData();
  // Kept in a variable, so that the gate is opened before a failing ASSERT can leave the test.
  bool second = rig.PumpUntil([&] { return rig.info->PlayerInformation.has_value(); });
  release.set_value();
  ASSERT_TRUE(second);
  EXPECT_EQ(rig.info->PlayerInformation->payload.id, 2);
  rig.PumpUntilIdle();
  EXPECT_EQ(rig.info->PlayerInformation->payload.id, 1);  // the reply that arrived last
}

}  // namespace
}  // namespace vekt::test
