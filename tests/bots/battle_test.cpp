// Bots in the battle-royale map: the navigation mesh of the island, a bot walking it to the zone, and a
// battle royale of bots that ends with one survivor and the final banner on every client.
#include <set>
#include <string>
#include <vector>

#include "bots/bot_room.h"
#include "game/bots/ai_manager.h"
#include "game/bots/ai_shooter_agent.h"
#include "game/match/blue_ray_controller.h"
#include "game/match/game_manager.h"
#include "game/match/match_time_manager.h"
#include "game/match/player_rank.h"
#include "game/match/properties_keys.h"
#include "game/match/safe_distance_mapper.h"
#include "platform/navigation.h"
#include "platform/physics.h"
#include "support/harness.h"

namespace vekt::test {
namespace {

// Whether the straight walk from a to b (at knee height) runs into a wall.
bool Blocked(World& w, Vector3 a, Vector3 b) {
  a.y += 0.5f;
  b.y += 0.5f;
  RaycastHit hit;
  return w.physics().Linecast(a, b, &hit, kDefaultRaycastLayers, QueryTriggers::Ignore) &&
         hit.collider->gameObject().CompareTag("Concrete");
}

TEST(BotNavigation, APathAroundTheIslandsHousesAndABotWalkingItToTheZone) {
  MatchRoom m(1);
  ASSERT_TRUE(m.Meet(RoomFor("Island", GameMode::FFA, false), "Island"));
  m.Step(2);
  World& w = m.world(0);
  World::Scope scope(w);
  NavMesh& nav = NavMesh::Of(w);
  NavMeshSettings settings;
  settings.layerMask = ~w.GetMask({"Character", "Zone", "Item", "Player", "AI"});
  ASSERT_TRUE(nav.Build(w, settings)) << Dump(w.log());
  EXPECT_GT(nav.stats().polygons, 100);

  // From the south of the first house to the north of it: its only door faces south, so the way
  // leads around it, and no leg of it crosses a wall.
  const Vector3 from(40, 0, 20), to(40, 0, 42);
  ASSERT_TRUE(Blocked(w, from, to)) << "the house stands between";
  std::vector<Vector3> corners;
  ASSERT_TRUE(nav.FindPath(from, to, corners));
  ASSERT_GE(corners.size(), 3u);
  EXPECT_LT(math::Distance(corners.back(), to), 1.0f);
  float length = 0;
  for (size_t i = 1; i < corners.size(); ++i) {
    EXPECT_FALSE(Blocked(w, corners[i - 1], corners[i])) << "leg " << i;
    length += math::Distance(corners[i - 1], corners[i]);
  }
  EXPECT_GT(length, math::Distance(from, to) + 2.0f);
  Vector3 inside;
  EXPECT_TRUE(nav.ClosestPoint({40, 0, 30}, 2, inside)) << "the floor inside the house is walkable";

  // A bot south of the house with the zone's target north of it walks there.
  GameObject* bot =
      m.client(0).InstantiateRoomObject("BotTeam1", from, math::Identity(), NetArgs("Walker", Team::None));
  ASSERT_NE(bot, nullptr);
  BlueRayController& zone = *w.FindObjectOfType<BlueRayController>();
  zone.TimeIndex = 0;
  zone.CircleCenter = to;
  zone.CircleRadius = Vector3(2, 1000, 2);
  kz_AIShooterAgent& agent = *bot->GetComponent<kz_AIShooterAgent>();
  ASSERT_TRUE(m.StepUntil([&] { return math::Distance(bot->transform().position(), to) < 2.0f; }, 30 * 25))
      << "stuck at " << bot->transform().position().x << "," << bot->transform().position().z;
  EXPECT_FALSE(agent.path().empty());
}

TEST(BotBattle, ABotsOnlyBattleRoyaleEndsWithOneSurvivorAndTheBannerOnEveryClient) {
  // The map's own match clock ends the round; the people never leave the airplane (the map has none
  // yet), so the six bots fight it out.
  BotRoom r(2, 2, 8, RoomFor("Island", GameMode::FFA, false), "Island", {}, true);
  MatchRoom& m = r.m;
  ASSERT_EQ(r.roster().BotsStatistics.size(), 6u);
  auto finished = [&](int i) { return m.world(i).FindObjectOfType<kz_MatchTimeManager>()->isFinish; };
  ASSERT_TRUE(m.StepUntil([&] { return finished(0) && finished(1); }, 30 * 600)) << Dump(m.world(0).log());
  std::set<std::string> banners;
  for (int i = 0; i < 2; ++i) {
    int alive = 0;
    for (const VektPlayerPtr& p : m.world(i).FindObjectOfType<SafeDistanceMapper>()->OthersActorsInScene)
      alive += p->isAlive ? 1 : 0;
    EXPECT_EQ(alive, 1) << "client " << i;
    EXPECT_EQ(m.world(i).FindObjectOfType<PlayerRank>()->Rank.size(), 5u) << "client " << i;
    banners.insert(TextOf(m.world(i), "HUD/Final/Winner"));
  }
  ASSERT_EQ(banners.size(), 1u) << "every client names the same survivor";
  EXPECT_NE(*banners.begin(), " WON THIS ROUND!");
  EXPECT_NE(banners.begin()->find(" WON THIS ROUND!"), std::string::npos);
}

}  // namespace
}  // namespace vekt::test
