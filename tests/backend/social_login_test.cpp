// Social logins and registrations carry the network's access token, and the backend checks it with
// the network (its stand-in on loopback) before it answers: a bare or borrowed social id gets nothing.
#include <gtest/gtest.h>
#include <httplib.h>

#include <sys/wait.h>

#include <csignal>
#include <optional>

#include "backend_test_support.h"
#include "platform/social_tokens.h"

namespace vekt::backend {
namespace {

using testing::Client;
using testing::Fields;
using testing::HttpReply;
using testing::SocialLogin;
using testing::SocialRegistration;
using testing::StoreKind;
using testing::TestServer;

// One text for every kind of refusal, so the reply does not tell the client which check failed.
// The cause goes to the log, where the tests look for it.
constexpr std::string_view kRefused = "The social login could not be verified.";

// The network's stand-in on its own clock, and a backend that checks tokens with it (or, with `api`
// given, as that says).
class SocialLogins : public ::testing::Test {
 protected:
  // Without an argument the backend is wired to network_, so SetUp must have run. Options passed
  // in are used untouched, which is how a test gets a backend without a check. A second call
  // replaces the server; the new one is built before the old one is destroyed.
  void StartServer(std::optional<ApiOptions> api = std::nullopt) {
    if (!api) {
      api = TestServer::NoLimits();
      api->social_check = HttpSocialCheck(network_->checkUrl());
    }
    server_ = std::make_unique<TestServer>(StoreKind::kSqlite, *api);
  }
  // Starts only the network. Each test starts its own backend, since the options differ. A fatal
  // failure here keeps the test body from running.
  void SetUp() override {
    std::string error;
    SocialTokenServiceOptions o;
    o.lifetime = std::chrono::seconds(600);
    // The lifetime of tokens follows now_, so a test lets them expire by adding seconds instead of
    // sleeping.
    o.now = [this] { return now_.load(); };
    network_ = SocialTokenService::Start(std::move(o), error);
    ASSERT_TRUE(network_) << error;
  }

  // A refusal is HTTP 200 with code 0. The whole body is searched for auth_token, so a session
  // handed out under any key would be noticed.
  static void ExpectRefused(const HttpReply& reply) {
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.json.value("type", ""), "ERROR") << reply.body;
    EXPECT_EQ(reply.json.value("code", -1), 0) << reply.body;
    EXPECT_EQ(reply.json.value("message", ""), kRefused) << reply.body;
    EXPECT_EQ(reply.body.find("auth_token"), std::string::npos) << reply.body;
  }
  static void ExpectSignedIn(const HttpReply& reply) {
    EXPECT_EQ(reply.json.value("type", ""), "SUCCESS") << reply.body;
    // Must be fatal: the const operator[] below requires the key to exist.
    ASSERT_TRUE(reply.json.contains("payload")) << reply.body;
    EXPECT_FALSE(reply.json["payload"].value("auth_token", "").empty()) << reply.body;
  }

  // Declared before network_, so it is destroyed after it: the service's clock reads this member.
  // It is atomic because the test moves it while the service may be reading.
  std::atomic<std::int64_t> now_{1'800'000'000};
  std::shared_ptr<SocialTokenService> network_;
  std::unique_ptr<TestServer> server_;
};

TEST_F(SocialLogins, OnlyTheTokenOfTheSameIdSignsInAndNoTokenIsLogged) {
  StartServer();
  Client client = server_->client();
  // Tokens issued now, and one that the clock then outlives.
  const std::string expired = network_->Issue("fb-ana");
  // One second past the 600 s lifetime. The tokens issued from here on count from the new time and
  // stay alive throughout the test.
  now_ += 601;
  const std::string ana = network_->Issue("fb-ana");
  const std::string bob = network_->Issue("fb-bob");
  const std::string carl = network_->Issue("fb-carl");

  // Honest: Ana registers on her phone and signs in on a tablet with her own token.
  const HttpReply created = client.Post("register", SocialRegistration("phone-ana", "fb-ana", ana));
  EXPECT_EQ(created.json.value("code", -1), 1) << created.body;
  ExpectSignedIn(client.Post("userLogin", SocialLogin("tablet-ana", "fb-ana", ana)));

  struct Case {
    const char* what;
    const char* path;
    std::string id;
    std::optional<std::string> token;
    const char* logged;  // what the request's log line gives as the cause
  };
  // Ids are borrowed in both directions: an existing account's id with someone else's token, and a
  // new id with the token of an existing player. An expired token and one that was never issued
  // share a cause, since the network answers both with 401.
  const Case cases[] = {
      {"Ana's id with Bob's token", "userLogin", "fb-ana", bob, "belongs to another id"},
      {"a registration under Carl's id with Ana's token", "register", "fb-carl", ana,
       "belongs to another id"},
      {"an expired token", "userLogin", "fb-ana", expired, "answered HTTP 401"},
      {"no token", "userLogin", "fb-ana", std::nullopt, "no access token"},
      {"an empty token", "register", "fb-ana", "", "no access token"},
      {"a token the network never issued", "userLogin", "fb-ana", "st." + std::string(64, '0'),
       "answered HTTP 401"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The path is a C string, so it is compared through string_view; a plain == would compare
    // pointers. No accepted request uses phone-x, so the device alone has no account to offer.
    const Fields form = std::string_view(c.path) == "register" ? SocialRegistration("phone-x", c.id, c.token)
                                                               : SocialLogin("phone-x", c.id, c.token);
    ExpectRefused(client.Post(c.path, form));
  }
  // The refused registration made no account: Carl's own token finds none.
  const HttpReply none = client.Post("userLogin", SocialLogin("phone-carl", "fb-carl", carl));
  // Carl's token passes the check and the request gets as far as the account lookup, which is why
  // this message differs from the general refusal.
  EXPECT_EQ(none.json.value("message", ""), "No account for this identity.") << none.body;

  // The 3 are Ana's registration, her login and Carl's login; with the six cases that makes 9.
  // Another request added above must be counted here too.
  const std::size_t requests = 3 + std::size(cases);
  // Wait before reading the log: a request's line may appear after its reply has reached the
  // client.
  ASSERT_TRUE(server_->AwaitRequestLines(requests));
  std::size_t refusals = 0;
  for (const std::string& line : server_->LogLines()) {
    // Covers the accepted requests as well as the refused ones, so a token must not be logged on
    // success either.
    for (const std::string& token : {expired, ana, bob, carl})
      EXPECT_EQ(line.find(token), std::string::npos) << line;
    if (line.find("error=\"social login refused: ") != std::string::npos) ++refusals;
  }
  // Exactly one refusal line per case, so neither Ana's requests nor Carl's failed lookup may be
  // logged as a refused social login.
  EXPECT_EQ(refusals, std::size(cases));
  // Cases share their causes in pairs, so this shows that each cause is logged at least once; the
  // count above covers the number of lines.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool seen = false;
    for (const std::string& line : server_->LogLines())
      seen = seen || line.find(c.logged) != std::string::npos;
    EXPECT_TRUE(seen);
  }
}

TEST_F(SocialLogins, WithoutAWorkingCheckSocialLoginsAreRefusedAndGuestsStillSignIn) {
  // The order matters: both rounds use the same network, and the second one stops it.
  for (const bool stopped : {false, true}) {
    SCOPED_TRACE(stopped ? "the check is down" : "no check configured");
    std::optional<ApiOptions> api;
    // Options without a social_check. In the other round api stays empty, so StartServer sets up
    // the check that is then taken down.
    if (!stopped) api = TestServer::NoLimits();
    StartServer(api);
    // Issued while the network still runs, so the token itself is good in both rounds and only the
    // state of the check can cause the refusal.
    const std::string token = network_->Issue("fb-dan");
    if (stopped) network_->Stop();
    Client client = server_->client();
    ExpectRefused(client.Post("register", SocialRegistration("phone-dan", "fb-dan", token)));
    ExpectRefused(client.Post("userLogin", SocialLogin("phone-dan", "fb-dan", token)));
    testing::SignUpGuest(client, stopped ? "guest-1" : "guest-2");
    ASSERT_TRUE(server_->AwaitRequestLines(5));
    // The client gets the same answer either way; the log is what tells an unconfigured check from
    // an unreachable one.
    const char* cause = stopped ? "could not be reached" : "no token check is configured";
    bool logged = false;
    for (const std::string& line : server_->LogLines())
      logged = logged || line.find(cause) != std::string::npos;
    EXPECT_TRUE(logged);
  }
}

TEST_F(SocialLogins, TurnedOffTheBareIdSignsInAsBefore) {
  ApiOptions api = TestServer::NoLimits();
  // Passing options keeps StartServer from adding a check, so this flag alone decides that a bare
  // id is accepted.
  api.social_unchecked = true;
  StartServer(api);
  Client client = server_->client();
  EXPECT_EQ(
      client.Post("register", SocialRegistration("phone-eve", "fb-eve", std::nullopt)).json.value("code", -1),
      1);
  // A different device than the one registered, so the account is found by its social id.
  ExpectSignedIn(client.Post("userLogin", SocialLogin("tablet-eve", "fb-eve", std::nullopt)));
}

// The network's check itself: a token only in the body, once; the id it was issued for; refused
// after its lifetime.
TEST_F(SocialLogins, TheNetworksCheckAnswersOnlyForALiveTokenInTheBody) {
  const std::string token = network_->Issue("fb-fay");
  // Talks to the network directly instead of through HttpSocialCheck, because the cases vary where
  // and how often the token is sent.
  httplib::Client http("127.0.0.1", network_->port());
  http.set_connection_timeout(5);
  http.set_read_timeout(5);
  struct Case {
    const char* what;
    std::string target;
    std::string body;
    int status;
  };
  // The URL case leaves the body empty, so the query is the only place the token could be taken
  // from. The shortened token lacks just its last character, so a match on a prefix would be
  // caught.
  const Case cases[] = {
      {"in the body", SocialTokenService::kCheckPath, "access_token=" + token, 200},
      {"in the URL", std::string(SocialTokenService::kCheckPath) + "?access_token=" + token, "", 401},
      {"twice", SocialTokenService::kCheckPath, "access_token=" + token + "&access_token=" + token, 401},
      {"cut short", SocialTokenService::kCheckPath, "access_token=" + token.substr(0, token.size() - 1), 401},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto reply = http.Post(c.target.c_str(), c.body, "application/x-www-form-urlencoded");
    // The result is empty when the connection fails, and it is dereferenced below.
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status) << reply->body;
    if (c.status == 200) {
      EXPECT_EQ(ParseSocialCheckReply(reply->body), "fb-fay");
    }
  }
  const SocialCheck check = HttpSocialCheck(network_->checkUrl());
  EXPECT_EQ(check(token).id, "fb-fay");
  // Exactly the lifetime, not a second more: a token is good for less than 600 s, so at 600 it is
  // already refused. The call before this line shows that the same token was accepted until then.
  now_ += 600;
  const SocialProof late = check(token);
  EXPECT_FALSE(late.verified);
  // The reason must not repeat the token it refuses.
  EXPECT_EQ(late.why.find(token), std::string::npos);
}

// The program's --social-verify: a URL checks social logins with it; "off" trusts bare ids and says so
// at start; left out, social logins are refused; anything else is a usage error.
TEST_F(SocialLogins, TheProgramsSocialVerifyOption) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* said;
    int bareIdCode;  // the registration's reply code for a bare social id; -1: the program does not start
  };
  // Code 0 is the refusal and 1 a new account, so the bare id gets in only with "off". The URL is
  // matched up to the port, which differs from run to run.
  const Case cases[] = {
      {"a URL",
       {"--social-verify", network_->checkUrl()},
       "social logins are checked with http://127.0.0.1:",
       0},
      {"off", {"--social-verify", "off"}, "SOCIAL LOGINS ARE NOT VERIFIED", 1},
      {"left out", {}, "social logins and registrations are refused", 0},
      {"not a URL",
       {"--social-verify", "ftp://127.0.0.1/check"},
       "--social-verify wants an http or https URL",
       -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Declared before the server, so the directory outlives the process that keeps its database
    // there.
    testing::TempDir dir;
    testing::ServerProcess server("sqlite:" + dir.path() + "/social.sqlite3", c.args);
    const int port = server.AwaitPort();
    if (c.bareIdCode < 0) {
      // Port 0 means the program never began to listen. Signal is then called for the exit status,
      // which must be 2, the code for a usage error, and not a death by SIGTERM.
      EXPECT_EQ(port, 0);
      const int status = server.Signal(SIGTERM);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
      EXPECT_NE(server.Output().find(c.said), std::string::npos) << server.Output();
      continue;
    }
    ASSERT_GT(port, 0) << server.Output();
    EXPECT_NE(server.Output().find(c.said), std::string::npos) << server.Output();
    Client client(port);
    const HttpReply bare = client.Post("register", SocialRegistration("phone-gus", "fb-gus", std::nullopt));
    EXPECT_EQ(bare.json.value("code", -1), c.bareIdCode) << bare.body;
    if (std::string_view(c.what) == "a URL") {
      // Same device and id as the refused request, now with a token: the registration succeeds, so
      // the missing token was the only obstacle and the refusal left nothing behind.
      const std::string token = network_->Issue("fb-gus");
      EXPECT_EQ(
          client.Post("register", SocialRegistration("phone-gus", "fb-gus", token)).json.value("code", -1),
          1);
      EXPECT_EQ(server.Output().find(token), std::string::npos);
    }
    server.Signal(SIGTERM);
  }
}

}  // namespace
}  // namespace vekt::backend
