// Four clients of one battle royale on links of 100 ± 30 ms one way with 5 % loss see the same match:
// a few seeded, shortened matches compared field by field (the long run is vekt_soak).
#include <gtest/gtest.h>

#include "consistency/checker.h"

namespace vekt::test {
namespace {

TEST(Consistency, FourClientsOnALaggyLossyNetworkSeeTheSameShortMatch) {
  for (uint64_t seed : {1, 2}) {
    ConsistencyOptions o;
    o.seed = seed;
    o.roundSeconds = 60;
    o.timeLimit = 120;
    o.airplaneSpeed = 0.2f;
    MatchReport r = RunConsistencyMatch(o);
    ASSERT_TRUE(r.failure.empty()) << r.failure;
    EXPECT_TRUE(r.finished) << "seed " << seed;
    EXPECT_GT(r.participants, 4) << "seed " << seed;
    std::string found;
    for (const Divergence& d : r.divergences) found += d.ToString() + "\n";
    EXPECT_TRUE(r.divergences.empty()) << "seed " << seed << ":\n" << found;
  }
}

}  // namespace
}  // namespace vekt::test
