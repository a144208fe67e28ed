// Bots in the battle-royale map: the navigation mesh of the island, a bot walking it to the zone, and a
// battle royale of bots that ends with one survivor and the final banner on every client.
#include <set>
#include <string>
#include <vector>

#include "game/bots/ai_manager.h"
#include "game/bots/ai_shooter_agent.h"
#include "game/match/blue_ray_controller.h"
#include "game/match/game_manager.h"
#include "game/match/player_rank.h"
#include "game/match/properties_keys.h"
#include "game/match/safe_distance_mapper.h"
#include "match/match_fixture.h"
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

TEST(BotBattle, ABotsOnlyBattleRoyaleEndsWithOneSurvivorOnEveryClient) {
  MatchRoom m(2);
  ASSERT_TRUE(m.net.ConnectAll());
  RoomOptions options;
  options.customRoomProperties = RoomFor("Island", GameMode::FFA, false);
  options.customRoomProperties.Set(PropertiesKeys::WithBotsKey, true);
  options.maxPlayers = 8;
  ASSERT_TRUE(m.client(0).CreateRoom("match", options));
  ASSERT_TRUE(m.StepUntil([&] { return m.client(0).InRoom(); }));
  ASSERT_TRUE(m.net.Join(1, "match"));
  ASSERT_TRUE(m.StepUntil([&] { return m.client(0).PlayerList().size() == 2; }));
  m.LoadMap(0, "Island");
  m.LoadMap(1, "Island");
  m.Step(3);
  ASSERT_EQ(m.world(0).FindObjectOfType<kz_AIMananger>()->BotsStatistics.size(), 6u);

  // The people stay in the airplane (there is none): the bots fight it out.
  ASSERT_TRUE(m.StepUntil([&] { return m.clock(0).finishes > 0 && m.clock(1).finishes > 0; }, 30 * 600))
      << Dump(m.world(0).log());
  std::set<std::string> banners;
  for (int i = 0; i < 2; ++i) {
    World::Scope scope(m.world(i));
    int alive = 0;
    for (const VektPlayerPtr& r : m.world(i).FindObjectOfType<SafeDistanceMapper>()->OthersActorsInScene)
      alive += r->isAlive ? 1 : 0;
    EXPECT_EQ(alive, 1) << "client " << i;
    EXPECT_EQ(m.world(i).FindObjectOfType<PlayerRank>()->Rank.size(), 5u) << "client " << i;
    m.manager(i).OnGameTimeFinish(true);  // what the match clock does at the finish
    banners.insert(TextOf(m.world(i), "HUD/Final/Winner"));
  }
  ASSERT_EQ(banners.size(), 1u) << "every client names the same survivor";
  EXPECT_NE(*banners.begin(), " WON THIS ROUND!");
}

}  // namespace
}  // namespace vekt::test
