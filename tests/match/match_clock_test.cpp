// The match clock and the match end: the shared countdown, the room closing, the three ways a round
// ends coming to one ending, the summary and its rewards, round rooms, and a master who leaves.
#include <gtest/gtest.h>

#include "game/account/player_info.h"
#include "game/app/app_manager.h"
#include "game/match/event_handler.h"
#include "game/match/game_data.h"
#include "game/match/game_finish.h"
#include "game/match/match_time_manager.h"
#include "game/match/properties_keys.h"
#include "game/store/game_shop.h"
#include "match/match_fixture.h"
#include "platform/prefs.h"

namespace vekt::test {
namespace {

// A light map: the manager, the HUD, the clock and the summary, a mode stand-in, and the account
// layer's profile and wallet (local mode).
constexpr const char* kClockMap = R"({"objects": [
  {"name": "GameManager", "components": [
    {"type": "NetworkView", "viewId": 1}, {"type": "kz_GameManager"}, {"type": "kz_RoomSettings"}]},
  {"template": "MatchHUD", "name": "HUD"},
  {"template": "MatchClock", "name": "MatchClock"},
  {"template": "MatchEnd", "name": "MatchEnd"}
]})";

// A room of clients that play on the light map with the real match clock. The constructor
// registers the map in each world up front, so that meeting can load it by name; Start then brings
// the clients together and waits for their clocks. Tests reach a client's components by its index.
class ClockRoom : public MatchRoom {
 public:
  explicit ClockRoom(int clients) : MatchRoom(clients) {
    realClock = true;
    for (int i = 0; i < clients; ++i) {
      world(i).RegisterScene("ClockMap", [](World& w) {
        LoadScene(w, kClockMap);
        w.CreateObject("Mode").AddComponent<FakeMode>(GameMode::FFA);
        GameObject& app = w.CreateObject("AppManager");
        app.AddComponent<AppManager>().UseAPI = false;
        app.AddComponent<PlayerInfo>();
        app.AddComponent<GameShop>();
      });
    }
  }

  // Returns false when the clients fail to meet or a clock fails to start in time, so callers wrap
  // it in ASSERT_TRUE. The length is set after RoomFor has filled the table, so the value given
  // here is the one that counts.
  bool Start(RoundStyle style, int32_t seconds, int inRoom = -1) {
    NetTable props = RoomFor("ClockMap", GameMode::FFA, true, style);
    props.Set(PropertiesKeys::TimeRoomKey, seconds);
    if (!Meet(props, "ClockMap", inRoom)) return false;
    for (size_t i = 0; i < net.size(); ++i) {
      World::Scope scope(world(static_cast<int>(i)));
      // Loads the profile before the round can end, since the summary's rewards are credited to
      // it. The scope above makes this client's world the current one for the static lookup.
      AppManager::PlayerInfoInstance()->GetUserData();
    }
    // Waits for each client and not just the master, because the others learn of the start over
    // the network.
    return StepUntil([&] {
      for (size_t i = 0; i < net.size(); ++i)
        if (!timer(static_cast<int>(i)).Initialized()) return false;
      return true;
    });
  }

  // Uses the search result without a null check, so the map must already be loaded in that world.
  // The same holds for the two accessors below.
  kz_MatchTimeManager& timer(int i) { return *world(i).FindObjectOfType<kz_MatchTimeManager>(); }
  kz_GameFinish& summary(int i) { return *world(i).FindObjectOfType<kz_GameFinish>(); }
  PlayerInfo& profile(int i) { return *world(i).FindObjectOfType<PlayerInfo>(); }
  // Length minus the time elapsed since the shared reference, on the client's network time. With a
  // length of 600, a reference of 1000 and a time of 1570, 30 seconds remain. The result is not
  // clamped, so an end that comes late shows up as a negative number.
  double Remaining(int i) { return timer(i).RoundDuration - (client(i).Time() - timer(i).m_Reference); }
};

TEST(MatchClock, ASixHundredSecondMatchClosesTheRoomAtThirtyAndEndsAtZeroEverywhere) {
  ClockRoom m(2);
  ASSERT_TRUE(m.Start(RoundStyle::OneMacht, 600)) << Dump(m.world(1).log());
  EXPECT_EQ(m.timer(0).m_Reference, m.timer(1).m_Reference) << "one reference for every client";
  EXPECT_EQ(m.manager(0).GameMatchState, MatchState::Playing);

  // Wait limits are counted in steps, 30 to a second. The room should close after 570 seconds,
  // well inside this limit.
  ASSERT_TRUE(m.StepUntil([&] { return m.timer(0).roomClose; }, 30 * 600));
  // The tolerance is a little more than one step (1/30 is about 0.033 seconds), since the clock
  // can act only on a step.
  EXPECT_NEAR(m.Remaining(0), 30.0, 0.05);
  EXPECT_FALSE(m.client(0).CurrentRoom()->IsOpen());
  EXPECT_FALSE(m.client(0).CurrentRoom()->IsVisible());
  EXPECT_FALSE(m.timer(1).roomClose) << "only the master closes the room";
  EXPECT_EQ(TextOf(m.world(1), "MatchClock/Time"), "00:30");

  ASSERT_TRUE(m.StepUntil([&] { return m.timer(0).isFinish && m.timer(1).isFinish; }, 30 * 31));
  for (int i = 0; i < 2; ++i) {
    EXPECT_NEAR(m.Remaining(i), 0.0, 0.05) << i;
    EXPECT_EQ(m.timer(i).CurrentTime, 0.0f);
  }
  EXPECT_TRUE(m.StepUntil([&] { return m.manager(1).GameMatchState == MatchState::Finishing; }));

  // The end countdown, then the summary; a minute later everyone leaves for the lobby.
  EXPECT_EQ(TextOf(m.world(0), "MatchClock/Countdown"), "10");
  ASSERT_TRUE(m.StepUntil([&] { return m.summary(0).shown() && m.summary(1).shown(); }, 30 * 11));
  ASSERT_TRUE(m.StepUntil([&] { return !m.client(0).InRoom() && !m.client(1).InRoom(); }, 30 * 62));
}

// A two-second round runs out while the map has only just loaded, so the clock moves its reference
// forward instead of ending. With renewals of two seconds, the run-outs near 2, 4 and 6 seconds
// are put off and the one near 8 ends the round, inside the five plus five seconds stepped here.
TEST(MatchClock, TimeUpWithinSevenSecondsOfLoadingRefreshesTheReference) {
  ClockRoom m(1);
  ASSERT_TRUE(m.Start(RoundStyle::OneMacht, 2));
  double first = m.timer(0).m_Reference;
  m.Step(30 * 5);
  EXPECT_FALSE(m.timer(0).isFinish);
  EXPECT_GT(m.timer(0).m_Reference, first);
  // The room property holds a float while the clock keeps a double, so the reference is narrowed
  // before the two are compared.
  EXPECT_FLOAT_EQ(m.client(0).CurrentRoom()->CustomProperties().Get<float>("RoomTime"),
                  static_cast<float>(m.timer(0).m_Reference));
  ASSERT_TRUE(m.StepUntil([&] { return m.timer(0).isFinish; }, 30 * 5));
}

TEST(MatchClock, HudClockReadsTheRoundedUpRemainingTime) {
  struct Case {
    float remaining;
    const char* shown;
  };
  // Seconds are rounded up before they are split: 184.2 becomes 185, which is 3 minutes and 5
  // seconds, and 59.99 becomes a full minute. 3599.5 becomes 3600, a whole hour, and the minutes
  // wrap round to 00.
  for (const Case& c : {Case{185.0f, "03:05"}, Case{184.2f, "03:05"}, Case{59.99f, "01:00"},
                        Case{0.5f, "00:01"}, Case{3599.5f, "00:00"}}) {
    EXPECT_EQ(kz_MatchTimeManager::FormatClock(c.remaining), c.shown) << c.remaining;
  }
}

TEST(MatchSummary, RewardRules) {
  struct Kdr {
    int kills, deaths, kdr;
  };
  // Without deaths the ratio is the number of kills. 7 over 2 is 3.5 and drops to 3, and 0 kills
  // with 3 deaths gives -3, where a plain division would give 0.
  for (const Kdr& c : {Kdr{4, 0, 4}, Kdr{7, 2, 3}, Kdr{0, 3, -3}, Kdr{0, 0, 0}})
    EXPECT_EQ(kz_GameFinish::KillDeathRatio(c.kills, c.deaths), c.kdr) << c.kills << "/" << c.deaths;
  EXPECT_EQ(kz_GameFinish::MatchCoins(3, 1, false), 900);
  // The same kills and deaths as the line above, so the difference of 1000 is what winning adds.
  EXPECT_EQ(kz_GameFinish::MatchCoins(3, 1, true), 1900);
  EXPECT_EQ(kz_GameFinish::ExperienceFor(250), 25);
  // One point of experience for ten of score, rounded down, so a score of 9 earns nothing.
  EXPECT_EQ(kz_GameFinish::ExperienceFor(9), 0);
  EXPECT_EQ(kz_GameFinish::TimePlayed(185), "03:05");
}

TEST(MatchSummary, TwoEndsInOneFrameComputeAndCreditOnce) {
  ClockRoom m(1);
  ASSERT_TRUE(m.Start(RoundStyle::OneMacht, 600));
  World& w = m.world(0);
  World::Scope scope(w);
  // The figures must be in place before the first FinishRound, because the summary is worked out
  // during that call.
  m.client(0).LocalPlayer().SetCustomProperties({{PropertiesKeys::KillsKey, int32_t{3}},
                                                 {PropertiesKeys::DeathsKey, int32_t{1}},
                                                 {PropertiesKeys::ScoreKey, int32_t{250}}});
  m.manager(0).Headshots = 1;
  // The balance is noted first, so the checks depend on what is added and not on what a new
  // profile starts with.
  int coins = m.profile(0).PlayerOwnedBasicCurrency;
  int ends = 0;
  kz_EventHandler::Of(w).onRoundEnd.Subscribe(&ends, [&ends] { ++ends; });

  // The placement's last survivor and the kill goal, in the same frame.
  m.timer(0).FinishRound();
  // The second call raises the event again but must not reach the rewards: a repeated credit would
  // add 3800 coins and record a second "finish over".
  m.timer(0).FinishRound();
  EXPECT_EQ(ends, 2) << "the round-end event fires at every call";
  EXPECT_EQ(m.profile(0).PlayerOwnedBasicCurrency, coins + 1900)
      << "the stand-in mode names the local player winner";
  auto* mode = w.FindObjectOfType<FakeMode>();
  EXPECT_EQ(mode->calls, std::vector<std::string>{"finish over"});
  UserSignUP stored;
  // Reads the saved profile back from the prefs, which shows that the credit was stored and not
  // only held in memory.
  ASSERT_TRUE(FromJsonText(w.prefs().GetString(PlayerInfo::SaveDataKey), stored));
  EXPECT_EQ(stored.payload.basicCurrency, coins + 1900);
  EXPECT_EQ(m.summary(0).CoinsText->text(), "+1900\n<size=9>COINS</size>");
  EXPECT_EQ(m.summary(0).KillsText->text(), "KILLS: <b>3</b>");
  // The score line leaves out the headshot bonus, which has its own line: 250 less 25 is 225.
  EXPECT_EQ(m.summary(0).ScoreText->text(), "SCORE: <b>225</b>");
  EXPECT_EQ(m.summary(0).KDRText->text(), "3\n<size=10>KDR</size>");
  EXPECT_EQ(m.summary(0).HeadshotsText->text(), "HEADSHOT! <b>1</b> +25");
  EXPECT_EQ(m.summary(0).WinScoreText->text(), "Win Match: +100");
  EXPECT_EQ(m.summary(0).LevelText->text(), "LEVEL:- 1");
  // Experience comes from the full score of 250; from the 225 shown on the score line it would be
  // 22.
  EXPECT_EQ(m.profile(0).PlayerEX, 25);
}

TEST(MatchClock, ARoundRoomResetsAndReopensForTheNextRound) {
  ClockRoom m(2);
  ASSERT_TRUE(m.Start(RoundStyle::Rounds, 40));
  ASSERT_TRUE(m.StepUntil([&] { return m.timer(0).isFinish; }, 30 * 42));
  EXPECT_FALSE(m.client(0).CurrentRoom()->IsOpen());
  double ended = m.timer(0).m_Reference;
  // The end countdown starts at 10, so twelve seconds cover it and the reset that follows.
  ASSERT_TRUE(m.StepUntil([&] { return !m.timer(0).isFinish && !m.timer(1).isFinish; }, 30 * 12));
  // Gives the reopened state time to reach client 1, the one asked below.
  m.Step(2);
  EXPECT_TRUE(m.client(1).CurrentRoom()->IsOpen()) << "reopened for newcomers";
  EXPECT_TRUE(m.client(1).CurrentRoom()->IsVisible());
  EXPECT_FALSE(m.summary(0).shown()) << "round rooms show no summary";
  EXPECT_GT(m.timer(0).m_Reference, ended);
  EXPECT_FALSE(m.manager(0).GameFinish);
  // The tolerance is wider than elsewhere because the new round has already run for at least the
  // two steps above, about 0.07 seconds.
  EXPECT_NEAR(m.Remaining(0), 40.0, 0.2);
}

TEST(MatchClock, TheOthersEndOnTimeWhenTheMasterLeavesWithAHundredSecondsLeft) {
  ClockRoom m(3);
  ASSERT_TRUE(m.Start(RoundStyle::OneMacht, 130));
  // Watches client 1, because client 0 is about to leave. From 130 down to 100 takes 30 seconds,
  // and the limit allows one more.
  ASSERT_TRUE(m.StepUntil([&] { return m.Remaining(1) <= 100.0; }, 30 * 31));
  m.client(0).LeaveRoom();
  ASSERT_TRUE(m.StepUntil([&] { return m.client(1).IsMasterClient(); }));
  EXPECT_TRUE(m.world(1).log().Has("The match clock is now kept by this client"));

  // From 100 seconds down to the closing at 30 takes 70, so a clock restarted by the new master
  // would miss this limit.
  ASSERT_TRUE(m.StepUntil([&] { return m.timer(1).roomClose; }, 30 * 71)) << "the new master closes the room";
  EXPECT_NEAR(m.Remaining(1), 30.0, 0.05);
  ASSERT_TRUE(m.StepUntil([&] { return m.timer(1).isFinish && m.timer(2).isFinish; }, 30 * 31));
  EXPECT_NEAR(m.Remaining(2), 0.0, 0.05);
  EXPECT_TRUE(m.StepUntil([&] { return m.manager(2).GameMatchState == MatchState::Finishing; }));
}

// The master is lost (killed) in the room before its map starts, while the others' maps start and
// wait for its clock: the new master starts it, and the match ends on time.
TEST(MatchClock, AMasterLostBeforeItsMapStartedLeavesTheClockToTheNewOne) {
  ClockRoom m(3);
  NetTable props = RoomFor("ClockMap", GameMode::FFA, true, RoundStyle::OneMacht);
  props.Set(PropertiesKeys::TimeRoomKey, int32_t{60});
  ASSERT_TRUE(m.MeetWithoutTheMaster(props, "ClockMap"));
  // Two seconds of steps give a clock that wrongly started by itself time to show.
  m.Step(60);
  ASSERT_FALSE(m.timer(1).Initialized()) << "no clock without the master";
  m.net.RemoveClient(0);
  ASSERT_TRUE(m.StepUntil([&] { return m.client(1).IsMasterClient(); }));

  // Ten steps are a third of a second: the new master must start the clock promptly once it takes
  // over.
  ASSERT_TRUE(m.StepUntil([&] { return m.timer(1).Initialized() && m.timer(2).Initialized(); }, 10));
  m.Step(2);
  EXPECT_EQ(m.timer(2).TimeState, RoomTimeState::Started);
  EXPECT_EQ(m.timer(1).m_Reference, m.timer(2).m_Reference);
  ASSERT_TRUE(m.StepUntil([&] { return m.timer(1).isFinish && m.timer(2).isFinish; }, 30 * 62));
  EXPECT_NEAR(m.Remaining(2), 0.0, 0.05);
}

// Connects, creates and joins by hand instead of calling Start, because the test depends on both
// maps being loaded in the same frame with no step between them.
TEST(MatchClock, AClientWhoseMapStartedBeforeTheMastersStartReachedItRunsTheSameClock) {
  ClockRoom m(2);
  ASSERT_TRUE(m.net.ConnectAll());
  RoomOptions options;
  options.customRoomProperties = RoomFor("ClockMap", GameMode::FFA, true, RoundStyle::OneMacht);
  options.customRoomProperties.Set(PropertiesKeys::TimeRoomKey, int32_t{60});
  ASSERT_TRUE(m.client(0).CreateRoom("match", options));
  ASSERT_TRUE(m.StepUntil([&] { return m.client(0).InRoom(); }));
  ASSERT_TRUE(m.net.Join(1, "match"));
  // Both maps start in one frame: the master's start is still on its way to the other.
  m.LoadMap(0, "ClockMap");
  m.LoadMap(1, "ClockMap");
  ASSERT_TRUE(m.StepUntil([&] { return m.timer(0).Initialized() && m.timer(1).Initialized(); }, 30 * 2))
      << Dump(m.world(1).log());
  m.Step(2);
  EXPECT_EQ(m.timer(1).m_Reference, m.timer(0).m_Reference);
  ASSERT_TRUE(m.StepUntil([&] { return m.timer(0).isFinish && m.timer(1).isFinish; }, 30 * 62));
  EXPECT_NEAR(m.Remaining(1), 0.0, 0.05);
}

TEST(MatchClock, TheStartCountdownReachesEveryoneAndANewMasterStartsItAgain) {
  ClockRoom m(3);
  // Set before the clients meet, since the clock picks its way of starting once the map runs. Meet
  // is used below and not Start, which would wait until the countdown was over.
  for (int i = 0; i < 3; ++i) kz_GameData::Mutable(m.world(i)).useCountDownOnStart = true;
  NetTable props = RoomFor("ClockMap", GameMode::FFA, true, RoundStyle::OneMacht);
  ASSERT_TRUE(m.Meet(props, "ClockMap"));
  // Stops partway through a countdown that begins at 7, so that the restart below can be told
  // apart from one that merely carried on from 4.
  ASSERT_TRUE(m.StepUntil([&] { return m.timer(2).countDown == 4; }, 30 * 4)) << Dump(m.world(2).log());
  EXPECT_EQ(TextOf(m.world(2), "MatchClock/Countdown"), "4");
  EXPECT_FALSE(m.timer(2).Initialized());
  EXPECT_EQ(m.timer(1).TimeState, RoomTimeState::Countdown);

  m.client(0).LeaveRoom();
  ASSERT_TRUE(m.StepUntil([&] { return m.client(1).IsMasterClient(); }));
  EXPECT_EQ(m.timer(1).countDown, 7) << "the new master counts from the start";
  // Seven seconds of new countdown fit in the eight allowed here.
  ASSERT_TRUE(m.StepUntil([&] { return m.timer(1).Initialized() && m.timer(2).Initialized(); }, 30 * 8));
  m.Step(2);
  EXPECT_EQ(m.timer(1).m_Reference, m.timer(2).m_Reference);
  EXPECT_EQ(m.timer(2).TimeState, RoomTimeState::Started);
  // This test sets no length of its own, so 600 is what the room has without one.
  EXPECT_NEAR(m.Remaining(2), 600.0, 0.2);
  EXPECT_TRUE(m.StepUntil([&] { return m.manager(2).GameMatchState == MatchState::Playing; }));
}

// Client 1 is not the master, yet sends both calls to everyone. The refusals are looked for in
// client 0's log, because it is the receiver that checks who sent a call.
TEST(MatchClock, StartCallsCountOnlyFromTheMaster) {
  ClockRoom m(2);
  ASSERT_TRUE(m.Start(RoundStyle::OneMacht, 600));
  {
    World::Scope scope(m.world(1));
    m.timer(1).GetComponent<NetworkView>()->RPC("RpcCountDown", Rpc::All(), int32_t{0});
    m.timer(1).GetComponent<NetworkView>()->RPC("RpcStartTime", Rpc::All(), int32_t{0});
  }
  // The calls travel over the network, so a few steps must pass before client 0 can have logged
  // them.
  m.Step(3);
  EXPECT_TRUE(
      m.world(0).log().Has("A \"RpcCountDown\" from client1, who is not the master client, was dropped"));
  EXPECT_TRUE(
      m.world(0).log().Has("A \"RpcStartTime\" from client1, who is not the master client, was dropped"));
}

}  // namespace
}  // namespace vekt::test
