// A client whose link dies comes back on its own: it retries further apart each time, tells what it
// is doing, and takes its actor back without the game on either side seeing a leave or a join.
#include <gtest/gtest.h>

#include "support/harness.h"
#include "support/net/harness.h"

namespace vekt::test {
namespace {

constexpr double kPeerTimeout = 5;

// Two clients in room "r" on a relay that keeps places for 20 s; client 1's link dies `cutIn`
// seconds from now for `cutFor` seconds.
struct Cut {
  NetHarness net;
  std::vector<double> attempts;   // when client 1 started each attempt to come back
  std::vector<std::string> told;  // its status texts, each change once
  double lostAt;                  // when both ends notice the link dead

  Cut(double cutIn, double cutFor, size_t relayKeeps = 4 * 1024 * 1024)
      : net(0, Options(relayKeeps)), lostAt(net.now() + cutIn + kPeerTimeout) {
    net.AddClient();
    net::LinkConditions link;
    link.outages = {{net.now() + cutIn, cutFor}};
    link.peerTimeout = kPeerTimeout;
    net.AddClient({}, link);
    net.world(1).log().SetObserver([this](const LogLine& l) {
      if (l.text.find("Reconnecting to the networking service, attempt") != std::string::npos)
        attempts.push_back(net.now());
    });
  }
  static NetHarness::Options Options(size_t relayKeeps) {
    NetHarness::Options o;
    o.relay.roomListInterval = 0;
    o.relay.reconnectGrace = 20;
    o.relay.maxResumeBytes = relayKeeps;
    return o;
  }
  // Steps `seconds`, noting client 1's status whenever it changes.
  void Run(double seconds) {
    const int frames = static_cast<int>(seconds / net.dt() + 0.5);
    for (int i = 0; i < frames; ++i) {
      net.Step();
      std::string text(ReconnectStatusText(net.client(1).Reconnection()));
      if (!text.empty() && (told.empty() || told.back() != text)) told.push_back(text);
    }
  }
};

std::vector<double> Gaps(const std::vector<double>& times, double from) {
  std::vector<double> gaps;
  for (double t : times) {
    gaps.push_back(t - from);
    from = t;
  }
  return gaps;
}

TEST(NetSession, AClientWhoseLinkDiesComesBackWithItsActorAndMissesNothing) {
  Cut cut(3, 11.5);
  ASSERT_TRUE(cut.net.ConnectAll());
  ASSERT_TRUE(cut.net.MeetInRoom("r"));
  NetRecorder zero(cut.net, 0), one(cut.net, 1);
  NetworkService& a = cut.net.client(0);
  NetworkService& b = cut.net.client(1);
  const int32_t actor = b.LocalPlayer().ActorNumber();
  b.LocalPlayer().SetCustomProperties({{"Kills", NetValue(2)}});
  cut.Run(2);

  // While the link is dead, and after it is noticed lost, both sides go on talking to each other.
  cut.Run(2);
  a.RaiseEvent(7, {{"n", NetValue(1)}});
  cut.Run(5);
  EXPECT_EQ(b.Reconnection(), ReconnectStatus::Reconnecting);
  EXPECT_TRUE(b.InRoom());
  a.RaiseEvent(7, {{"n", NetValue(2)}});
  b.RaiseEvent(8, {{"from", NetValue(actor)}});
  b.LocalPlayer().SetCustomProperties({{"Kills", NetValue(3)}});
  ASSERT_TRUE(cut.net.StepUntil([&] { return b.Reconnection() == ReconnectStatus::Reconnected; }, 30 * 20));
  cut.Run(1);

  // Tries at once-and-a-half-second steps doubling (0.5, 1, 2, 4 s) and gets through once the link is
  // back, 14.5 s after the start.
  ASSERT_EQ(cut.attempts.size(), 4u);
  const std::vector<double> gaps = Gaps(cut.attempts, cut.lostAt);
  for (size_t i = 0; i < gaps.size(); ++i) EXPECT_NEAR(gaps[i], 0.5 * (1 << i), 0.1) << "attempt " << i + 1;
  EXPECT_EQ(cut.told, (std::vector<std::string>{"reconnecting\u2026", "reconnected"}));
  EXPECT_TRUE(b.world().log().HasFragment("Lost the connection to the networking service; reconnecting"));
  EXPECT_TRUE(b.world().log().HasFragment("Reconnected to the networking service as actor"));

  // Nobody saw the actor go or come, and it is the same actor with its properties.
  for (const char* e : {"left", "joined", "connected"})
    EXPECT_FALSE(one.Saw(e)) << e << "\n" << Dump(b.world().log());
  EXPECT_FALSE(one.Saw("disconnected Timeout"));
  EXPECT_FALSE(zero.Saw("gone " + std::to_string(actor)));
  EXPECT_FALSE(zero.Saw("entered " + std::to_string(actor)));
  EXPECT_EQ(b.LocalPlayer().ActorNumber(), actor);
  EXPECT_EQ(a.PlayerByActor(actor).CustomProperties().Get<int32_t>("Kills"), 3);
  // Each event sent across the gap arrived once, in order.
  std::vector<int32_t> got;
  for (auto& e : one.raised)
    if (e.code == 7) got.push_back(e.payload.Get<int32_t>("n"));
  EXPECT_EQ(got, (std::vector<int32_t>{1, 2}));
  ASSERT_EQ(zero.raised.size(), 1u);
  EXPECT_EQ(zero.raised[0].sender, actor);
  EXPECT_EQ(cut.net.relay().core().heldCount(), 0u);
}

TEST(NetSession, AClientThatCannotComeBackWithinTheGracePeriodGivesUpAndLeaves) {
  Cut cut(3, 60);
  ASSERT_TRUE(cut.net.ConnectAll());
  ASSERT_TRUE(cut.net.MeetInRoom("r"));
  NetRecorder zero(cut.net, 0), one(cut.net, 1);
  const int32_t actor = cut.net.client(1).LocalPlayer().ActorNumber();
  cut.Run(3 + kPeerTimeout + 25);

  EXPECT_EQ(cut.told, (std::vector<std::string>{"reconnecting\u2026", "gave up reconnecting"}));
  EXPECT_EQ(cut.net.client(1).State(), ClientState::Disconnected);
  EXPECT_TRUE(one.Saw("disconnected Timeout"));
  EXPECT_TRUE(zero.Saw("gone " + std::to_string(actor))) << "the room saw it leave after the grace period";
  // Bounded: at most the attempts that fit in the grace period (0.5 + 1 + 2 + 4 + 4 + 4 + 4 s).
  EXPECT_EQ(cut.attempts.size(), 7u);
  EXPECT_TRUE(cut.net.client(1).world().log().HasFragment("Gave up reconnecting to the networking service"));
}

TEST(NetSession, AClientTheRelayLetGoIsRefusedItsPlaceAndGivesUpAtOnce) {
  // While it is away the room sends more than the relay keeps for it: its place goes.
  Cut cut(3, 8, 4000);
  ASSERT_TRUE(cut.net.ConnectAll());
  ASSERT_TRUE(cut.net.MeetInRoom("r"));
  NetRecorder zero(cut.net, 0), one(cut.net, 1);
  const int32_t actor = cut.net.client(1).LocalPlayer().ActorNumber();
  cut.Run(3 + kPeerTimeout + 0.2);
  for (int i = 0; i < 8; ++i) cut.net.client(0).RaiseEvent(7, {{"pad", NetValue(std::string(1000, 'x'))}});
  cut.Run(10);

  EXPECT_TRUE(zero.Saw("gone " + std::to_string(actor)));
  EXPECT_EQ(cut.told, (std::vector<std::string>{"reconnecting\u2026", "gave up reconnecting"}));
  EXPECT_TRUE(one.Saw("disconnected Timeout"));
  EXPECT_TRUE(cut.net.client(1).world().log().HasFragment("the relay did not give the place back"))
      << Dump(cut.net.client(1).world().log());
  // The link is back 3 s after the loss: the third attempt (at 3.5 s) is answered, and no more follow.
  EXPECT_EQ(cut.attempts.size(), 3u);
}

}  // namespace
}  // namespace vekt::test
