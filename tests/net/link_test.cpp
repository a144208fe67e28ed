// The impaired link: reliable messages once and in order however bad the link, unreliable ones lost,
// repeated and reordered on the way but only ever forward at the receiving end, all of it the same
// for the same seed; and the texts of its command-line options.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <string>
#include <vector>

#include "net/link_conditions.h"

namespace vekt::net {
namespace {

// The transport underneath: what the link passes on toward the relay is kept; what the test puts in
// `incoming` comes out of the next poll.
class Wire : public ClientTransport {
 public:
  // Only the channel and the decoded number are kept, because the tests check which messages
  // passed and in what order, not their bytes.
  struct Sent {
    Channel channel;
    uint32_t number;
  };
  std::vector<Sent> sent;
  std::deque<TransportEvent> incoming;
  bool Connect() override { return true; }
  void Send(Channel channel, const uint8_t* data, size_t size) override {
    sent.push_back(Sent{channel, Number(data, size)});
  }
  void Flush() override {}
  // Clearing the queue hands each event out once; without it every later poll would repeat the
  // moved-from events.
  void Poll(std::vector<TransportEvent>& out) override {
    for (auto& e : incoming) out.push_back(std::move(e));
    incoming.clear();
  }
  void Disconnect() override {}
  // Set by Abandon alone, so a test can tell a connection dropped without a word from one closed
  // through Disconnect, which leaves no mark here.
  bool abandoned = false;
  void Abandon() override { abandoned = true; }
  std::string Describe() const override { return "wire"; }
  // Inverse of Message. A message of any other size gives ~0u, which no test sends, so a cut or
  // grown message shows as a wrong number. The casts come before the shifts because a byte of 128
  // or more shifted by 24 would not fit an int.
  static uint32_t Number(const uint8_t* d, size_t size) {
    return size == 4 ? uint32_t(d[0]) | uint32_t(d[1]) << 8 | uint32_t(d[2]) << 16 | uint32_t(d[3]) << 24
                     : ~0u;
  }
};

// Low byte first: 300 becomes 2C 01 00 00, and Number reads back 0x2C + (1 << 8) = 300.
Bytes Message(uint32_t n) {
  return {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
}

// One message as it came out of the link, stamped with the frame of Drive in which that happened.
// The defaulted comparison covers the frame too, so equal traces mean equal timing as well as
// equal order.
struct Delivery {
  int frame;
  Channel channel;
  uint32_t number;
  bool operator==(const Delivery&) const = default;
};

struct Trace {
  std::vector<Delivery> up, down;  // what reached the relay, what reached the client
  LinkStats upStats, downStats;
};

// 600 frames of 1/30 s: each frame one reliable and one unreliable message each way (numbered in
// sending order per channel), then 300 quiet frames for the late ones.
Trace Drive(const LinkConditions& c) {
  // The link reads this variable through its clock, so time moves only where the loop sets it.
  double now = 0;
  // The link owns the wire; this raw pointer stays valid only as long as the link lives.
  Wire* wire = new Wire;
  ImpairedTransport link(std::unique_ptr<ClientTransport>(wire), c, [&] { return now; });
  Trace r;
  // Index of the first sent message not yet recorded, so each one is stamped once, with the frame
  // in which it reached the wire.
  size_t seen = 0;
  std::vector<TransportEvent> polled;
  for (int f = 0; f < 900; ++f) {
    // Computed from the frame number and not summed up, so rounding does not build up: frame 150
    // is exactly 5 s and frame 210 exactly 7 s, the edges the outage test relies on.
    now = f / 30.0;
    if (f < 600) {
      for (Channel ch : {kReliable, kUnreliable}) {
        Bytes m = Message(static_cast<uint32_t>(f));
        link.Send(ch, m.data(), m.size());
        TransportEvent e;
        e.channel = ch;
        e.data = m;
        wire->incoming.push_back(std::move(e));
      }
    }
    polled.clear();
    link.Poll(polled);
    for (const TransportEvent& e : polled) r.down.push_back({f, e.channel, Wire::Number(e.data.data(), 4)});
    link.Flush();
    for (; seen < wire->sent.size(); ++seen)
      r.up.push_back({f, wire->sent[seen].channel, wire->sent[seen].number});
  }
  r.upStats = link.upStats();
  r.downStats = link.downStats();
  return r;
}

// Both channels number their messages from 0, so order can only be checked within one channel.
std::vector<Delivery> On(const std::vector<Delivery>& all, Channel ch) {
  std::vector<Delivery> out;
  for (const Delivery& d : all)
    if (d.channel == ch) out.push_back(d);
  return out;
}

TEST(ImpairedLink, ReliableArrivesOnceInOrderLateByItsLatencyAndUnreliableOnlyForward) {
  struct Case {
    const char* name;
    LinkDirection d;
  };
  // Times are in seconds and chances are fractions of 1: the first row is 0.1 s latency, 0.03 s
  // jitter and 0.05 loss.
  const Case cases[] = {
      {"100 +- 30 ms, 5 % loss", {0.1, 0.03, 0.05, 0, 0}},
      {"0 +- 80 ms, 30 % loss, duplicates and reordering", {0, 0.08, 0.3, 0.3, 0.3}},
      {"clean", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Trace r = Drive(LinkConditions::Both(c.d, 7));
    for (auto [deliveries, stats] : {std::pair{&r.up, &r.upStats}, std::pair{&r.down, &r.downStats}}) {
      std::vector<Delivery> reliable = On(*deliveries, kReliable), unreliable = On(*deliveries, kUnreliable);
      ASSERT_EQ(reliable.size(), 600u);
      for (size_t i = 0; i < reliable.size(); ++i) {
        ASSERT_EQ(reliable[i].number, i);
        // Message i was sent in frame i, so i / 30 is its sending time. In the first case the
        // bound is 0.1 - 0.03 = 0.07 s: two frames (0.067 s) would be too early, three (0.1 s)
        // pass. The 1e-9 absorbs rounding.
        const double late = reliable[i].frame / 30.0 - i / 30.0;
        EXPECT_GE(late + 1e-9, c.d.latency - c.d.jitter);
      }
      // Strictly greater, so a repeat fails here just as a step back does.
      for (size_t i = 1; i < unreliable.size(); ++i)
        ASSERT_GT(unreliable[i].number, unreliable[i - 1].number);
      EXPECT_EQ(stats->unreliable, 600u);
      EXPECT_EQ(stats->delivered, unreliable.size());
      // Every copy, first or repeated, must end in exactly one of the three counts; a copy counted
      // twice or not at all breaks the sum.
      EXPECT_EQ(stats->unreliable + stats->duplicated, stats->lost + stats->stale + stats->delivered);
      // The tolerance is 30 messages of 600: at 0.3 loss, 150 to 210 may be lost.
      EXPECT_NEAR(static_cast<double>(stats->lost) / 600, c.d.loss, 0.05);
      if (c.d.duplicate > 0) {
        EXPECT_GT(stats->duplicated, 100u);
      }
      if (c.d.reorder > 0) {
        EXPECT_GT(stats->stale, stats->duplicated);  // late ones dropped beside repeats
      }
    }
  }
}

TEST(ImpairedLink, AShortOutageHoldsReliableMessagesBackAndTakesTheOthers) {
  LinkConditions c;
  c.outages = {{5, 2}};  // frames 150 to 209
  // Longer than the 2 s outage, so the connection must survive it.
  c.peerTimeout = 10;
  Trace r = Drive(c);
  for (const std::vector<Delivery>* deliveries : {&r.up, &r.down}) {
    std::vector<Delivery> reliable = On(*deliveries, kReliable), unreliable = On(*deliveries, kUnreliable);
    ASSERT_EQ(reliable.size(), 600u) << "every one, and no end of the connection";
    for (size_t i = 0; i < reliable.size(); ++i) {
      ASSERT_EQ(reliable[i].number, i);
      if (i >= 150 && i < 210) {
        // Sent while the link was down, so none may come out before the outage ends at 7 s, which
        // is frame 210.
        EXPECT_GE(reliable[i].frame, 210) << i;
      }
    }
    for (const Delivery& d : unreliable) EXPECT_TRUE(d.number < 150 || d.number >= 210) << d.number;
  }
  // One unreliable message per frame over 60 frames; the reliable ones of the same span still
  // arrive.
  EXPECT_EQ(r.upStats.cut, 60u);
  EXPECT_EQ(r.downStats.cut, 60u);
}

TEST(ImpairedLink, AnOutageOfThePeerTimeoutEndsTheConnectionWithoutAGoodbye) {
  double now = 0;
  LinkConditions c;
  c.outages = {{1, 30}};
  c.peerTimeout = 5;
  Wire* wire = new Wire;
  ImpairedTransport link(std::unique_ptr<ClientTransport>(wire), c, [&] { return now; });
  ASSERT_TRUE(link.Connect());
  std::vector<TransportEvent> polled;
  const Bytes m = Message(1);
  // The last step is at 5.9 s, just short of the outage's start plus the timeout, 1 + 5 = 6 s, so
  // nothing may be reported yet.
  for (int i = 0; i < 60; ++i) {
    now = i / 10.0;
    link.Send(kReliable, m.data(), m.size());
    link.Flush();
    link.Poll(polled);
  }
  EXPECT_TRUE(polled.empty());
  EXPECT_FALSE(wire->abandoned);
  now = 6;
  link.Poll(polled);
  ASSERT_EQ(polled.size(), 1u);
  EXPECT_EQ(polled[0].type, TransportEvent::Type::Disconnected);
  EXPECT_EQ(polled[0].close, TransportEvent::Close::Timeout);
  EXPECT_TRUE(wire->abandoned);
  // The sends at 0 to 0.9 s; the one at 1.0 s already falls into the outage.
  EXPECT_EQ(wire->sent.size(), 10u) << "only what went before the outage";
  // A new connection during the outage fails; one after it works.
  Wire* second = new Wire;
  ImpairedTransport retry(std::unique_ptr<ClientTransport>(second), c, [&] { return now; });
  // The time is still 6 s, inside the outage of 1 to 31 s. The failure shows both in the return
  // value and as an event in the next poll.
  EXPECT_FALSE(retry.Connect());
  polled.clear();
  retry.Poll(polled);
  ASSERT_EQ(polled.size(), 1u);
  EXPECT_EQ(polled[0].close, TransportEvent::Close::ConnectFailed);
  // Start plus length, 1 + 30: the end itself no longer belongs to the outage.
  now = 31;
  ImpairedTransport after(std::make_unique<Wire>(), c, [&] { return now; });
  EXPECT_TRUE(after.Connect());
}

TEST(ImpairedLink, TheSameSeedGivesTheSameDeliveriesAndAnotherSeedOthers) {
  const LinkDirection d{0.1, 0.03, 0.05, 0.02, 0.02};
  // Each run builds a new link, so nothing carries over and only the seed can make a difference.
  Trace a = Drive(LinkConditions::Both(d, 11)), b = Drive(LinkConditions::Both(d, 11)),
        other = Drive(LinkConditions::Both(d, 12));
  EXPECT_EQ(a.up, b.up);
  EXPECT_EQ(a.down, b.down);
  EXPECT_NE(a.down, other.down);
}

TEST(ImpairedLink, EachDirectionKeepsItsOwnConditionsAndAGoodbyeTakesWhatIsHeld) {
  double now = 0;
  Wire* wire = new Wire;
  LinkConditions c;
  c.up.latency = 0.5;  // nothing delays what comes down
  ImpairedTransport link(std::unique_ptr<ClientTransport>(wire), c, [&] { return now; });
  Bytes m = Message(1);
  link.Send(kReliable, m.data(), m.size());
  TransportEvent e;
  e.data = Message(2);
  wire->incoming.push_back(e);
  std::vector<TransportEvent> polled;
  // The clock stays at 0 throughout: what comes down is due at once, while what goes up waits for
  // 0.5 s.
  link.Poll(polled);
  link.Flush();
  EXPECT_EQ(polled.size(), 1u);
  EXPECT_TRUE(wire->sent.empty());
  // The held message must reach the wire now, although its latency has not passed.
  link.Disconnect();
  ASSERT_EQ(wire->sent.size(), 1u);
  EXPECT_EQ(wire->sent[0].number, 1u);
}

TEST(ImpairedLink, ReadsItsOptionTexts) {
  struct Lag {
    const char* text;
    bool ok;
    double latency, jitter;
  };
  // Values come back in the unit of the text, so 100 stays 100. The bytes C2 B1 are the plus-minus
  // sign in UTF-8; the literal is split after them because a hex escape would swallow the digits
  // that follow.
  const Lag lags[] = {{"100", true, 100, 0},
                      {"100\xC2\xB1"
                       "30",
                       true, 100, 30},
                      {"100+-30", true, 100, 30},
                      {"0~2.5", true, 0, 2.5},
                      {"", false, 0, 0},
                      {"100\xC2\xB1", false, 0, 0},
                      {"-5", false, 0, 0},
                      {"100+-x", false, 0, 0},
                      {"20000", false, 0, 0},
                      {"nan", false, 0, 0},
                      {"100 ", false, 0, 0}};
  for (const Lag& l : lags) {
    // Start values that no valid text gives: a refused text such as "100+-x" must leave latency at
    // -1, even though its first half is a valid number.
    double latency = -1, jitter = -1;
    std::string error;
    EXPECT_EQ(ParseFakeLag(l.text, latency, jitter, error), l.ok) << l.text;
    if (l.ok) {
      EXPECT_EQ(latency, l.latency) << l.text;
      EXPECT_EQ(jitter, l.jitter) << l.text;
    } else {
      EXPECT_FALSE(error.empty()) << l.text;
      EXPECT_EQ(latency, -1) << l.text;
    }
  }
  struct Loss {
    const char* text;
    bool ok;
    double percent;
  };
  // The percent sign is optional, and 100 is the highest value accepted.
  for (const Loss& l : {Loss{"5", true, 5}, Loss{"2.5%", true, 2.5}, Loss{"100", true, 100},
                        Loss{"101", false, 0}, Loss{"%", false, 0}, Loss{"-1", false, 0}}) {
    double percent = -1;
    std::string error;
    EXPECT_EQ(ParseFakeLoss(l.text, percent, error), l.ok) << l.text;
    if (l.ok) {
      EXPECT_EQ(percent, l.percent) << l.text;
    }
  }
}

}  // namespace
}  // namespace vekt::net
