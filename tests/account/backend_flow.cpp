// The game's own REST client against the real backend on 127.0.0.1, through the whole account flow:
// first start, purchases and progress, the next lobby visit, a refused token, signing in again, and a
// social account on another device.
#include "account_rig.h"
#include "backend.h"
#include "platform/social_tokens.h"

namespace vekt::test {
namespace {

// Each test gets its own social token service, backend server and database file, all made in
// SetUp; clients from Client() then talk to that server over HTTP. The member order matters:
// server_ is declared last and so destroyed first, while the log, its mutex and the directory
// holding the database still exist. The server's log callback captures `this` and writes to those
// members.
class BackendFlow : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    network_ = SocialTokenService::Start({}, error);
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests use network_ and
    // server_ without checking them again.
    ASSERT_TRUE(network_) << error;
    backend::BackendOptions o;
    // The backend checks access tokens with the same network that issues them in SocialSignIn, so
    // it can tell which id a token belongs to.
    o.api.social_check = backend::HttpSocialCheck(network_->checkUrl());
    // Port 0 lets the system pick a free port, so clients must take the address from base_url()
    // once the server has started.
    o.port = 0;
    // The database lives in the fixture's directory: rigs within one test share its accounts, and
    // separate tests do not.
    o.db_url = "sqlite:" + (dir_.path() / "accounts.sqlite3").string();
    o.content_dir = MakeWorld()->contentDir().string();
    o.threads = 8;
    // The server may log from its own threads while the test reads, hence the lock. The line is
    // copied into a string because a view need not outlive the call.
    o.log = [this](std::string_view line) {
      std::lock_guard lock(log_mutex_);
      log_.emplace_back(line);
    };
    server_ = backend::BackendServer::Start(std::move(o), error);
    ASSERT_TRUE(server_) << error;
  }

  // `data` plays the part of one device's storage: two rigs opened in turn on the same directory
  // act as two runs on that device. The device id is set here, before the test sends its first
  // request.
  std::unique_ptr<AccountRig> Client(const std::filesystem::path& data, const std::string& device) {
    auto rig = std::make_unique<AccountRig>(RigOptions{.link = server_->base_url(), .dataDir = data});
    PlatformServices::Of(rig->world()).deviceId = device;
    return rig;
  }

  // The rig's social sandbox logged in as `userId`, its token issued by the network's stand-in.
  void SocialSignIn(AccountRig& rig, const std::string& userId) {
    PlatformServices& services = PlatformServices::Of(rig.world());
    // Set before the login below, so that the network is in place when a token is needed.
    services.socialTokens = network_;
    SocialSandboxConfig config;
    config.alreadyInitialized = true;
    config.userId = userId;
    services.social = MakeSocialSandbox(rig.world(), config);
    services.social->LogInWithReadPermissions({"public_profile", "email"}, {});
    // The login takes frames to finish and its callback is left empty, so the state is polled.
    // Once this returns without a failure, the access token can be used.
    ASSERT_TRUE(rig.PumpUntil([&] { return services.social->IsLoggedIn(); }));
  }

  // Searches the lines logged so far for a substring. A false result only means "not logged yet",
  // so call it after the replies in question have arrived.
  bool BackendLogMentions(const std::string& text) {
    std::lock_guard lock(log_mutex_);
    for (const std::string& line : log_)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

  std::shared_ptr<SocialTokenService> network_;
  std::mutex log_mutex_;
  std::vector<std::string> log_;
  TempDir dir_;
  std::unique_ptr<backend::BackendServer> server_;
};

// Two rigs run one after the other on the same device directory. The inner block destroys the
// first before the second starts, so what the second run knows comes from the stored token and the
// backend.
TEST_F(BackendFlow, GuestAccountFromFirstStartToTheNextVisit) {
  TempDir device;
  std::string token;
  {
    auto rig = Client(device.path(), "device-flow-1");
    PlayerInfo& info = *rig->info;
    // First start: login, registration, login again.
    rig->api->UserLogin("", "", "", false);
    // The bonus check serves as the sign that a profile has arrived; the balance and the record
    // are read only after it.
    ASSERT_TRUE(rig->PumpUntil([&] { return rig->bonus->checks == 1; })) << Dump(rig->world().log());
    token = rig->StoredToken();
    ASSERT_FALSE(token.empty());
    EXPECT_EQ(info.PlayerOwnedBasicCurrency, 1000);  // the default profile
    EXPECT_EQ(info.PlayerInformation->payload.social_type, "G");
    EXPECT_EQ(info.PlayerInformation->payload.device_id, "device-flow-1");

    // A purchase, progress, and the reports.
    auto gun = std::make_shared<BoughtGuns>();
    gun->GunId = 7;
    gun->SuscriptionStartDateTime = "03/07/2024 14:05:09";
    info.PlayersGun.push_back(gun);
    // The client takes the price off itself and then sends the new balance: 1000 - 250 = 750,
    // which the second run expects to read back.
    info.PlayerOwnedBasicCurrency -= 250;
    rig->api->SendGunData();
    rig->api->SavePlayerOwnedCurrency();
    // From level 0 with no experience, 400 passes the 150 needed and leaves 250, which is not
    // above the 300 for the next level. The second run therefore finds level 1 with 250.
    info.SetUserExperience(400);
    rig->api->UpdateUserExperience();
    rig->api->UserPurchaseEvent("order-1", "txn-1", "EUR", "4.99", "store", "Purchased");
    rig->api->SeendUserAppRating("5");
    rig->api->UserCurrentStatus("");
    rig->api->UserCurrentStatus("");  // and back on
    // Waits for the replies to all the reports above; a refused one would show up as a sign-out or
    // a changed token.
    ASSERT_TRUE(rig->PumpUntilIdle());
    EXPECT_EQ(rig->lobby->signOuts, 0) << Dump(rig->world().log());
    EXPECT_EQ(rig->StoredToken(), token);
  }
  {
    // The next lobby visit, in a new run: the stored token fetches the profile.
    auto rig = Client(device.path(), "device-flow-1");
    PlayerInfo& info = *rig->info;
    rig->api->GetUserProfile(rig->StoredToken());
    ASSERT_TRUE(rig->PumpUntil([&] { return rig->bonus->checks == 1; })) << Dump(rig->world().log());
    EXPECT_EQ(info.PlayerOwnedBasicCurrency, 750);
    // The default profile's own gun comes first, so the bought one is at index 1.
    ASSERT_EQ(info.PlayersGun.size(), 2u);
    EXPECT_EQ(info.PlayersGun[1]->GunId, 7);
    EXPECT_EQ(info.PlayersGun[1]->SuscriptionStartDateTime, "03/07/2024 14:05:09");
    EXPECT_EQ(info.PlayerLevel, 1);
    EXPECT_EQ(info.PlayerEX, 250);

    // A token the backend does not know signs out; the next login finds the same account.
    rig->api->GetUserProfile("not-a-token");
    ASSERT_TRUE(rig->PumpUntil([&] { return rig->lobby->signOuts == 1; }));
    EXPECT_EQ(rig->StoredToken(), "");
    rig->api->UserLogin("", "", "", false);
    // The count goes on from the profile fetch earlier in this run, so the new login brings it to
    // 2.
    ASSERT_TRUE(rig->PumpUntil([&] { return rig->bonus->checks == 2; })) << Dump(rig->world().log());
    EXPECT_FALSE(rig->StoredToken().empty());
    // A newly registered account would hold 1000 again; 750 shows that the device id led back to
    // the old one.
    EXPECT_EQ(info.PlayerOwnedBasicCurrency, 750);
    EXPECT_FALSE(rig->LogMentions(rig->StoredToken()));
  }
}

TEST_F(BackendFlow, SocialAccountRegistersWithItsNameAndPicture) {
  TempDir device;
  auto rig = Client(device.path(), "device-flow-2");
  // Set by hand, as no FaceBookLogin component runs here to fetch the picture address.
  rig->info->FacebookImage = "https://pictures.example/ana.png";
  // Must come before UserLogin: the backend accepts the id only with an access token that belongs
  // to it.
  SocialSignIn(*rig, "fb-100");
  rig->api->UserLogin("Ana Lima", "ana@example.org", "fb-100", true);
  ASSERT_TRUE(rig->PumpUntil([&] { return rig->bonus->checks == 1; })) << Dump(rig->world().log());
  const UserSignUPPayload& record = rig->info->PlayerInformation->payload;
  EXPECT_EQ(record.name, "Ana Lima");
  EXPECT_EQ(record.email, "ana@example.org");
  EXPECT_EQ(record.facebook_id, "fb-100");
  EXPECT_EQ(record.social_type, "F");
  EXPECT_EQ(record.profile_img, "https://pictures.example/ana.png");
  EXPECT_EQ(rig->lobby->signOuts, 0);
  const std::string token = PlatformServices::Of(rig->world()).social->AccessToken();
  EXPECT_FALSE(rig->LogMentions(token));
  EXPECT_FALSE(BackendLogMentions(token));
}

// Bea's account is registered first with her own token, so the refusals further down cannot come
// from an unknown id.
TEST_F(BackendFlow, ASocialIdWithoutItsOwnTokenGetsNoSignIn) {
  TempDir device;
  {
    auto owner = Client(device.path(), "device-owner");
    SocialSignIn(*owner, "fb-200");
    owner->api->UserLogin("Bea", "bea@example.org", "fb-200", true);
    ASSERT_TRUE(owner->PumpUntil([&] { return owner->bonus->checks == 1; })) << Dump(owner->world().log());
  }
  // Both passes share this directory, so a token stored by the first pass would be seen by the
  // second.
  TempDir other;
  for (const bool loggedIn : {true, false}) {
    SCOPED_TRACE(loggedIn ? "logged in to the network as someone else" : "not logged in to the network");
    auto rig = Client(other.path(), "device-intruder");
    if (loggedIn) SocialSignIn(*rig, "fb-300");
    // Bea's id, sent with the intruder's own token or none: login refused, registration refused.
    rig->api->UserLogin("Bea", "bea@example.org", "fb-200", true);
    // No bonus check will follow a refusal, so there is no success to wait for; the rig is run
    // until no request is left.
    ASSERT_TRUE(rig->PumpUntilIdle());
    EXPECT_EQ(rig->StoredToken(), "");
    EXPECT_EQ(rig->bonus->checks, 0);
    ASSERT_TRUE(rig->info->PlayerInformation);
    EXPECT_EQ(rig->info->PlayerInformation->payload.name, "");
    EXPECT_EQ(rig->info->PlayerInformation->payload.auth_token, "");
  }
  // Each pass leaves its own message: the token of "fb-300" gives the first, the missing token the
  // second.
  EXPECT_TRUE(BackendLogMentions("social login refused: the access token belongs to another id"));
  EXPECT_TRUE(BackendLogMentions("social login refused: no access token"));
}

}  // namespace
}  // namespace vekt::test
