// Four clients of one battle royale on links of 100 ± 30 ms one way with 5 % loss see the same match:
// a few seeded, shortened matches compared field by field, one test each (the long run is vekt_soak).
#include <gtest/gtest.h>

#include "consistency/checker.h"
#include "game/loot/gun_pickup.h"
#include "game/loot/inventory.h"
#include "platform/engine.h"

namespace vekt::test {
namespace {

std::string Listed(const std::vector<Divergence>& divergences) {
  std::string found;
  for (const Divergence& d : divergences) found += d.ToString() + "\n";
  return found;
}

class Consistency : public ::testing::TestWithParam<uint64_t> {};

TEST_P(Consistency, FourClientsOnALaggyLossyNetworkSeeTheSameShortMatch) {
  ConsistencyOptions o;
  o.seed = GetParam();
  o.roomSize = 6;
  o.roundSeconds = 30;
  o.timeLimit = 80;
  o.airplaneSpeed = 0.4f;
  o.summaries = false;  // the long run compares them
  MatchReport r = RunConsistencyMatch(o);
  ASSERT_TRUE(r.failure.empty()) << r.failure;
  EXPECT_TRUE(r.finished);
  EXPECT_GT(r.participants, 4) << "the players left the airplane";
  EXPECT_TRUE(r.divergences.empty()) << Listed(r.divergences);
}

INSTANTIATE_TEST_SUITE_P(Seeded, Consistency, ::testing::Values(1, 2));

// One client's link dies for 8 s in the middle of the match, long enough for both ends to call it
// lost: the client comes back with its actor, and the match goes on for everyone, itself included.
TEST(ConsistencyReconnect, AClientWhoseLinkDiesForSecondsComesBackAndTheMatchGoesOnForIt) {
  ConsistencyOptions o;
  o.seed = 3;
  o.roomSize = 6;
  o.roundSeconds = 30;
  o.timeLimit = 80;
  o.airplaneSpeed = 0.4f;
  o.summaries = false;
  o.cutClient = 2;
  o.cut = {10, 8};
  o.peerTimeout = 3;
  o.reconnectGrace = 20;
  MatchReport r = RunConsistencyMatch(o);
  ASSERT_TRUE(r.failure.empty()) << r.failure;
  EXPECT_TRUE(r.finished);
  EXPECT_EQ(r.reconnection, (std::vector<std::string>{"", "", "reconnected", ""}));
  EXPECT_TRUE(r.divergences.empty()) << Listed(r.divergences);
}

// Clients that join the battle royale under way: one while the players still ride the airplane, one
// after the first deaths of players and bots, one after the zone has moved. Every client, late or not,
// ends the round with the same winner, the same dead in the same order and the same survivors.
TEST(ConsistencyLateJoin, ClientsWhoJoinTheMatchUnderWayEndItAsTheOthersDo) {
  ConsistencyOptions o;
  o.seed = 4;
  o.roomSize = 8;       // 4 bots at the start, places for the newcomers
  o.roundSeconds = 75;  // the room stays open to newcomers until 30 s before the end
  o.timeLimit = 120;
  o.airplaneSpeed = 0.25f;
  o.summaries = false;
  o.lateJoins = {2, 20, 38};
  MatchReport r = RunConsistencyMatch(o);
  ASSERT_TRUE(r.failure.empty()) << r.failure;
  EXPECT_TRUE(r.finished);
  for (size_t k = 0; k < o.lateJoins.size(); ++k) EXPECT_GE(r.lateLoaded[k], o.lateJoins[k]) << "late " << k;
  EXPECT_GT(r.deaths, 0);
  EXPECT_TRUE(r.divergences.empty()) << Listed(r.divergences);
}

TEST(ConsistencyChecker, NamesTheFirstTimeAndFieldOfAPlantedDivergenceAndWhatEachClientHolds) {
  // At 10 s client 2 alone loses the first gun of the first crate, as a lost take would.
  ConsistencyOptions o;
  o.roomSize = 6;
  o.stopAfter = 16;
  bool planted = false;
  o.onFrame = [&](double t, std::vector<World*>& clients) {
    if (planted || t < 10) return;
    World& w = *clients[2];
    World::Scope scope(w);
    w.DestroyImmediate(&w.FindObjectOfType<InventoryManager>()->Crates[0]->InventoryWeapons[0]->gameObject());
    planted = true;
  };
  MatchReport r = RunConsistencyMatch(o);
  ASSERT_TRUE(r.failure.empty()) << r.failure;
  ASSERT_TRUE(planted);
  ASSERT_EQ(r.divergences.size(), 1u) << r.divergences.front().ToString();
  const Divergence& d = r.divergences.front();
  EXPECT_EQ(d.field, "crate 0");
  EXPECT_EQ(d.time, 15);  // the first fixed point after it
  EXPECT_EQ(d.b, 2);
  EXPECT_EQ(d.valueB.substr(0, 8), "Crate [-") << d.ToString();
  EXPECT_EQ(d.valueA.find("Crate [-"), std::string::npos) << d.ToString();
}

}  // namespace
}  // namespace vekt::test
