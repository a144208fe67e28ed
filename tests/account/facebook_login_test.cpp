// Social login over the sandbox: cancel, replies in any order, replies without a usable value.
#include <fstream>

#include "account_rig.h"
#include "game/account/facebook_login.h"

namespace vekt::test {
namespace {

// An AccountRig with a social sandbox built from `config` and a FaceBookLogin component on top.
// `login` points into the world that `rig` owns, so it is valid only as long as the SocialRig
// lives.
struct SocialRig {
  explicit SocialRig(SocialSandboxConfig config) : rig({.useApi = true}) {
    // Installed before the component is added, so that its initialisation already goes to this
    // sandbox.
    PlatformServices::Of(rig.world()).social = MakeSocialSandbox(rig.world(), std::move(config));
    login = &rig.world().CreateObject("FaceBook").AddComponent<FaceBookLogin>();
    Step(rig.world(), 2);  // initialised
  }
  AccountRig rig;
  FaceBookLogin* login = nullptr;
  Log& log() { return rig.world().log(); }
};

// The profile fields are filled beforehand, so the test can tell "left alone" from "cleared": a
// cancelled login must not touch them.
TEST(FaceBookLogin, CancelledLoginOnlyLogs) {
  SocialSandboxConfig config;
  config.cancelLogin = true;
  config.loginFrames = 3;
  SocialRig s(config);
  PlayerInfo& info = *s.rig.info;
  info.FacebookID = "before";
  info.EmailID = "before@x";
  // The component makes itself reachable through instance() when it is created.
  EXPECT_EQ(FaceBookLogin::instance(), s.login);

  s.login->Login();
  // The login screen covers the game: paused until it closes.
  EXPECT_EQ(s.rig.world().time().timeScale, 0.0f);
  // Frames go on while the time scale is 0, otherwise the login could not end. Five frames cover
  // the three the sandbox takes.
  Step(s.rig.world(), 5);
  EXPECT_EQ(s.rig.world().time().timeScale, 1.0f);
  EXPECT_TRUE(s.log().Has("User cancelled login"));
  EXPECT_EQ(info.FacebookID, "before");
  EXPECT_EQ(info.EmailID, "before@x");
  EXPECT_TRUE(s.rig.lobby->namesEntered.empty());
  EXPECT_TRUE(s.login->ProfileUserId.empty());
}

TEST(FaceBookLogin, NameArrivingBeforeTheEmailReachesTheLobbyFirst) {
  SocialSandboxConfig config;
  // Puts the e-mail last, so that there is a moment when the name is known and the address is not.
  config.replyOrder = {"me?fields=name", "me/picture?type=square&height=128&width=128", "me?fields=email"};
  SocialRig s(config);
  PlayerInfo& info = *s.rig.info;
  s.login->Login();
  // Stops as soon as the lobby has the name, so the checks below see the state before the e-mail
  // reply.
  ASSERT_TRUE(s.rig.PumpUntil([&] { return !s.rig.lobby->namesEntered.empty(); }));
  EXPECT_EQ(s.rig.lobby->namesEntered, (std::vector<std::string>{"Sandbox Player"}));
  EXPECT_EQ(s.rig.lobby->emailWhenNamed, "");  // a registration now would send an empty e-mail
  EXPECT_EQ(s.rig.lobby->mainWindowShown, 1);
  EXPECT_TRUE(s.log().Has("fbName: Sandbox Player"));
  // The user id comes with the login itself and does not wait for the e-mail.
  EXPECT_EQ(info.FacebookID, config.userId);
  EXPECT_EQ(s.login->ProfileUserId, config.userId);

  ASSERT_TRUE(s.rig.PumpUntil([&] { return !info.EmailID.empty() && !info.FacebookImage.empty(); }));
  EXPECT_EQ(info.EmailID, config.email);
  EXPECT_EQ(s.login->ProfileEmail, config.email);
  EXPECT_EQ(info.FacebookImage, config.pictureUrl);
  EXPECT_EQ(s.login->ProfileName, "Sandbox Player");
  EXPECT_EQ(s.login->ProfilePicture.texture, config.pictureUrl);
  EXPECT_EQ(s.login->ProfilePicture.width, 128);
}

TEST(FaceBookLogin, RepliesWithoutAUsableValue) {
  // In turn: an address that is a number, no address, `data` that is not an object, and text that
  // is not JSON. All four must end in an empty picture address.
  for (const char* reply : {R"({"data":{"url":5}})", R"({"data":{}})", R"({"data":"x"})", "not json"}) {
    SCOPED_TRACE(reply);
    SocialSandboxConfig config;
    // This query asks for the picture's address as JSON; the one with height and width in the test
    // above is a separate query for the image.
    config.queryReplies["/me/picture?redirect=false"] = reply;
    config.queryErrors["me?fields=email"] = "An active access token must be used";
    SocialRig s(config);
    PlayerInfo& info = *s.rig.info;
    // Unlike a cancelled login, an unusable reply replaces the old address with an empty one.
    info.FacebookImage = "old";
    s.login->Login();
    Step(s.rig.world(), 10);
    EXPECT_EQ(info.FacebookImage, "");
    EXPECT_TRUE(s.log().Has("An active access token must be used"));
    EXPECT_EQ(info.EmailID, "");
    EXPECT_EQ(s.rig.lobby->namesEntered.size(), 1u);  // the other queries were unaffected
  }
}

// Initialisation runs during the frames stepped in SocialRig's constructor, so the message is
// already there when the test body looks.
TEST(FaceBookLogin, FailedInitialisationIsLogged) {
  SocialSandboxConfig config;
  config.initFails = true;
  SocialRig s(config);
  EXPECT_TRUE(s.log().Has("Failed to Initialize the Facebook SDK"));
}

TEST(FaceBookLogin, SandboxReadsItsSettingsFromAFile) {
  TempDir dir;
  std::ofstream(dir.path() / "social.json")
      << R"({"name": "Filed Name", "cancelLogin": true, "replyOrder": ["me?fields=email"],)"
         R"( "queryErrors": {"me?fields=name": "nope"}})";
  std::ofstream(dir.path() / "bad.json") << R"({"name": 5})";
  SocialSandboxConfig config;
  std::string error;
  ASSERT_TRUE(LoadSocialSandboxConfig(dir.path() / "social.json", config, error)) << error;
  EXPECT_EQ(config.name, "Filed Name");
  EXPECT_TRUE(config.cancelLogin);
  EXPECT_EQ(config.replyOrder, (std::vector<std::string>{"me?fields=email"}));
  EXPECT_EQ(config.queryErrors.at("me?fields=name"), "nope");
  // A setting that the file does not name keeps its default.
  EXPECT_EQ(config.userId, SocialSandboxConfig{}.userId);
  // A value of the wrong type fails the whole load, and the error names both the file and the key
  // so that the setting can be found.
  EXPECT_FALSE(LoadSocialSandboxConfig(dir.path() / "bad.json", config, error));
  EXPECT_NE(error.find("bad.json"), std::string::npos);
  EXPECT_NE(error.find("name"), std::string::npos);
}

}  // namespace
}  // namespace vekt::test
