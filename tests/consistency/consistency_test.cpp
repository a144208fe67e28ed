// Four clients of one battle royale on links of 100 ± 30 ms one way with 5 % loss see the same match:
// a few seeded, shortened matches compared field by field, one test each (the long run is vekt_soak).
#include <gtest/gtest.h>

#include "consistency/checker.h"

namespace vekt::test {
namespace {

class Consistency : public ::testing::TestWithParam<uint64_t> {};

TEST_P(Consistency, FourClientsOnALaggyLossyNetworkSeeTheSameShortMatch) {
  ConsistencyOptions o;
  o.seed = GetParam();
  o.roundSeconds = 40;
  o.timeLimit = 90;
  o.airplaneSpeed = 0.25f;
  MatchReport r = RunConsistencyMatch(o);
  ASSERT_TRUE(r.failure.empty()) << r.failure;
  EXPECT_TRUE(r.finished);
  EXPECT_GT(r.participants, 4) << "the players left the airplane";
  std::string found;
  for (const Divergence& d : r.divergences) found += d.ToString() + "\n";
  EXPECT_TRUE(r.divergences.empty()) << found;
}

INSTANTIATE_TEST_SUITE_P(Seeded, Consistency, ::testing::Values(1, 2, 3));

}  // namespace
}  // namespace vekt::test
