/*
 * Tests the lobby from its first sign-in to the loading of a map, in a simulated World with an
 * in-process relay for the network. LobbyRig builds that World around a small hand-made lobby
 * scene, and its Step drives web replies, the lobby, an optional second client and the relay from
 * one simulated clock. A sign-in test scripts the backend's replies, or starts a real backend, and
 * then checks the requests, prefs, windows and log. The matchmaking tests start from InLobby, a
 * rig already past sign-in, and read the properties of the room that results. The last two tests
 * load the lobby scene from content and press its own buttons.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "account/account_rig.h"
#include "backend.h"
#include "game/account/facebook_login.h"
#include "game/lobby/lobby.h"
#include "game/match/match_setup.h"
#include "game/match/properties_keys.h"
#include "game/match/types.h"
#include "net/inprocess.h"
#include "platform/network.h"
#include "platform/prefs.h"
#include "platform/social_tokens.h"
#include "platform/web.h"

namespace vekt::test {
namespace {

// Glues the reply together as text without escaping. The payload goes in raw, so it must already
// be valid JSON, and a quote in the message or type would break the envelope.
std::string Envelope(const std::string& type, int code, const std::string& payload = "{}",
                     const std::string& message = "") {
  return R"({"type":")" + type + R"(","code":)" + std::to_string(code) + R"(,"message":")" + message +
         R"(","dev_message":"","payload":)" + payload + "}";
}

// Leaves isEnabled at its default. The rig clears it on one mode, and the tests count on the
// others being offered by the lobby.
GameModesEnabled Mode(std::string name, GameMode mode, bool autoTeams, std::vector<int32_t> goals,
                      std::string goalName) {
  GameModesEnabled m;
  m.ModeName = std::move(name);
  m.gameMode = mode;
  m.AutoTeamSelection = autoTeams;
  m.GameGoalsOptions = std::move(goals);
  m.GoalName = std::move(goalName);
  return m;
}

// An empty string here means "not set": the rig then leaves the nick or pref alone, so the lobby
// sees a first start. Giving rememberedName or nick makes it skip the login page, and storedToken
// makes it fetch the profile instead of logging in.
struct LobbyOptions {
  bool useApi = true;
  std::string nick;            // set before the lobby starts (back from a match)
  std::string rememberedName;  // "vekt.game.rememberme"
  std::string storedToken;     // ":auth_token:"
  std::string link;            // the backend; empty: the rig's scripted one
};

// The account rig's World with a networking service on an in-process relay, game settings with
// three modes and two maps, and a lobby scene with its windows and panels.
class LobbyRig {
 public:
  // The order in here matters. The network service, the nick, the prefs and the game data are in
  // place before the kz_Lobby component is added, so that the lobby finds them when it starts. No
  // frame runs in the constructor, so a test can still change the account or the platform services
  // before its first Step.
  explicit LobbyRig(LobbyOptions o = {})
      : rig_(RigOptions{.useApi = o.useApi, .lobby = false, .link = o.link}) {
    // Both callbacks capture the rig. The World that the log callback writes to belongs to rig_,
    // which is declared before relay_ and so outlives it.
    relay_ = std::make_unique<net::InProcessRelay>(
        net::RelaySettings{}, [this] { return clock_; },
        [this](net::RelayLogLevel, const std::string& text) { world().log().Info("relay: " + text); });
    NetworkSettings settings;
    net::InProcessRelay* relay = relay_.get();
    settings.transport = [relay] { return relay->CreateTransport(); };
    settings.clock = [this] { return clock_; };
    net_ = &NetworkService::Install(world(), settings);
    if (!o.nick.empty()) net_->SetNickName(o.nick);
    if (!o.rememberedName.empty()) rig_.prefs().SetString("vekt.game.rememberme", o.rememberedName);
    if (!o.storedToken.empty()) rig_.prefs().SetString(":auth_token:", o.storedToken);

    kz_GameData& data = kz_GameData::Mutable(world());
    data.gameModes = {Mode("Battle Royale", GameMode::FFA, true, {10, 20}, "Kills"),
                      Mode("Team Deathmatch", GameMode::TDM, false, {0, 10, 20}, "Kills"),
                      Mode("Elimination", GameMode::ELIM, false, {3, 5}, "Rounds")};
    // The disabled mode goes in at index 1, in front of Team Deathmatch, so that positions in the
    // game data and in the lobby's list of enabled modes differ: Team Deathmatch is 2 in the data
    // but 1 in the lobby. Code that mixes up the two lists then fails the tests.
    GameModesEnabled off = Mode("Capture", GameMode::CTF, false, {1}, "Flags");
    off.isEnabled = false;
    data.gameModes.insert(data.gameModes.begin() + 1, off);
    data.AllScenes = {SceneInfo{"Island", {GameMode::FFA}, "Island", "", 1000},
                      SceneInfo{"Arena", {GameMode::TDM, GameMode::ELIM}, "Arena", "", 0}};
    data.lobbyJoinMethod = LobbyJoinMethod::DirectToMap;
    // Each map is a scene with a single object, just enough for the load to succeed and for
    // activeScene to show which map was chosen.
    for (const char* scene : {"Island", "Arena"})
      world().RegisterScene(scene, [](World& w) { w.CreateObject("Map"); });

    World::Batch batch(world());
    GameObject& canvas = world().CreateObject("LobbyCanvas");
    auto panel = [&](const std::string& name) -> GameObject& {
      return world().CreateObject(name, &canvas.transform(), false);
    };
    auto text = [&](const std::string& name) -> Text& { return panel(name).AddComponent<Text>(); };
    GameObject& host = world().CreateObject("Lobby");
    lobby = &host.AddComponent<kz_Lobby>();
    ui = &host.AddComponent<kz_LobbyUI>();
    uiRef = ui;
    // Three sizes, at indices 0 to 2. The wrap test relies on the last one being 20.
    lobby->maxPlayers = {6, 10, 20};
    // PopUpsAndWindows addresses these by position, Main as 1 and CreateRoom as 3, so a new window
    // belongs at the end.
    for (const char* w : {"Login Page", "Main", "user password", "CreateRoom"})
      ui->windows.push_back({w, &panel(w)});
    ui->popUpWindows.push_back({"Daily Reward", &panel("Daily Reward")});
    ui->LoadingScreen = &panel("Loading");
    ui->LoadingScreenText = &text("LoadingText");
    ui->PlayerNameField = &panel("NameField").AddComponent<InputField>();
    ui->RoomNameField = &panel("RoomNameField").AddComponent<InputField>();
    ui->PassWordField = &panel("PasswordField").AddComponent<InputField>();
    ui->DisconnectCauseUI = &panel("Disconnect");
    ui->DisconnectCauseText = &text("DisconnectText");
    ui->PlayerMainMenuModel = &panel("Model");
    ui->SeekingMatchUI = &panel("Seeking");
    ui->PlayerNameText = &text("Name");
    ui->PlayerLevelText = &text("Level");
    ui->PlayerCoinsText = &text("Coins");
    ui->PlayerPremiumCoinsText = &text("VP");
    ui->MaxPlayerText = &text("MaxPlayers");
    ui->GoalText = &text("Goal");
    ui->MapNameText = &text("Map");
    ui->GameModeText = &text("Mode");
    ui->WithBotsToggle = &panel("WithBots");
    ui->PasswordPanel = &panel("PasswordPanel");
    ui->PasswordLogText = &text("PasswordLog");
    ui->RoomListPanel = &world().CreateObject("Rows", &canvas.transform()).transform();
  }

  World& world() { return rig_.world(); }
  AccountRig& account() { return rig_; }
  NetworkService& net() { return *net_; }
  Prefs& prefs() { return rig_.prefs(); }

  // A second client on the same relay, stepped with the lobby's World.
  NetworkService& AddPeer() {
    // The rig holds one peer. A second call would destroy the first World and leave the reference
    // returned earlier dangling. The peer is handed back unconnected: the test calls Connect
    // itself and steps the rig until it is done.
    peer_ = MakeWorld("peer", 2);
    NetworkSettings settings;
    net::InProcessRelay* relay = relay_.get();
    settings.transport = [relay] { return relay->CreateTransport(); };
    settings.clock = [this] { return clock_; };
    NetworkService& s = NetworkService::Install(*peer_, settings);
    s.SetNickName("peer");
    s.SetGameVersion("1.0");
    return s;
  }

  // Runs whole frames in a fixed order: the clock moves first, so that the relay and both clients
  // see the same time, then the lobby's World steps, then the peer's, and the relay is pumped
  // after both. The one millisecond wait gives web requests some real time, since the simulated
  // clock runs much faster than they do.
  void Step(int frames = 1) {
    for (int i = 0; i < frames; ++i) {
      clock_ += kDt;
      WebClient::Of(world()).Wait(std::chrono::milliseconds(1));
      world().Step(kDt);
      if (peer_) {
        // Enters the peer's World for its own step and leaves it again before the relay is pumped.
        World::Scope scope(*peer_);
        peer_->Step(kDt);
      }
      relay_->Pump();
      kz_LobbyUI* shown = uiRef.get();  // gone once a map is loaded
      // Adds one entry per frame, with an empty string when no loading text is showing. The text
      // is sampled at the end of the frame, so one that is set and replaced within a single frame
      // is not recorded.
      loading.push_back(shown && shown->LoadingScreen && shown->LoadingScreen->activeSelf() &&
                                shown->LoadingScreenText
                            ? shown->LoadingScreenText->text()
                            : "");
    }
  }
  // Tests the condition before each step, so one that already holds costs no frame, and once more
  // after the last step. The default of 900 frames is 30 simulated seconds, and a limit of 45 is
  // 1.5 seconds.
  bool StepUntil(const std::function<bool()>& done, int frames = 900) {
    for (int i = 0; i < frames; ++i) {
      if (done()) return true;
      Step();
    }
    return done();
  }
  // Looks for an exact match over the whole run so far, not just the current frame, so a test can
  // ask about a loading text after it has gone.
  bool Seen(const std::string& loadingText) const {
    return std::find(loading.begin(), loading.end(), loadingText) != loading.end();
  }
  // Waits for a frame in which the client is in the network lobby and no web request is in flight,
  // then lets the account rig settle. It does not tell whether the backend accepted the login: the
  // test with a borrowed id passes here too and ends without a token.
  bool SignedIn() {
    return StepUntil([&] { return net().InLobby() && WebClient::Of(world()).inFlight() == 0; }) &&
           rig_.PumpUntilIdle();
  }

  // Frame counts in the tests convert through this: Step(30) is one simulated second, Step(30 * 5)
  // five.
  static constexpr float kDt = 1.0f / 30.0f;
  // Raw pointers into the lobby scene, which is gone once a map has loaded. After waiting for a
  // map, a test may use the network service and the log, but no longer these two.
  kz_Lobby* lobby = nullptr;
  kz_LobbyUI* ui = nullptr;
  // Tracks the same component as ui but turns null when the object is destroyed, which lets Step
  // keep running across a map load.
  Ref<kz_LobbyUI> uiRef;
  std::vector<std::string> loading;

 private:
  AccountRig rig_;
  std::unique_ptr<net::InProcessRelay> relay_;
  NetworkService* net_ = nullptr;
  std::unique_ptr<World> peer_;
  // Simulated seconds, shared by the relay and both clients. Step alone moves it, so waits and
  // timeouts pass by frames and not by wall time.
  double clock_ = 1000.0;
};

// The 700 comes back in the first sign-in test as the text of the coins label, which shows that
// the reply's balance reached the screen.
const std::string kLoggedIn =
    Envelope("SUCCESS", 1, R"({"auth_token":"tok-1","basicCurrency":700,"premiumCurrency":9})");

// ---------------------------------------------------------------------------------------------
// Sign-in

TEST(LobbySignIn, FirstStartProposesAGuestNameThenLogsInAsGuest) {
  LobbyRig r;
  r.account().backend().Reply("userLogin", 200, kLoggedIn);
  ASSERT_TRUE(r.StepUntil([&] { return r.ui->currentWindow == "Login Page"; }));
  EXPECT_TRUE(r.Seen("LOADING LOCAL GAME CONTENT..."));
  const std::string proposed = r.ui->PlayerNameField->text();
  // rfind with a start of 0 can match at the very beginning only, so a result of 0 means "starts
  // with". The room name checks further down use the same form.
  EXPECT_EQ(proposed.rfind("Guest ", 0), 0u) << proposed;
  EXPECT_EQ(r.net().NickName(), proposed);
  // The proposed name is already the nick, but nothing connects until the player confirms it.
  EXPECT_FALSE(r.net().IsConnected());

  r.ui->EnterName(*r.ui->PlayerNameField);
  ASSERT_TRUE(r.SignedIn()) << Dump(r.world().log());
  EXPECT_TRUE(r.Seen("CONNECTING TO SERVER..."));
  // Compares the whole list of requests, so an extra profile fetch or a second login would fail it
  // as well.
  EXPECT_EQ(r.account().backend().Paths(), std::vector<std::string>{"userLogin"});
  EXPECT_EQ(r.ui->currentWindow, "Main");
  EXPECT_TRUE(r.ui->PlayerMainMenuModel->activeSelf());
  EXPECT_EQ(r.prefs().GetString("vekt.game.rememberme"), proposed);
  EXPECT_EQ(r.prefs().GetString("vekt.game.username"), proposed);
  EXPECT_TRUE(r.world().log().Has("Player <b>" + proposed + "</b> joined to the lobby"));
  r.Step();
  EXPECT_EQ(r.ui->PlayerNameText->text(), proposed);
  EXPECT_EQ(r.ui->PlayerCoinsText->text(), "700");
  EXPECT_FALSE(r.lobby->hostName.empty());
  EXPECT_EQ(r.ui->RoomNameField->text(), r.lobby->hostName);
}

TEST(LobbySignIn, WithoutATokenASocialUserWithAnIdLogsInSociallyElseAsGuest) {
  struct Case {
    bool socialUser;         // the sandbox reports a logged-in user
    const char* facebookId;  // the profile's FacebookID
    const char* socialType;  // what the login sends
    const char* sentId;
  };
  // A social login needs both a logged-in user and an id. The first row has both and sends F with
  // the id. The other two lack one each, and both fall back to G with an empty id.
  const Case cases[] = {
      {true, "fb-42", "F", "fb-42"},
      {true, " ", "G", ""},  // a blank id is none
      {false, "fb-42", "G", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.socialUser ? "social user, id \"" : "nobody, id \"") + c.facebookId + "\"");
    // The remembered name takes the lobby past the login page without any input, and the absence
    // of a stored token makes it call userLogin.
    LobbyRig r({.rememberedName = "Alan"});
    r.account().backend().Reply("userLogin", 200, kLoggedIn);
    SocialSandboxConfig config;
    config.alreadyInitialized = true;
    SocialLogin& social = *(PlatformServices::Of(r.world()).social = MakeSocialSandbox(r.world(), config));
    if (c.socialUser) {
      social.LogInWithReadPermissions({"public_profile", "email"}, {});
      ASSERT_TRUE(r.StepUntil([&] { return social.IsLoggedIn(); }, 10));
    }
    // Set before SignedIn runs the frames in which the login goes out, because the request takes
    // its facebook_id from this profile.
    r.account().info->FacebookID = c.facebookId;
    ASSERT_TRUE(r.SignedIn()) << Dump(r.world().log());
    const std::vector<RecordedRequest> sent = r.account().backend().Requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].path, "userLogin");
    // Comparing with an optional tells a field that was sent empty from one that was not sent at
    // all. A guest login must send facebook_id with an empty value.
    EXPECT_EQ(FormValue(sent[0].body, "social_type"), std::optional<std::string>(c.socialType));
    EXPECT_EQ(FormValue(sent[0].body, "facebook_id"), std::optional<std::string>(c.sentId));
  }
}

// The whole social sign-in on this machine: the lobby's social button, the network's stand-in issuing
// the token, and a backend that checks it. A profile whose social id is not the logged-in user's gets
// no sign-in.
TEST(LobbySignIn, SocialButtonSignsInAgainstABackendThatChecksTheToken) {
  std::string error;
  const auto network = SocialTokenService::Start({}, error);
  ASSERT_TRUE(network) << error;
  // Both rounds share the token service, but each has its own database, backend and rig, so the
  // account made in the first round cannot help the second.
  for (const bool borrowedId : {false, true}) {
    SCOPED_TRACE(borrowedId ? "someone else's id" : "the player's own id");
    test::TempDir db;
    // The log and its mutex are declared before the server, so they outlive it. Its threads may
    // call the log callback until it has stopped, and several may do so at once.
    std::vector<std::string> backendLog;
    std::mutex logMutex;
    backend::BackendOptions o;
    // Port 0 lets the system pick a free port, so parallel runs do not collide. The rig learns the
    // real address from base_url.
    o.port = 0;
    o.db_url = "sqlite:" + (db.path() / "accounts.sqlite3").string();
    o.content_dir = MakeWorld()->contentDir().string();
    o.threads = 8;
    // The backend checks a token with the same service that issued it to the client, so the token
    // and the user id it belongs to are really compared.
    o.api.social_check = backend::HttpSocialCheck(network->checkUrl());
    o.log = [&](std::string_view line) {
      std::lock_guard lock(logMutex);
      backendLog.emplace_back(line);
    };
    auto server = backend::BackendServer::Start(std::move(o), error);
    ASSERT_TRUE(server) << error;

    LobbyRig r({.link = server->base_url()});
    PlatformServices& services = PlatformServices::Of(r.world());
    services.socialTokens = network;
    services.social = MakeSocialSandbox(r.world(), {});
    r.world().CreateObject("FaceBook").AddComponent<FaceBookLogin>();
    ASSERT_TRUE(r.StepUntil([&] { return r.ui->currentWindow == "Login Page"; }));
    r.ui->FBLogin();
    ASSERT_TRUE(r.StepUntil([&] { return !r.account().info->FacebookID.empty(); }));
    // Before the name reply connects the lobby: a profile carrying someone else's id.
    if (borrowedId) r.account().info->FacebookID = "100000000000999";
    ASSERT_TRUE(r.SignedIn()) << Dump(r.world().log());
    const std::string token = services.social->AccessToken();
    // An empty token would make the log searches below meaningless, because an empty string is
    // found in any line.
    ASSERT_FALSE(token.empty());
    if (borrowedId) {
      // The player still reaches the network lobby. The refusal shows in the account alone, which
      // ends up with no token stored.
      EXPECT_EQ(r.account().StoredToken(), "");
    } else {
      EXPECT_FALSE(r.account().StoredToken().empty()) << Dump(r.world().log());
      const UserSignUPPayload& record = r.account().info->PlayerInformation->payload;
      EXPECT_EQ(record.social_type, "F");
      EXPECT_EQ(record.facebook_id, SocialSandboxConfig{}.userId);
      EXPECT_EQ(record.name, SocialSandboxConfig{}.name);
    }
    server->Stop();  // every request line is written
    EXPECT_FALSE(r.account().LogMentions(token));
    // Read without the mutex, which is fine once Stop has returned and no server thread writes any
    // more.
    for (const std::string& line : backendLog) EXPECT_EQ(line.find(token), std::string::npos) << line;
  }
}

TEST(LobbySignIn, RememberedNameOrNickNameSkipsTheLoginPageAndFetchesTheProfile) {
  struct Case {
    const char* what;
    LobbyOptions options;
    std::string nick;
  } cases[] = {
      {"second start", {.rememberedName = "Alice", .storedToken = "tok-9"}, "Alice"},
      {"back from a match", {.nick = "Bob", .storedToken = "tok-9"}, "Bob"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    LobbyRig r(c.options);
    r.account().backend().Reply("user/myProfile", 200, Envelope("SUCCESS", 1, R"({"basicCurrency":55})"));
    ASSERT_TRUE(r.StepUntil([&] { return r.net().InLobby(); })) << Dump(r.world().log());
    ASSERT_TRUE(r.SignedIn());
    EXPECT_NE(r.ui->currentWindow, "Login Page");
    EXPECT_EQ(r.net().NickName(), c.nick);
    // With a token stored, the one request is the profile fetch. There is no userLogin, and the
    // token goes along as the request's authentication.
    ASSERT_EQ(r.account().backend().Paths(), std::vector<std::string>{"user/myProfile"});
    EXPECT_EQ(r.account().backend().Requests()[0].authToken, "tok-9");
    EXPECT_EQ(r.ui->currentWindow, "Main");
  }
}

TEST(LobbySignIn, NameEntryRules) {
  LobbyRig r({.useApi = false});
  ASSERT_TRUE(r.StepUntil([&] { return r.ui->currentWindow == "Login Page"; }));
  for (const char* refused : {"", "[VIP]", "{x}"}) {
    r.ui->EnterName(std::string(refused));
    EXPECT_EQ(r.ui->currentWindow, "Login Page") << refused;
  }
  // A team's name is not refused like the names above but leads to the password window. The name
  // is kept in CachePlayerName meanwhile, and the client stays offline.
  r.ui->EnterName(kz_GameData::Of(r.world()).Team1Name);
  EXPECT_EQ(r.ui->currentWindow, "user password");
  EXPECT_EQ(r.lobby->CachePlayerName, kz_GameData::Of(r.world()).Team1Name);
  EXPECT_FALSE(r.net().IsConnected());

  // Line breaks are dropped from the name rather than refused: "Al\nice\n" becomes "Alice" in both
  // prefs and in the nick.
  r.ui->EnterName(std::string("Al\nice\n"));
  EXPECT_EQ(r.prefs().GetString("vekt.game.username"), "Alice");
  EXPECT_EQ(r.prefs().GetString("vekt.game.rememberme"), "Alice");
  EXPECT_EQ(r.net().NickName(), "Alice");
  ASSERT_TRUE(r.StepUntil([&] { return r.net().InLobby(); })) << Dump(r.world().log());
}

TEST(LobbySignIn, SignOutFromTheButtonAndFromARefusedTokenForgetsTheSignIn) {
  for (bool fromBackend : {false, true}) {
    SCOPED_TRACE(fromBackend ? "refused token" : "button");
    LobbyRig r({.rememberedName = "Alice", .storedToken = "tok-9"});
    r.account().backend().Reply(
        "user/myProfile", 200,
        fromBackend ? Envelope("ERROR", 3, "{}", "Invalid auth token.") : Envelope("SUCCESS", 1, "{}"));
    if (fromBackend) {
      // SignedIn cannot be used here, since the refusal signs the player out and the client may
      // never be in the lobby. The check for a recorded request is needed because nothing is in
      // flight before the first one is sent either, and the wait would otherwise end at once.
      ASSERT_TRUE(r.StepUntil([&] {
        return !r.account().backend().Paths().empty() && WebClient::Of(r.world()).inFlight() == 0;
      }));
      r.account().PumpUntilIdle();
    } else {
      ASSERT_TRUE(r.SignedIn());
      r.ui->SignOut();
    }
    r.Step(3);
    // The fallback "x" tells an emptied pref from a missing one: the sign-out has to leave an
    // empty value under both keys.
    EXPECT_EQ(r.prefs().GetString("vekt.game.rememberme", "x"), "");
    EXPECT_EQ(r.prefs().GetString(":auth_token:", "x"), "");
    EXPECT_EQ(r.ui->currentWindow, "Login Page");
    EXPECT_EQ(r.ui->PlayerNameField->text(), "Alice");
    EXPECT_FALSE(r.net().IsConnected());
    // A disconnect the client asked for shows no cause.
    EXPECT_FALSE(r.ui->DisconnectCauseUI->activeSelf());
    EXPECT_FALSE(r.world().log().HasFragment("Failed to connect to server"));
  }
}

TEST(LobbySignIn, DisconnectNotAskedForShowsTheCause) {
  LobbyRig r({.useApi = false, .rememberedName = "Alice"});
  ASSERT_TRUE(r.StepUntil([&] { return r.net().InLobby(); })) << Dump(r.world().log());
  // Calls the handler directly while the link is in fact still up. The lobby has asked for no
  // disconnect, so it must show the cause, unlike in the sign-out test above.
  r.lobby->OnDisconnected(DisconnectCause::Timeout);
  EXPECT_TRUE(r.ui->DisconnectCauseUI->activeSelf());
  EXPECT_NE(r.ui->DisconnectCauseText->text().find("CAUSE: Timeout"), std::string::npos);
  EXPECT_TRUE(r.world().log().Has("Failed to connect to server, cause: Timeout"));
}

TEST(LobbySignIn, LocalModeSendsNothingAndShowsTheLocalBalances) {
  LobbyRig r({.useApi = false, .rememberedName = "Alice", .storedToken = "tok-9"});
  r.account().info->PlayerOwnedBasicCurrency = 321;
  r.account().info->PlayerOwnedPremiumCurrency = 4;
  ASSERT_TRUE(r.StepUntil([&] { return r.net().InLobby(); })) << Dump(r.world().log());
  r.Step(3);
  // The stored token alone would lead to a profile fetch, but with the API off it must be ignored.
  EXPECT_TRUE(r.account().backend().Paths().empty());
  EXPECT_EQ(r.ui->PlayerCoinsText->text(), "321");
  EXPECT_EQ(r.ui->PlayerPremiumCoinsText->text(), "4");
  EXPECT_EQ(r.ui->currentWindow, "Main");
}

TEST(LobbySignIn, PopUpsAndWindows) {
  LobbyRig r({.useApi = false});
  // No pop-up has this name. The call has to pass without harm and leave the next one working.
  r.ui->ShowPopUpWindow("Nothing");
  r.ui->ShowPopUpWindow("Daily Reward");
  EXPECT_TRUE(r.ui->popUpWindows[0].panel->activeSelf());
  r.ui->ChangeWindow("CreateRoom");
  EXPECT_TRUE(r.ui->windows[3].panel->activeSelf());
  EXPECT_FALSE(r.ui->windows[1].panel->activeSelf());
  EXPECT_FALSE(r.ui->PlayerMainMenuModel->activeSelf());
}

// ---------------------------------------------------------------------------------------------
// Matchmaking

struct InLobby : LobbyRig {
  // Uses EXPECT because the ASSERT macros return from the function, which a constructor does not
  // allow. When the sign-in fails, the failure is recorded and the test body still runs.
  explicit InLobby(std::string nick = "Alan") : LobbyRig({.useApi = false, .rememberedName = nick}) {
    EXPECT_TRUE(StepUntil([&] { return net().InLobby(); })) << Dump(world().log());
  }
};

TEST(LobbyMatchmaking, QuickMatchSearchesOnceThenCreatesAPublicRoomAndLoadsItsMap) {
  InLobby r;
  r.ui->AutoMatch();
  // One second into the search. The second AutoMatch must not start another one, which the single
  // log line counted below confirms.
  r.Step(30);
  r.ui->AutoMatch();  // still searching
  EXPECT_TRUE(r.ui->SeekingMatchUI->activeSelf());
  ASSERT_TRUE(r.StepUntil([&] { return r.world().activeScene() == "Island"; })) << Dump(r.world().log());
  EXPECT_EQ(r.world().log().Count("No games to join found on matchmaking, creating one."), 1u);
  ASSERT_TRUE(r.net().InRoom());
  // The queue stays stopped after the join, so that room messages wait until the map is there to
  // receive them.
  EXPECT_FALSE(r.net().IsMessageQueueRunning());
  const std::string name = r.net().CurrentRoom()->Name();
  ASSERT_EQ(name.rfind("[PUBLIC] Al", 0), 0u) << name;
  // The prefix "[PUBLIC] " has 9 characters and the nick "Alan" gives 2 more, so the digits start
  // at index 11. There may be one to four of them.
  const std::string digits = name.substr(11);
  EXPECT_TRUE(!digits.empty() && digits.size() <= 4 && std::all_of(digits.begin(), digits.end(), [](char c) {
    return std::isdigit(c);
  })) << name;
  const NetTable& p = r.net().CurrentRoom()->CustomProperties();
  // The fallbacks given to Get in these checks differ from the expected values, so a missing key
  // fails instead of passing by accident.
  EXPECT_EQ(p.Get<int32_t>("rGpr", -1), static_cast<int32_t>(RoundStyle::OneMacht));
  EXPECT_EQ(p.Get<bool>("rFf", true), false);
  EXPECT_EQ(p.Get<std::string>("rPsw", "x"), "");
  EXPECT_EQ(p.Get<bool>("rWb", false), true);
  EXPECT_EQ(p.Get<std::string>("rGm"), "FFA");
  EXPECT_EQ(p.Get<std::string>("rLn"), "Island");
  EXPECT_EQ(p.Get<std::string>("rCsn"), "Island");
  EXPECT_EQ(p.Get<bool>("rAt", false), true);
  const int32_t goal = p.Get<int32_t>("rG");
  EXPECT_TRUE(goal == 10 || goal == 20) << goal;
  const int32_t size = r.net().CurrentRoom()->MaxPlayers();
  EXPECT_TRUE(size == 6 || size == 10 || size == 20) << size;
  EXPECT_TRUE(r.world().log().Has("Local client joined to the room '" + name + "'"));
}

TEST(LobbyMatchmaking, OneCharacterNickNameGivesItsOneCharacter) {
  InLobby r("A");
  r.lobby->OnNoRoomsToJoin();
  ASSERT_TRUE(r.StepUntil([&] { return r.net().InRoom(); }));
  const std::string name = r.net().CurrentRoom()->Name();
  EXPECT_EQ(name.rfind("[PUBLIC] A", 0), 0u) << name;
  // With one letter from the nick the prefix is 10 characters long, so index 10 is the first
  // digit.
  EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(name[10]))) << name;
}

TEST(LobbyMatchmaking, CustomRoomTakesTheMapsFirstModeAndTheChosenModesSettings) {
  InLobby r;
  r.ui->ChangeMap(true);  // Arena: first mode TDM, selects the mode at index 0 (TDM's value)
  EXPECT_EQ(r.ui->MapNameText->text(), "Arena");
  r.ui->ChangeGameMode(2);  // Elimination
  EXPECT_FALSE(r.ui->WithBotsToggle->activeSelf());
  r.ui->ChangeMaxKills(true);
  r.ui->ChangeAutoTeamSelection(false);
  r.ui->ChangeGamePerRound(true);
  r.ui->ChangeFriendlyFire(true);
  r.ui->ChangeRoomName("My room");
  r.ui->PassWordField->setText("s3cret");
  r.ui->CreateRoom();
  ASSERT_TRUE(r.StepUntil([&] { return r.world().activeScene() == "Arena"; })) << Dump(r.world().log());
  EXPECT_EQ(r.net().CurrentRoom()->Name(), "My room");
  const NetTable& p = r.net().CurrentRoom()->CustomProperties();
  // The mode comes from the map's list, where Arena has TDM first, and not from the chosen
  // Elimination. The goal does follow the choice: one step up in Elimination's {3, 5} gives 5.
  EXPECT_EQ(p.Get<std::string>("rGm"), "TDM");
  EXPECT_EQ(p.Get<int32_t>("rG"), 5);
  EXPECT_EQ(p.Get<bool>("rAt", true), false);
  EXPECT_EQ(p.Get<int32_t>("rGpr", -1), static_cast<int32_t>(RoundStyle::Rounds));
  EXPECT_EQ(p.Get<bool>("rFf", false), true);
  // The password reaches the relay only; the room shows the flag.
  EXPECT_EQ(p.Get<std::string>("rPsw"), "*");
  EXPECT_FALSE(r.world().log().HasFragment("s3cret"));
}

TEST(LobbyMatchmaking, RoomOptionsListTheElevenKeysInOrder) {
  InLobby r;
  RoomOptions o = r.lobby->MakeRoomOptions(r.lobby->CustomRoomProperties(), 10);
  EXPECT_EQ(o.customRoomPropertiesForLobby,
            (std::vector<std::string>{"rTr", "rGm", "rLn", "rGpr", "rAt", "rCsn", "rG", "rFf", "rMp", "rPsw",
                                      "rWb"}));
  EXPECT_EQ(o.maxPlayers, 10);
  EXPECT_TRUE(o.isVisible && o.isOpen && o.cleanupCacheOnLeave && o.broadcastPropsChangeToAll);
  EXPECT_EQ(o.passwordFlagKey, "rPsw");
}

TEST(LobbyMatchmaking, ControlsWrapAndShowTheGoalsFullName) {
  InLobby r;
  // One step down from index 0 wraps to the last of the three sizes, index 2, which shows as 20.
  // The step up that follows wraps back to 0.
  r.ui->ChangeMaxPlayer(false);
  EXPECT_EQ(r.lobby->players, 2);
  EXPECT_EQ(r.ui->MaxPlayerText->text(), "20 Players");
  r.ui->ChangeMaxPlayer(true);
  EXPECT_EQ(r.lobby->players, 0);
  // The enabled modes skip the disabled one.
  ASSERT_EQ(r.lobby->GameModes.size(), 3u);
  r.ui->ChangeGameMode(1);  // goals {0, 10, 20}
  EXPECT_TRUE(r.ui->WithBotsToggle->activeSelf());
  // The goal 0 is shown as the bare goal name without a number. From there one step up gives 10,
  // and two steps down pass 0 and wrap to 20.
  EXPECT_EQ(r.ui->GoalText->text(), "Kills");
  r.ui->ChangeMaxKills(true);
  EXPECT_EQ(r.ui->GoalText->text(), "10 Kills");
  r.ui->ChangeMaxKills(false);
  r.ui->ChangeMaxKills(false);
  EXPECT_EQ(r.ui->GoalText->text(), "20 Kills");
}

TEST(LobbyMatchmaking, AMapButtonCreatesAQuickMatchStyleRoomOnItsMap) {
  InLobby r;
  GameObject& button = r.world().CreateObject("ArenaButton");
  Button& click = button.AddComponent<Button>();
  kz_LobbyControl& control = button.AddComponent<kz_LobbyControl>();
  control.action = LobbyAction::MapRoom;
  control.index = 1;
  r.Step();
  ASSERT_TRUE(click.Click());
  ASSERT_TRUE(r.StepUntil([&] { return r.world().activeScene() == "Arena"; })) << Dump(r.world().log());
  // The map button goes straight to creating the room, so the line that ends a fruitless search
  // must be absent.
  EXPECT_FALSE(r.world().log().Has("No games to join found on matchmaking, creating one."));
  const std::string name = r.net().CurrentRoom()->Name();
  EXPECT_EQ(name.rfind("[PUBLIC] Al", 0), 0u) << name;
  const NetTable& p = r.net().CurrentRoom()->CustomProperties();
  EXPECT_EQ(p.Get<std::string>("rLn"), "Arena");
  const std::string mode = p.Get<std::string>("rGm");
  EXPECT_TRUE(mode == "TDM" || mode == "ELIM") << mode;
}

TEST(LobbyMatchmaking, ARandomRoomTakesTheGoalAndTeamChoiceOfTheModeItDrew) {
  InLobby r;
  // The enabled modes are FFA, TDM, ELIM in that order; no map lists its modes in that order, and a
  // mode that is not enabled (CTF) has no settings at all.
  const std::vector<SceneInfo> maps = {SceneInfo{"Island", {GameMode::FFA}, "Island", "", 0},
                                       SceneInfo{"Arena", {GameMode::TDM, GameMode::ELIM}, "Arena", "", 0},
                                       SceneInfo{"Arena Rounds", {GameMode::ELIM}, "Arena", "", 0},
                                       SceneInfo{"Flags", {GameMode::CTF, GameMode::TDM}, "Arena", "", 0}};
  for (const SceneInfo& map : maps) {
    SCOPED_TRACE(map.ShowName);
    std::set<std::string> drawnModes;
    for (uint64_t seed = 1; seed <= 40; ++seed) {
      // Fixed seeds make the draws repeatable, and 40 of them are plenty to draw each of a map's
      // one or two modes at least once.
      r.world().random().Seed(seed);
      const NetTable p = r.lobby->RandomRoomProperties(map);
      const std::string mode = p.Get<std::string>("rGm");
      drawnModes.insert(mode);
      const GameModesEnabled* settings = nullptr;
      for (const GameModesEnabled& m : r.lobby->GameModes)
        if (EnumName(m.gameMode) == mode) settings = &m;
      const int32_t goal = p.Get<int32_t>("rG", -1);
      // For a mode outside the enabled list, here CTF, the room must fall back to goal 0 and no
      // automatic teams instead of borrowing another mode's settings.
      if (!settings) {
        EXPECT_EQ(goal, 0) << mode << " seed " << seed;
        EXPECT_FALSE(p.Get<bool>("rAt", true)) << mode << " seed " << seed;
        continue;
      }
      const std::vector<int32_t>& goals = settings->GameGoalsOptions;
      EXPECT_NE(std::find(goals.begin(), goals.end(), goal), goals.end()) << mode << " goal " << goal;
      // The fallback is the opposite of the expected value, so a missing key fails for either
      // setting.
      EXPECT_EQ(p.Get<bool>("rAt", !settings->AutoTeamSelection), settings->AutoTeamSelection) << mode;
    }
    EXPECT_EQ(drawnModes.size(), map.PlayebleModes.size()) << "every mode of the map is drawn";
  }
}

TEST(LobbyMatchmaking, TheHandOverWaitsForThePlayersItWasToldToUntilTheWaitEnds) {
  InLobby r;
  r.lobby->WaitForPlayersInRoom = 2;
  r.lobby->WaitForPlayersSeconds = 20;
  r.lobby->createRoom(0);
  ASSERT_TRUE(r.StepUntil([&] { return r.net().InRoom(); }));
  // Five seconds, well inside the wait of 20, so a map loaded by now would mean that the player
  // count was ignored.
  r.Step(30 * 5);
  EXPECT_NE(r.world().activeScene(), "Island") << "one player of two";
  NetworkService& peer = r.AddPeer();
  peer.Connect();
  ASSERT_TRUE(r.StepUntil([&] { return peer.State() == ClientState::Connected || peer.InLobby(); }));
  peer.JoinRoom(r.net().CurrentRoom()->Name());
  // The limit of 30 frames gives the lobby one second to react to the second player.
  ASSERT_TRUE(r.StepUntil([&] { return r.world().activeScene() == "Island"; }, 30)) << "the second one came";

  // Alone after the wait: the map loads all the same, and says so.
  InLobby alone;
  alone.lobby->WaitForPlayersInRoom = 3;
  alone.lobby->WaitForPlayersSeconds = 4;
  alone.lobby->createRoom(0);
  ASSERT_TRUE(alone.StepUntil([&] { return alone.net().InRoom(); }));
  // Three seconds of a wait of four, so the map must not be loaded yet. The 45 frames allowed next
  // reach 4.5 seconds in total, just past its end.
  alone.Step(30 * 3);
  EXPECT_NE(alone.world().activeScene(), "Island");
  ASSERT_TRUE(alone.StepUntil([&] { return alone.world().activeScene() == "Island"; }, 45));
  EXPECT_TRUE(alone.world().log().HasFragment("1 of 3 players in the room after the wait"));
}

TEST(LobbyMatchmaking, NonTextSceneNameLoadsNothing) {
  InLobby r;
  RoomOptions o;
  // A number where the lobby expects the scene's name as text.
  o.customRoomProperties.Set("rLn", 5);
  r.net().CreateRoom("odd", o);
  ASSERT_TRUE(r.StepUntil([&] { return r.net().InRoom(); }));
  r.Step(3);
  EXPECT_TRUE(r.world().log().HasFragment("names no map"));
  // Joining normally stops the queue until the map is loaded. With no map to load nothing would
  // start it again, so it has to be left running.
  EXPECT_TRUE(r.net().IsMessageQueueRunning());
  EXPECT_NE(r.world().activeScene(), "Island");
}

TEST(LobbyMatchmaking, RoomListRowsAskForThePasswordAndTheRelayChecksIt) {
  InLobby r;
  NetworkService& peer = r.AddPeer();
  peer.Connect();
  ASSERT_TRUE(r.StepUntil([&] { return peer.IsConnected() && peer.State() != ClientState::Connecting; }));
  RoomOptions o = r.lobby->MakeRoomOptions(r.lobby->CustomRoomProperties(), 10);
  o.password = "pw";
  peer.CreateRoom("Locked", o);
  ASSERT_TRUE(r.StepUntil([&] { return r.ui->RoomListPanel && !r.lobby->cachedRooms.empty(); }))
      << Dump(r.world().log());
  EXPECT_TRUE(r.world().log().HasFragment("Room list updated, total rooms: "));
  ASSERT_EQ(r.ui->RoomListPanel->children().size(), 1u);
  Button* row = r.ui->RoomListPanel->children()[0]->gameObject().GetComponent<Button>();
  ASSERT_NE(row, nullptr);
  EXPECT_NE(row->gameObject().GetComponent<Text>()->text().find("Locked"), std::string::npos);
  row->Click();
  EXPECT_TRUE(r.ui->PasswordPanel->activeSelf());
  EXPECT_EQ(r.lobby->checkingRoom.name, "Locked");

  InputField& typed = r.world().CreateObject("Typed").AddComponent<InputField>();
  typed.setText("nope");
  r.ui->OnEnterPassworld(typed);
  // The relay decides on the password, so the refusal arrives some frames later and has to be
  // waited for.
  ASSERT_TRUE(r.StepUntil([&] { return r.ui->PasswordLogText->text() == "Wrong room password"; }));
  EXPECT_FALSE(r.net().InRoom());
  typed.setText("pw");
  // Tries again without clicking the row: the lobby must still remember which room it was asking
  // about after a refusal.
  r.ui->OnEnterPassworld(typed);
  ASSERT_TRUE(r.StepUntil([&] { return r.world().activeScene() == "Island"; })) << Dump(r.world().log());
}

TEST(LobbyScene, LoadsFromContentAndAsksForAName) {
  TempDir dir;
  auto w = MakeWorld("client", 1, dir.path());
  World::Scope scope(*w);
  ASSERT_TRUE(SetUpGameClient(*w)) << Dump(w->log());
  ASSERT_TRUE(w->LoadSceneNow("Lobby")) << Dump(w->log());
  kz_LobbyUI* ui = w->FindObjectOfType<kz_LobbyUI>();
  ASSERT_NE(ui, nullptr);
  // One more than the rig's four, as the real scene also has the RoomList window.
  EXPECT_EQ(ui->windows.size(), 5u);
  ASSERT_TRUE(StepUntil(*w, [&] { return ui->currentWindow == "Login Page"; })) << Dump(w->log());
  EXPECT_FALSE(ui->PlayerNameField->text().empty());
  EXPECT_LT(ui->BlackScreen->alpha, 0.01f);
}

TEST(LobbyScene, ItsControlsCallWhatTheyStandFor) {
  TempDir dir;
  auto w = MakeWorld("client", 1, dir.path());
  World::Scope scope(*w);
  ASSERT_TRUE(SetUpGameClient(*w)) << Dump(w->log());
  ASSERT_TRUE(w->LoadSceneNow("Lobby")) << Dump(w->log());
  kz_LobbyUI* ui = w->FindObjectOfType<kz_LobbyUI>();
  kz_Lobby* lobby = w->FindObjectOfType<kz_Lobby>();
  ASSERT_TRUE(StepUntil(*w, [&] { return ui->currentWindow == "Login Page"; })) << Dump(w->log());
  auto control = [&](const std::string& path) -> GameObject& {
    GameObject* go = w->Find("Lobby/Canvas/" + path);
    EXPECT_NE(go, nullptr) << path;
    // Hands back an empty object for a wrong path, so the reference is valid and the failure
    // message names the path.
    return go ? *go : w->CreateObject("missing");
  };
  auto click = [&](const std::string& path) {
    Button* b = control(path).GetComponent<Button>();
    // In a lambda an ASSERT leaves the lambda and not the test, so the steps after a missing
    // button still run.
    ASSERT_NE(b, nullptr) << path;
    EXPECT_TRUE(b->Click()) << path;
  };

  control("Login Page/NameField").GetComponent<InputField>()->setText("Ada");
  click("Login Page/Confirm");
  EXPECT_EQ(lobby->playerName, "Ada");
  EXPECT_TRUE(lobby->rememberMe);

  ui->ChangeWindow("Main");
  click("Main/CreateRoomWindow");
  EXPECT_EQ(ui->currentWindow, "CreateRoom");
  // Taken from the loaded content, so the wrap check below holds however many sizes the scene
  // lists.
  const size_t sizes = lobby->maxPlayers.size();
  struct Step {
    const char* button;
    std::function<bool()> done;
  };
  // The rows run in order on one lobby and build on each other: each Previous or Next undoes the
  // row before it, Mode2 comes ahead of the goal buttons, whose list depends on the mode, and
  // QuickMatch is last because it leaves a search running.
  const Step steps[] = {
      {"CreateRoom/MaxPlayersPrevious", [&] { return lobby->players == static_cast<int32_t>(sizes) - 1; }},
      {"CreateRoom/MaxPlayersNext", [&] { return lobby->players == 0; }},
      {"CreateRoom/RoundTimeNext", [&] { return lobby->r_Time == 1; }},
      {"CreateRoom/RoundTimePrevious", [&] { return lobby->r_Time == 0; }},
      {"CreateRoom/MaxPingPrevious", [&] { return lobby->CurrentMaxPing == 3; }},
      {"CreateRoom/MaxPingNext", [&] { return lobby->CurrentMaxPing == 0; }},
      {"CreateRoom/MapNext", [&] { return lobby->CurrentScene == 1 && ui->MapNameText->text() == "Arena"; }},
      {"CreateRoom/MapPrevious", [&] { return lobby->CurrentScene == 0; }},
      {"CreateRoom/Mode2", [&] { return lobby->CurrentGameMode == 2; }},
      {"CreateRoom/GoalNext", [&] { return lobby->CurrentGameGoal == 1; }},
      {"CreateRoom/GoalPrevious", [&] { return lobby->CurrentGameGoal == 0; }},
      {"CreateRoom/Back", [&] { return ui->currentWindow == "Main"; }},
      {"Main/RoomListWindow", [&] { return ui->currentWindow == "RoomList"; }},
      {"RoomList/Back", [&] { return ui->currentWindow == "Main"; }},
      {"Main/QuickMatch", [&] { return lobby->isSeekingMatch && ui->SeekingMatchUI->activeSelf(); }},
  };
  for (const Step& s : steps) {
    click(s.button);
    // Checked right after the click with no frame in between, so a control has to act at once.
    EXPECT_TRUE(s.done()) << s.button;
  }
  ui->ChangeWindow("CreateRoom");
  control("CreateRoom/RoomName").GetComponent<InputField>()->Submit("Den");
  EXPECT_EQ(lobby->hostName, "Den");
  control("CreateRoom/PerRounds").GetComponent<Toggle>()->setIsOn(true);
  control("CreateRoom/FriendlyFire").GetComponent<Toggle>()->setIsOn(true);
  // Switched on and then off, so that at least the second call is a change whatever state the
  // scene gives the toggle.
  control("CreateRoom/AutoTeams").GetComponent<Toggle>()->setIsOn(true);
  control("CreateRoom/AutoTeams").GetComponent<Toggle>()->setIsOn(false);
  EXPECT_TRUE(lobby->GamePerRounds);
  EXPECT_TRUE(lobby->FriendlyFire);
  EXPECT_FALSE(lobby->AutoTeamSelection);

  ui->ChangeWindow("Main");
  click("Main/SignOut");
  EXPECT_EQ(ui->currentWindow, "Login Page");
  EXPECT_FALSE(lobby->rememberMe);
}

}  // namespace
}  // namespace vekt::test
