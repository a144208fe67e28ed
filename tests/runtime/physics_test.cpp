// Physics: triggers, queries, rigid bodies, collision rules and the character controller.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "platform/content.h"
#include "platform/engine.h"
#include "platform/json.h"
#include "platform/physics.h"
#include "support/harness.h"

namespace vekt {
namespace {

using test::MakeWorld;
using test::Step;

// One fixed step per frame: the World's fixed step is 0.02 s.
constexpr float kFixed = 0.02f;

GameObject& Box(World& w, const std::string& name, Vector3 pos, Vector3 size, bool trigger = false,
                int layer = 0) {
  World::Batch batch(w);  // fields set before the collider enters the scene
  GameObject& go = w.CreateObject(name);
  go.transform().setPosition(pos);
  go.setLayer(layer);
  auto& box = go.AddComponent<BoxCollider>();
  box.setSize(size);
  box.setIsTrigger(trigger);
  return go;
}

GameObject& Ball(World& w, const std::string& name, Vector3 pos, float radius, bool trigger = false) {
  World::Batch batch(w);
  GameObject& go = w.CreateObject(name);
  go.transform().setPosition(pos);
  auto& s = go.AddComponent<SphereCollider>();
  s.setRadius(radius);
  s.setIsTrigger(trigger);
  return go;
}

// Counts the trigger callbacks its object receives.
struct TriggerLog : Component {
  int enter = 0, stay = 0, exit = 0;
  std::string last;
  void OnTriggerEnter(Collider& other) override { ++enter, last = other.gameObject().name(); }
  void OnTriggerStay(Collider& other) override { ++stay, last = other.gameObject().name(); }
  void OnTriggerExit(Collider& other) override { ++exit, last = other.gameObject().name(); }
  std::string Counts() const {
    return std::to_string(enter) + "/" + std::to_string(stay) + "/" + std::to_string(exit);
  }
};

// ---------------------------------------------------------------------------------------------
// Triggers

TEST(PhysicsTriggers, EnterStayExitOncePerFixedStepOnBothSides) {
  auto w = MakeWorld();
  GameObject& zone = Box(*w, "Zone", {0, 0, 0}, {2, 2, 2}, true);
  GameObject& ball = Ball(*w, "Ball", {5, 0, 0}, 0.5f);
  auto& zoneLog = zone.AddComponent<TriggerLog>();
  auto& ballLog = ball.AddComponent<TriggerLog>();

  Step(*w, 2, kFixed);
  EXPECT_EQ(zoneLog.Counts(), "0/0/0");
  ball.transform().setPosition({0.5f, 0, 0});
  Step(*w, 1, kFixed);
  EXPECT_EQ(zoneLog.Counts(), "1/0/0");
  EXPECT_EQ(ballLog.Counts(), "1/0/0");
  EXPECT_EQ(zoneLog.last, "Ball");
  EXPECT_EQ(ballLog.last, "Zone");
  Step(*w, 3, kFixed);
  EXPECT_EQ(zoneLog.Counts(), "1/3/0");
  // Two fixed steps in one frame: two stays.
  Step(*w, 1, 2 * kFixed);
  EXPECT_EQ(zoneLog.Counts(), "1/5/0");
  ball.transform().setPosition({1.6f, 0, 0});  // just outside: 1 + 0.5 < 1.6
  Step(*w, 1, kFixed);
  EXPECT_EQ(zoneLog.Counts(), "1/5/1");
  EXPECT_EQ(ballLog.Counts(), "1/5/1");
  Step(*w, 3, kFixed);
  EXPECT_EQ(zoneLog.Counts(), "1/5/1");
}

TEST(PhysicsTriggers, DisablingOrDestroyingEitherSideEndsThePairAtOnce) {
  enum class End {
    DisableTriggerCollider,
    DisableOtherCollider,
    DeactivateTrigger,
    DestroyOther,
    DestroyTrigger
  };
  struct Case {
    const char* name;
    End end;
  };
  for (const Case& c : {Case{"disable the trigger's collider", End::DisableTriggerCollider},
                        Case{"disable the other collider", End::DisableOtherCollider},
                        Case{"deactivate the trigger's object", End::DeactivateTrigger},
                        Case{"destroy the other object", End::DestroyOther},
                        Case{"destroy the trigger's object", End::DestroyTrigger}}) {
    SCOPED_TRACE(c.name);
    auto w = MakeWorld();
    GameObject& zone = Box(*w, "Zone", {0, 0, 0}, {2, 2, 2}, true);
    GameObject& ball = Ball(*w, "Ball", {0, 0, 0}, 0.5f);
    auto& zoneLog = zone.AddComponent<TriggerLog>();
    auto& ballLog = ball.AddComponent<TriggerLog>();
    Step(*w, 2, kFixed);
    ASSERT_EQ(zoneLog.Counts(), "1/1/0");

    TriggerLog& survivor = (c.end == End::DestroyTrigger) ? ballLog : zoneLog;
    switch (c.end) {
      case End::DisableTriggerCollider:
        zone.GetComponent<BoxCollider>()->setEnabled(false);
        break;
      case End::DisableOtherCollider:
        ball.GetComponent<SphereCollider>()->setEnabled(false);
        break;
      case End::DeactivateTrigger:
        zone.SetActive(false);
        break;
      case End::DestroyOther:
        w->Destroy(&ball);
        break;
      case End::DestroyTrigger:
        w->Destroy(&zone);
        break;
    }
    Step(*w, 1, kFixed);  // a destroy takes effect at the end of this frame
    EXPECT_EQ(survivor.exit, 1);
    const int stays = survivor.stay;
    Step(*w, 3, kFixed);
    EXPECT_EQ(survivor.exit, 1) << "one exit only";
    EXPECT_EQ(survivor.stay, stays) << "no stay after the end";
    EXPECT_EQ(survivor.enter, 1);
  }
}

TEST(PhysicsTriggers, ReactToCharacterControllersButNotToOtherTriggers) {
  auto w = MakeWorld();
  GameObject& zone = Box(*w, "Zone", {0, 0, 0}, {4, 4, 4}, true);
  auto& log = zone.AddComponent<TriggerLog>();
  Ball(*w, "OtherZone", {0.5f, 0, 0}, 1.0f, true);
  GameObject& walker = w->CreateObject("Walker");
  walker.transform().setPosition({10, 0, 0});
  walker.AddComponent<CharacterController>();
  Step(*w, 1, kFixed);
  EXPECT_EQ(log.Counts(), "0/0/0") << "two triggers do not meet";
  walker.GetComponent<CharacterController>()->Move({-9.5f, 0, 0});
  Step(*w, 1, kFixed);
  EXPECT_EQ(log.Counts(), "1/0/0");
  EXPECT_EQ(log.last, "Walker");
}

TEST(PhysicsTriggers, AHookThatDestroysItsPartnerGetsNoFurtherCallsForIt) {
  // Destroying the other object inside OnTriggerEnter must neither crash nor report a stay later.
  struct Killer : TriggerLog {
    void OnTriggerEnter(Collider& other) override {
      TriggerLog::OnTriggerEnter(other);
      world().DestroyImmediate(&other.gameObject());
    }
  };
  auto w = MakeWorld();
  GameObject& zone = Box(*w, "Zone", {0, 0, 0}, {2, 2, 2}, true);
  auto& killer = zone.AddComponent<Killer>();
  Ball(*w, "A", {0, 0, 0}, 0.3f);
  Ball(*w, "B", {0.2f, 0, 0}, 0.3f);
  Step(*w, 3, kFixed);
  EXPECT_EQ(killer.enter, 2);
  EXPECT_EQ(killer.stay, 0);
  EXPECT_EQ(w->physics().colliderCount(), 1u);
}

TEST(PhysicsTriggers, AHookThatDisablesAColliderStopsItsLaterCallsInTheSamePass) {
  // The first zone's pairs are dispatched first (its collider is older); its stay hook disables a
  // collider resting in the second zone, whose stay comes later in the same pass.
  struct Disabler : Component {
    Collider* victim = nullptr;
    void OnTriggerStay(Collider&) override {
      if (victim) victim->setEnabled(false);
    }
  };
  auto w = MakeWorld();
  GameObject& first = Box(*w, "First", {0, 0, 0}, {2, 2, 2}, true);
  auto& disabler = first.AddComponent<Disabler>();
  Ball(*w, "Visitor", {0, 0, 0}, 0.3f);
  GameObject& second = Box(*w, "Second", {10, 0, 0}, {2, 2, 2}, true);
  auto& log = second.AddComponent<TriggerLog>();
  GameObject& victim = Ball(*w, "Victim", {10, 0, 0}, 0.3f);
  Step(*w, 2, kFixed);
  ASSERT_EQ(log.Counts(), "1/1/0");
  disabler.victim = victim.GetComponent<SphereCollider>();
  Step(*w, 1, kFixed);
  EXPECT_EQ(log.Counts(), "1/1/1") << "an exit, and no stay for the disabled collider";
  Step(*w, 2, kFixed);
  EXPECT_EQ(log.Counts(), "1/1/1");
}

TEST(PhysicsTriggers, ChangedCollisionRulesEndAndRestartAPairAtRest) {
  // Nothing moves: only the rules change, and the trigger hears of it at the next step.
  enum class Rule { IgnorePair, IgnoreLayers, ChangeLayer };
  const int debris = 9;
  for (Rule rule : {Rule::IgnorePair, Rule::IgnoreLayers, Rule::ChangeLayer}) {
    SCOPED_TRACE(static_cast<int>(rule));
    auto w = MakeWorld();
    Physics& p = w->physics();
    GameObject& zone = Box(*w, "Zone", {0, 0, 0}, {2, 2, 2}, true);
    auto& log = zone.AddComponent<TriggerLog>();
    GameObject& ball = Ball(*w, "Ball", {0, 0, 0}, 0.5f);
    if (rule == Rule::IgnoreLayers) ball.setLayer(debris);
    if (rule == Rule::ChangeLayer) p.IgnoreLayerCollision(0, debris);
    Collider& zoneBox = *zone.GetComponent<BoxCollider>();
    Collider& ballSphere = *ball.GetComponent<SphereCollider>();
    Step(*w, 2, kFixed);
    ASSERT_EQ(log.Counts(), "1/1/0");

    auto apply = [&](bool on) {
      switch (rule) {
        case Rule::IgnorePair:
          p.IgnoreCollision(zoneBox, ballSphere, on);
          break;
        case Rule::IgnoreLayers:
          p.IgnoreLayerCollision(0, debris, on);
          break;
        case Rule::ChangeLayer:
          ball.setLayer(on ? debris : 0);
          break;
      }
    };
    apply(true);
    Step(*w, 2, kFixed);
    EXPECT_EQ(log.Counts(), "1/1/1");
    apply(false);
    Step(*w, 2, kFixed);
    EXPECT_EQ(log.Counts(), "2/2/1");
  }
}

// ---------------------------------------------------------------------------------------------
// Queries

TEST(PhysicsQueries, RaycastHonoursLayersAndTriggers) {
  auto w = MakeWorld();
  const int enemies = 8, walls = 9;
  w->SetLayerName(enemies, "Enemies");
  w->SetLayerName(walls, "Walls");
  // Along +Z from the origin: a trigger at 2, an "Ignore Raycast" box at 4, an enemy at 6, a wall at 8.
  Box(*w, "Trigger", {0, 0, 2}, {1, 1, 1}, true);
  Box(*w, "Ignored", {0, 0, 4}, {1, 1, 1}, false, int(kIgnoreRaycastLayer));
  Box(*w, "Enemy", {0, 0, 6}, {1, 1, 1}, false, enemies);
  Box(*w, "Wall", {0, 0, 8}, {1, 1, 1}, false, walls);

  struct Case {
    const char* name;
    uint32_t mask;
    QueryTriggers triggers;
    bool globalHitsTriggers;
    const char* expected;  // nullptr: no hit
  };
  const uint32_t enemyMask = w->GetMask({"Enemies"}), wallMask = w->GetMask({"Walls"});
  for (const Case& c : {
           Case{"default mask hits the trigger", kDefaultRaycastLayers, QueryTriggers::UseGlobal, true,
                "Trigger"},
           Case{"global setting off skips it", kDefaultRaycastLayers, QueryTriggers::UseGlobal, false,
                "Enemy"},
           Case{"ignore overrides the global", kDefaultRaycastLayers, QueryTriggers::Ignore, true, "Enemy"},
           Case{"collide overrides the global", kDefaultRaycastLayers, QueryTriggers::Collide, false,
                "Trigger"},
           Case{"all layers reach Ignore Raycast", kAllLayers, QueryTriggers::Ignore, true, "Ignored"},
           Case{"walls only", wallMask, QueryTriggers::Collide, true, "Wall"},
           Case{"enemies or walls", enemyMask | wallMask, QueryTriggers::Collide, true, "Enemy"},
           Case{"an empty mask", 0, QueryTriggers::Collide, true, nullptr},
       }) {
    SCOPED_TRACE(c.name);
    w->physics().queriesHitTriggers = c.globalHitsTriggers;
    RaycastHit hit;
    bool any = w->physics().Raycast({0, 0, 0}, {0, 0, 1}, &hit, 100, c.mask, c.triggers);
    if (!c.expected) {
      EXPECT_FALSE(any);
      continue;
    }
    ASSERT_TRUE(any);
    EXPECT_EQ(hit.collider->gameObject().name(), c.expected);
    EXPECT_EQ(hit.transform(), &hit.collider->transform());
    const float face = hit.collider->transform().position().z - 0.5f;
    EXPECT_NEAR(hit.distance, face, 1e-3f);
    EXPECT_NEAR(hit.point.z, face, 1e-3f);
    EXPECT_NEAR(hit.normal.z, -1, 1e-3f);
  }
  // Short rays stop short; a zero direction never hits.
  EXPECT_FALSE(w->physics().Raycast({0, 0, 0}, {0, 0, 1}, nullptr, 1.4f));
  EXPECT_FALSE(w->physics().Raycast({0, 0, 0}, {0, 0, 0}, nullptr));
}

TEST(PhysicsQueries, RaycastAllLineSphereCastAndOverlaps) {
  auto w = MakeWorld();
  Box(*w, "Near", {0, 0, 3}, {1, 1, 1});
  Box(*w, "Far", {0, 0, 6}, {1, 1, 1});
  Box(*w, "Aside", {1.2f, 0, 10}, {1, 1, 1});  // 0.7 m beside the ray's line at its nearest face
  Physics& p = w->physics();

  auto all = p.RaycastAll({0, 0, 0}, {0, 0, 1}, 100);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].collider->gameObject().name(), "Near");
  EXPECT_EQ(all[1].collider->gameObject().name(), "Far");
  EXPECT_NEAR(all[1].distance, 5.5f, 1e-3f);

  RaycastHit hit;
  ASSERT_TRUE(p.Raycast({0, 0, 3}, {0, 0, 1}, &hit)) << "a ray from inside a collider passes out of it";
  EXPECT_EQ(hit.collider->gameObject().name(), "Far");
  EXPECT_FALSE(p.Linecast({0, 0, 0}, {0, 0, 2.4f}, &hit)) << "ends before the first box";
  ASSERT_TRUE(p.Linecast({0, 0, 8}, {0, 0, 0}, &hit)) << "runs backwards into the far box";
  EXPECT_EQ(hit.collider->gameObject().name(), "Far");
  EXPECT_NEAR(hit.point.z, 6.5f, 1e-3f);
  EXPECT_NEAR(hit.normal.z, 1, 1e-3f);

  // A sphere cast hits a box a ray along the same line misses: the sphere meets the box's near edge
  // (x 0.7, z 9.5) when its centre is sqrt(0.8² - 0.7²) in front of it. Box edges are rounded by the
  // collision margin (4 cm), so sweeps are that exact against them.
  ASSERT_TRUE(p.SphereCast({0, 0, 7}, 0.8f, {0, 0, 1}, &hit, 10));
  EXPECT_EQ(hit.collider->gameObject().name(), "Aside");
  const float ahead = std::sqrt(0.8f * 0.8f - 0.7f * 0.7f);
  EXPECT_NEAR(hit.distance, 9.5f - ahead - 7, 0.04f);
  EXPECT_NEAR(hit.point.x, 0.7f, 0.04f);
  EXPECT_NEAR(hit.point.z, 9.5f, 0.04f);
  EXPECT_NEAR(hit.normal.x, -0.7f / 0.8f, 0.03f);
  EXPECT_NEAR(hit.normal.z, -ahead / 0.8f, 0.03f);
  EXPECT_FALSE(p.Raycast({0, 0, 7}, {0, 0, 1}, nullptr, 10));

  auto names = [](const std::vector<Collider*>& cs) {
    std::vector<std::string> out;
    for (Collider* c : cs) out.push_back(c->gameObject().name());
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(names(p.OverlapSphere({0, 0, 4.5f}, 1.1f)), (std::vector<std::string>{"Far", "Near"}));
  EXPECT_EQ(names(p.OverlapSphere({0, 0, 4.5f}, 0.9f)), (std::vector<std::string>{}));
  EXPECT_EQ(names(p.OverlapBox({0, 0, 4.5f}, {0.5f, 0.5f, 1.1f})), (std::vector<std::string>{"Far", "Near"}));
  EXPECT_TRUE(p.CheckSphere({0.6f, 0, 3}, 0.2f));
  EXPECT_FALSE(p.CheckSphere({0.8f, 0, 3}, 0.2f));
}

TEST(PhysicsQueries, CollidersFollowTheirObjectsAndTheirScale) {
  auto w = MakeWorld();
  GameObject& parent = w->CreateObject("Parent");
  GameObject& box = Box(*w, "Box", {0, 0, 5}, {1, 1, 1});
  box.transform().SetParent(&parent.transform());
  RaycastHit hit;
  ASSERT_TRUE(w->physics().Raycast({0, 0, 0}, {0, 0, 1}, &hit));
  EXPECT_NEAR(hit.distance, 4.5f, 1e-3f);
  // Moving the parent moves the child's collider; scaling it scales the box.
  parent.transform().setPosition({0, 0, 2});
  parent.transform().setLocalScale({3, 3, 3});
  ASSERT_TRUE(w->physics().Raycast({0, 0, 0}, {0, 0, 1}, &hit));
  EXPECT_NEAR(hit.distance, 2 + 15 - 1.5f, 1e-3f);
  auto* collider = box.GetComponent<BoxCollider>();
  Bounds b = collider->bounds();
  EXPECT_NEAR(b.center.z, 17, 1e-3f);
  EXPECT_NEAR(b.extents.x, 1.5f, 0.05f);
  // The collider's own queries see the same moved, scaled box.
  ASSERT_TRUE(collider->Raycast({0, 0, 0}, {0, 0, 1}, &hit, 100));
  EXPECT_NEAR(hit.distance, 15.5f, 1e-3f);
  EXPECT_EQ(hit.collider, collider);
  EXPECT_FALSE(collider->Raycast({3, 0, 0}, {0, 0, 1}, &hit, 100));
  const Vector3 nearest = collider->ClosestPoint({0, 4, 0});
  EXPECT_NEAR(nearest.y, 1.5f, 1e-3f);
  EXPECT_NEAR(nearest.z, 15.5f, 1e-3f);
  EXPECT_EQ(collider->ClosestPoint({0.2f, 0, 17}), Vector3(0.2f, 0, 17)) << "inside: the point itself";
  // A disabled collider is gone from queries.
  box.GetComponent<BoxCollider>()->setEnabled(false);
  EXPECT_FALSE(w->physics().Raycast({0, 0, 0}, {0, 0, 1}, &hit));
}

// A box two levels below the root follows every move of its ancestors, whether or not anything looked
// at the scene between the moves, and whatever moved last; a collider added below a moved object, one
// moved under a moved object and one destroyed after its move all come out right.
TEST(PhysicsQueries, CollidersDeepInAHierarchyFollowEveryMoveOfTheirAncestors) {
  struct Move {
    const char* who;  // "root" or "mid"
    Vector3 position;
    float yaw;  // degrees about Y
    bool look;  // a query right after this move
  };
  const std::vector<std::vector<Move>> cases = {
      {{"root", {0, 0, 2}, 0, false}, {"root", {0, 0, 3}, 0, false}},
      {{"root", {0, 0, 2}, 0, true}, {"root", {0, 0, 3}, 0, false}},
      {{"root", {0, 0, 2}, 0, false}, {"mid", {0, 0, 1}, 0, false}, {"root", {0, 0, 4}, 0, false}},
      {{"mid", {0, 0, 1}, 0, true}, {"root", {0, 0, 2}, 0, false}, {"root", {0, 0, 2}, 90, false}},
      {{"root", {0, 0, 0}, 180, false}, {"mid", {0, 0, -2}, 0, true}, {"root", {0, 0, 1}, 180, false}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    auto w = MakeWorld();
    GameObject& root = w->CreateObject("Root");
    GameObject& mid = w->CreateObject("Mid", &root.transform());
    GameObject& leaf = Box(*w, "Leaf", {0, 0, 5}, {1, 1, 1});
    leaf.transform().SetParent(&mid.transform());
    RaycastHit hit;
    for (const Move& m : cases[i]) {
      Transform& t = std::string(m.who) == "root" ? root.transform() : mid.transform();
      t.setLocalPosition(m.position);
      t.setLocalRotation(math::Euler(0, m.yaw, 0));
      if (m.look) w->physics().Raycast({0, 0, -50}, {0, 0, 1}, &hit, 200);
    }
    const Vector3 at = leaf.transform().position();
    ASSERT_TRUE(w->physics().Raycast(at + Vector3(0, 10, 0), {0, -1, 0}, &hit, 20)) << "case " << i;
    EXPECT_EQ(hit.collider, leaf.GetComponent<BoxCollider>()) << "case " << i;
    EXPECT_NEAR(hit.distance, 9.5f, 1e-3f) << "case " << i;
    if (math::Length(at - Vector3(0, 0, 5)) > 1.5f) {
      EXPECT_FALSE(w->physics().Raycast({0, 10, 5}, {0, -1, 0}, &hit, 20)) << "case " << i << ": left behind";
    }
  }

  auto w = MakeWorld();
  GameObject& root = w->CreateObject("Root");
  root.transform().setPosition({0, 0, 2});
  GameObject& late = Box(*w, "Late", {0, 0, 5}, {1, 1, 1});
  late.transform().SetParent(&root.transform(), false);  // local (0, 0, 5): world (0, 0, 7)
  GameObject& doomed = Box(*w, "Doomed", {3, 0, 0}, {1, 1, 1});
  root.transform().setPosition({0, 0, 4});
  doomed.transform().setPosition({3, 0, 1});
  w->DestroyImmediate(&doomed);
  RaycastHit hit;
  ASSERT_TRUE(w->physics().Raycast({0, 10, 9}, {0, -1, 0}, &hit, 20));
  EXPECT_EQ(hit.collider, late.GetComponent<BoxCollider>());
  EXPECT_FALSE(w->physics().Raycast({3, 10, 1}, {0, -1, 0}, &hit, 20)) << "the destroyed box is gone";
}

// Sweeps over a jagged terrain (coarse cells, ridges and pits, so that neighbouring triangles meet at
// sharp angles) stop where the swept shape first touches the surface: at the stop it neither sinks into
// any triangle nor hangs clear of all of them.
TEST(PhysicsQueries, SweepsOverJaggedTerrainStopOnTheFirstTriangleTheyTouch) {
  auto w = MakeWorld();
  TerrainCollider* terrain = nullptr;
  {
    World::Batch batch(*w);
    GameObject& go = w->CreateObject("Terrain");
    go.transform().setPosition({-32, 0, -32});
    terrain = &go.AddComponent<TerrainCollider>();
    terrain->setResolution(17);  // cells of 4 m
    terrain->setSize({64, 12, 64});
    terrain->Generate([](float x, float z) {
      const int cell = static_cast<int>(x / 4) * 7 + static_cast<int>(z / 4) * 13;
      return 1.5f * static_cast<float>(cell % 5) + 0.8f * std::sin(x * 0.7f) * std::cos(z * 0.4f) + 3;
    });
  }
  Step(*w, 1);
  // The distance from a point to the surface, from samples of the surface around it.
  auto clearance = [&](const Vector3& p, float reach) {
    float nearest = 1e9f;
    for (float dx = -reach; dx <= reach; dx += 0.04f)
      for (float dz = -reach; dz <= reach; dz += 0.04f) {
        const Vector3 s(p.x + dx, 0, p.z + dz);
        nearest = std::min(nearest, math::Length(Vector3(s.x, terrain->SampleHeight(s), s.z) - p));
      }
    return nearest;
  };
  const float radius = 0.45f;
  struct Cast {
    Vector3 from, direction;
  };
  std::vector<Cast> casts;
  for (int i = 0; i < 6; ++i)
    for (int k = 0; k < 6; ++k) {
      // Starts on cell edges, on diagonals and inside cells, above the highest point.
      const Vector3 at(-20 + i * 7.3f + (k % 2) * 2.0f, 16, -20 + k * 6.1f + (i % 3) * 1.3f);
      casts.push_back({at, {0, -1, 0}});
      casts.push_back({at, {0.7f, -1, 0.2f}});
      // Low and across, just clear of the surface where it starts: into the ridges.
      casts.push_back({{at.x, terrain->SampleHeight(at) + radius + 0.3f, at.z}, {-1, -0.15f, 0.6f}});
    }
  int hits = 0;
  for (const Cast& c : casts) {
    SCOPED_TRACE(math::ToString(c.from) + " towards " + math::ToString(c.direction));
    RaycastHit hit;
    if (!w->physics().SphereCast(c.from, radius, c.direction, &hit, 40)) continue;
    ++hits;
    const Vector3 centre = c.from + math::Normalize(c.direction) * hit.distance;
    const float gap = clearance(centre, radius + 0.1f);
    // Bullet's sweep may end a few centimetres into a steep face it grazes; a triangle the sweep
    // skipped lets the shape sink far deeper.
    EXPECT_GE(gap, radius - 0.1f) << "went into the surface";
    EXPECT_LE(gap, radius + 0.05f) << "stopped short of it";
  }
  EXPECT_GE(hits, static_cast<int>(casts.size()) * 2 / 3);
}

TEST(PhysicsQueries, ARepeatedSphereCastSeesEveryChangeNearItsPath) {
  // The same cast asked again, after one change near its path (and none elsewhere).
  enum class Change { None, Move, Disable, Destroy, LeaveTheMask, BecomeTrigger, Grow, SomethingNearer };
  struct Case {
    const char* name;
    Change change;
    const char* hits;  // the collider hit, or "" for none
    float distance;
  };
  for (const Case& c :
       {Case{"nothing", Change::None, "Floor", 4.5f}, Case{"the floor moves away", Change::Move, "", 0},
        Case{"the floor's collider is disabled", Change::Disable, "", 0},
        Case{"the floor is destroyed", Change::Destroy, "", 0},
        Case{"the floor leaves the cast's layers", Change::LeaveTheMask, "", 0},
        Case{"the floor becomes a trigger", Change::BecomeTrigger, "", 0},
        Case{"the floor grows", Change::Grow, "Floor", 3.5f},
        Case{"a ball comes between", Change::SomethingNearer, "Ball", 2.0f}}) {
    SCOPED_TRACE(c.name);
    auto w = MakeWorld();
    GameObject& floor = Box(*w, "Floor", {0, -0.5f, 0}, {4, 1, 4});
    auto cast = [&](RaycastHit& hit) {
      return w->physics().SphereCast({0, 5, 0}, 0.5f, {0, -1, 0}, &hit, 10, 1u << 0, QueryTriggers::Ignore);
    };
    RaycastHit first, again;
    ASSERT_TRUE(cast(first));
    ASSERT_TRUE(cast(again));
    EXPECT_EQ(again.distance, first.distance);
    EXPECT_EQ(again.collider, first.collider);
    auto* box = floor.GetComponent<BoxCollider>();
    switch (c.change) {
      case Change::None:
        break;
      case Change::Move:
        floor.transform().setPosition({10, -0.5f, 0});
        break;
      case Change::Disable:
        box->setEnabled(false);
        break;
      case Change::Destroy:
        w->DestroyImmediate(&floor);
        break;
      case Change::LeaveTheMask:
        floor.setLayer(3);
        break;
      case Change::BecomeTrigger:
        box->setIsTrigger(true);
        break;
      case Change::Grow:
        box->setSize({4, 3, 4});
        box->ShapeChanged();
        break;
      case Change::SomethingNearer:
        Ball(*w, "Ball", {0, 2, 0}, 0.5f);
        break;
    }
    RaycastHit hit;
    const bool found = cast(hit);
    EXPECT_EQ(found, *c.hits != 0);
    if (found && *c.hits) {
      EXPECT_EQ(hit.collider->gameObject().name(), c.hits);
      EXPECT_NEAR(hit.distance, c.distance, 0.05f);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Rigid bodies

GameObject& Crate(World& w, Vector3 pos, float mass = 1.0f) {
  World::Batch batch(w);
  GameObject& go = w.CreateObject("Crate");
  go.transform().setPosition(pos);
  go.AddComponent<BoxCollider>();
  go.AddComponent<Rigidbody>().mass = mass;
  return go;
}

TEST(PhysicsBodies, AFallingCrateComesToRestOnTheGround) {
  auto w = MakeWorld();
  Box(*w, "Ground", {0, -0.5f, 0}, {20, 1, 20});
  GameObject& crate = Crate(*w, {0, 5, 0});
  auto& rb = *crate.GetComponent<Rigidbody>();
  Step(*w, 10, kFixed);
  EXPECT_LT(crate.transform().position().y, 5.0f) << "gravity pulls it down";
  EXPECT_LT(rb.velocity().y, -1.0f);
  Step(*w, 150, kFixed);
  EXPECT_NEAR(crate.transform().position().y, 0.5f, 0.03f);
  EXPECT_NEAR(crate.transform().position().x, 0.0f, 0.03f);
  EXPECT_LT(math::Length(rb.velocity()), 0.05f);
  // A ray finds the crate's collider and, through it, its body.
  RaycastHit hit;
  ASSERT_TRUE(w->physics().Raycast({0, 10, 0}, {0, -1, 0}, &hit));
  EXPECT_EQ(hit.rigidbody(), &rb);
  EXPECT_NEAR(hit.point.y, 1.0f, 0.03f);
}

TEST(PhysicsBodies, ImpulsesAndVelocityChangesActAtOnceForcesOverTheStep) {
  struct Case {
    ForceMode mode;
    float expectedNow;        // velocity.x right after the call
    float expectedAfterStep;  // after one fixed step
  };
  // Mass 2, a push of 4 along X.
  for (const Case& c :
       {Case{ForceMode::Impulse, 2, 2}, Case{ForceMode::VelocityChange, 4, 4},
        Case{ForceMode::Force, 0, 4 / 2.0f * kFixed}, Case{ForceMode::Acceleration, 0, 4 * kFixed}}) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    auto w = MakeWorld();
    GameObject& crate = Crate(*w, {0, 0, 0}, 2.0f);
    auto& rb = *crate.GetComponent<Rigidbody>();
    rb.useGravity = false;
    rb.AddForce({4, 0, 0}, c.mode);
    EXPECT_NEAR(rb.velocity().x, c.expectedNow, 1e-4f);
    Step(*w, 1, kFixed);
    EXPECT_NEAR(rb.velocity().x, c.expectedAfterStep, 1e-4f);
    EXPECT_NEAR(crate.transform().position().x, c.expectedAfterStep * kFixed, 1e-4f);
  }
}

TEST(PhysicsBodies, KinematicBodiesFollowTheirTransformAndTakeNoForces) {
  auto w = MakeWorld();
  GameObject& crate = Crate(*w, {0, 3, 0});
  auto& rb = *crate.GetComponent<Rigidbody>();
  rb.setIsKinematic(true);
  rb.AddForce({0, 100, 0}, ForceMode::Impulse);
  Step(*w, 10, kFixed);
  EXPECT_NEAR(crate.transform().position().y, 3.0f, 1e-5f) << "no gravity, no impulse";
  rb.MovePosition({1, 3, 0});
  Step(*w, 1, kFixed);
  EXPECT_NEAR(crate.transform().position().x, 1.0f, 1e-5f);
  RaycastHit hit;
  ASSERT_TRUE(w->physics().Raycast({1, 10, 0}, {0, -1, 0}, &hit));
  EXPECT_EQ(hit.rigidbody(), &rb);
}

TEST(PhysicsBodies, ChildCollidersBelongToTheBody) {
  auto w = MakeWorld();
  Box(*w, "Ground", {0, -0.5f, 0}, {20, 1, 20});
  GameObject& crate = w->CreateObject("Crate");
  crate.transform().setPosition({0, 3, 0});
  GameObject& lid = Box(*w, "Lid", {0, 3.75f, 0}, {1, 0.5f, 1});
  lid.transform().SetParent(&crate.transform());
  auto& rb = crate.AddComponent<Rigidbody>();  // the body's own object has no collider
  Step(*w, 120, kFixed);
  // The lid's box rests on the ground and carries the body with it.
  EXPECT_NEAR(lid.transform().position().y, 0.25f, 0.03f);
  EXPECT_NEAR(crate.transform().position().y, -0.5f, 0.03f);
  EXPECT_EQ(lid.GetComponent<BoxCollider>()->attachedRigidbody(), &rb);
  RaycastHit hit;
  ASSERT_TRUE(w->physics().Raycast({0, 5, 0}, {0, -1, 0}, &hit));
  EXPECT_EQ(hit.collider, lid.GetComponent<BoxCollider>());
  EXPECT_EQ(hit.rigidbody(), &rb);
}

// Colliders moved a little at a time (the broadphase keeps room around a moved collider, so most of
// these moves leave its entry as it is): rays see each new pose, and a wall moved by its parent pushes
// a crate that had gone to sleep on the ground as well as one that is awake.
TEST(PhysicsBodies, CollidersMovedInSmallStepsMeetRaysAndBodies) {
  auto w = MakeWorld();
  Box(*w, "Ground", {0, -0.5f, 0}, {40, 1, 40});
  GameObject& asleep = Crate(*w, {0, 0.5f, 0});
  Step(*w, 200, kFixed);
  GameObject& awake = Crate(*w, {0, 0.5f, 10});
  const float restZ = 10;
  GameObject& rig = w->CreateObject("Rig");
  rig.transform().setPosition({4, 0, 0});
  GameObject& wallA = Box(*w, "WallA", {4, 0.5f, 0}, {1, 1, 1});
  GameObject& wallB = Box(*w, "WallB", {4, 0.5f, 10}, {1, 1, 1});
  wallA.transform().SetParent(&rig.transform());
  wallB.transform().SetParent(&rig.transform());
  RaycastHit hit;
  for (int i = 1; i <= 60; ++i) {
    rig.transform().setPosition({4 - 0.05f * i, 0, 0});
    Step(*w, 1, kFixed);
    if (i > 40) continue;  // the walls reach the crates at step 60
    ASSERT_TRUE(w->physics().Raycast({10, 0.5f, 0}, {-1, 0, 0}, &hit)) << i;
    EXPECT_NEAR(hit.distance, 10 - (4 - 0.05f * i) - 0.5f, 1e-3f) << i;
    EXPECT_EQ(hit.collider, wallA.GetComponent<BoxCollider>());
  }
  for (int i = 1; i <= 30; ++i) {
    rig.transform().setPosition({1 - 0.02f * i, 0, 0});
    Step(*w, 1, kFixed);
  }
  Step(*w, 10, kFixed);
  EXPECT_LT(asleep.transform().position().x, -0.3f) << "pushed out of the wall";
  EXPECT_LT(awake.transform().position().x, -0.3f);
  EXPECT_NEAR(awake.transform().position().z, restZ, 0.2f);
}

// Colliders moved while no body is dynamic look for no contact pairs: a body that becomes dynamic
// afterwards, new or switched from kinematic, still lands on where they went.
TEST(PhysicsBodies, BodiesThatBecomeDynamicAfterCollidersMovedLandOnThem) {
  for (const bool switched : {false, true}) {
    SCOPED_TRACE(switched ? "kinematic body made dynamic" : "body created later");
    auto w = MakeWorld();
    GameObject& floor = Box(*w, "Floor", {0, -0.5f, 0}, {2, 1, 2});
    Rigidbody* held = nullptr;
    if (switched) {
      held = Crate(*w, {6, 3, 0}).GetComponent<Rigidbody>();
      held->setIsKinematic(true);
    }
    // Small steps, so that the floor's broadphase entry is left and widened on the way, not only once.
    for (int i = 1; i <= 60; ++i) {
      floor.transform().setPosition({0.1f * i, -0.5f, 0});
      Step(*w, 1, kFixed);
    }
    Rigidbody& rb = held ? *held : *Crate(*w, {6, 3, 0}).GetComponent<Rigidbody>();
    if (held) held->setIsKinematic(false);
    Step(*w, 150, kFixed);
    EXPECT_NEAR(rb.transform().position().y, 0.5f, 0.05f) << "rests on the moved floor";
  }
}

TEST(PhysicsBodies, HitsOnABodyNameTheColliderThatWasHit) {
  auto w = MakeWorld();
  GameObject& body = Box(*w, "Body", {0, 0, 0}, {1, 1, 1});
  GameObject& arm = Ball(*w, "Arm", {3, 0, 0}, 0.5f);
  arm.transform().SetParent(&body.transform());
  auto& rb = body.AddComponent<Rigidbody>();
  rb.setIsKinematic(true);
  GameObject& zone = Box(*w, "Zone", {3, 0, 0}, {2, 2, 2}, true);
  auto& log = zone.AddComponent<TriggerLog>();
  Step(*w, 1, kFixed);
  EXPECT_EQ(log.Counts(), "1/0/0");
  EXPECT_EQ(log.last, "Arm");
  auto inside = w->physics().OverlapSphere({3, 0, 0}, 0.2f, kAllLayers, QueryTriggers::Ignore);
  ASSERT_EQ(inside.size(), 1u);
  EXPECT_EQ(inside[0], arm.GetComponent<SphereCollider>());
  EXPECT_EQ(inside[0]->attachedRigidbody(), &rb);
  // Moving the body carries both colliders: the arm leaves the zone, the box enters it.
  body.transform().setPosition({3, 0, 0});
  Step(*w, 1, kFixed);
  EXPECT_EQ(log.Counts(), "2/0/1");
  EXPECT_EQ(log.last, "Arm") << "the arm's exit comes after the box's enter";
}

TEST(PhysicsRules, IgnoredPairsStopContactsAndTriggersButNotQueries) {
  auto w = MakeWorld();
  GameObject& ground = Box(*w, "Ground", {0, -0.5f, 0}, {20, 1, 20});
  GameObject& zone = Box(*w, "Zone", {0, -3, 0}, {4, 2, 4}, true);
  auto& zoneLog = zone.AddComponent<TriggerLog>();
  GameObject& crate = Crate(*w, {0, 2, 0});
  Physics& p = w->physics();
  auto* crateBox = crate.GetComponent<BoxCollider>();
  p.IgnoreCollision(*crateBox, *ground.GetComponent<BoxCollider>());
  p.IgnoreCollision(*crateBox, *zone.GetComponent<BoxCollider>());
  EXPECT_TRUE(p.GetIgnoreCollision(*ground.GetComponent<BoxCollider>(), *crateBox));
  Step(*w, 60, kFixed);
  EXPECT_LT(crate.transform().position().y, -4.0f) << "fell through the ground";
  EXPECT_EQ(zoneLog.Counts(), "0/0/0") << "passed the zone unseen";
  EXPECT_TRUE(p.Raycast({0, 5, 0}, {0, -1, 0}, nullptr, 10)) << "rays still hit the ground";

  // The pair forgets a collider once it is destroyed, and only its own pairs go with it.
  GameObject& keeper = Box(*w, "Keeper", {9, 5, 9}, {1, 1, 1});
  GameObject& dropped = Box(*w, "Dropped", {-9, 5, 9}, {1, 1, 1});
  auto* groundBox = ground.GetComponent<BoxCollider>();
  p.IgnoreCollision(*keeper.GetComponent<BoxCollider>(), *groundBox);
  p.IgnoreCollision(*dropped.GetComponent<BoxCollider>(), *groundBox);
  p.IgnoreCollision(*groundBox, *dropped.GetComponent<BoxCollider>(), false);
  w->Destroy(&crate);
  Step(*w, 1, kFixed);
  GameObject& next = Crate(*w, {0, 2, 0});
  EXPECT_FALSE(p.GetIgnoreCollision(*next.GetComponent<BoxCollider>(), *groundBox));
  EXPECT_TRUE(p.GetIgnoreCollision(*groundBox, *keeper.GetComponent<BoxCollider>()));
  EXPECT_FALSE(p.GetIgnoreCollision(*groundBox, *dropped.GetComponent<BoxCollider>()));
  w->Destroy(&keeper);
  Step(*w, 1, kFixed);
  EXPECT_FALSE(p.GetIgnoreCollision(*groundBox, *dropped.GetComponent<BoxCollider>()));
  Step(*w, 100, kFixed);
  EXPECT_NEAR(next.transform().position().y, 0.5f, 0.03f);
}

TEST(PhysicsRules, IgnoredLayerPairsLetBodiesPass) {
  auto w = MakeWorld();
  const int debris = 10;
  Box(*w, "Ground", {0, -0.5f, 0}, {20, 1, 20});
  GameObject& crate = Crate(*w, {0, 2, 0});
  crate.setLayer(debris);
  w->physics().IgnoreLayerCollision(0, debris);
  EXPECT_TRUE(w->physics().GetIgnoreLayerCollision(debris, 0));
  Step(*w, 60, kFixed);
  EXPECT_LT(crate.transform().position().y, -4.0f);
}

// ---------------------------------------------------------------------------------------------
// Collider settings: the physics scene looks again only at colliders whose fields were set

// Whether a ray straight down at (x, z) hits something.
bool HitsAt(World& w, float x, float z) {
  return w.physics().Raycast({x, 10, z}, {0, -1, 0}, nullptr, 20);
}

TEST(PhysicsSettings, EveryWayOfSettingAFieldReachesTheSceneByTheNextStep) {
  // Each case grows or moves a 1 m box at the origin so that a ray down at x = 1.5 hits it.
  struct Case {
    const char* name;
    std::function<void(World&, BoxCollider&)> change;
  };
  auto contentField = [](World& w, BoxCollider& box, const char* field, Json value) {
    ContentContext ctx{w, "test.json", "box"};
    const FieldSetter* set = w.content().Find("BoxCollider")->Field(field);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ((*set)(box, value, ctx), "");
  };
  const Case cases[] = {
      {"size setter",
       [](World&, BoxCollider& box) {
         box.setSize({4, 1, 4});
       }},
      {"center setter",
       [](World&, BoxCollider& box) {
         box.setCenter({1.5f, 0, 0});
       }},
      {"content field on a live collider",
       [&](World& w, BoxCollider& box) {
         contentField(w, box, "size", Json{4, 1, 4});
       }},
      {"content field, then a bad value for it",
       [&](World& w, BoxCollider& box) {
         contentField(w, box, "center", Json{1.5f, 0, 0});
         ContentContext ctx{w, "test.json", "box"};
         EXPECT_NE((*w.content().Find("BoxCollider")->Field("center"))(box, Json{1, "x", 0}, ctx), "");
         EXPECT_EQ(box.center(), Vector3(1.5f, 0, 0)) << "a bad value leaves the field as it was";
       }},
      {"set while disabled, then enabled",
       [](World&, BoxCollider& box) {
         box.setEnabled(false);
         box.setSize({4, 1, 4});
         box.setEnabled(true);
       }},
      {"set, then disabled and enabled in the same frame",
       [](World&, BoxCollider& box) {
         box.setSize({4, 1, 4});
         box.setEnabled(false);
         box.setEnabled(true);
       }},
      {"set twice, the second undoing the first, then set again",
       [](World&, BoxCollider& box) {
         box.setSize({4, 1, 4});
         box.setSize({1, 1, 1});
         box.setCenter({1.5f, 0, 0});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = MakeWorld();
    GameObject& go = Box(*w, "Box", {0, 0, 0}, {1, 1, 1});
    Step(*w, 1, kFixed);
    ASSERT_FALSE(HitsAt(*w, 1.5f, 0));
    c.change(*w, *go.GetComponent<BoxCollider>());
    Step(*w, 1, kFixed);
    EXPECT_TRUE(HitsAt(*w, 1.5f, 0));
  }

  // Fields read from a content file are the ones the shape is built from.
  auto w = MakeWorld();
  test::LoadScene(*w, R"({"objects": [{"name": "Slab", "position": [0, 0, 0], "components": [
      {"type": "BoxCollider", "size": [1, 1, 1], "center": [1.5, 0, 0]},
      {"type": "SphereCollider", "radius": 0.5, "center": [-3, 0, 0]}]}]})");
  Step(*w, 1, kFixed);
  EXPECT_TRUE(HitsAt(*w, 1.5f, 0));
  EXPECT_TRUE(HitsAt(*w, -3, 0));
  EXPECT_FALSE(HitsAt(*w, 0, 0));
}

// Colliders set and then disabled or destroyed before the step leave nothing behind in the scene's
// list of changes, and the others set in the same frame are all seen.
TEST(PhysicsSettings, CollidersSetThenDisabledOrDestroyedInTheSameFrameMissNothing) {
  auto w = MakeWorld();
  std::vector<GameObject*> boxes;
  for (int i = 0; i < 6; ++i)
    boxes.push_back(&Box(*w, "Box" + std::to_string(i), {i * 10.0f, 0, 0}, {1, 1, 1}));
  Step(*w, 1, kFixed);
  for (GameObject* go : boxes) go->GetComponent<BoxCollider>()->setSize({4, 1, 4});
  boxes[0]->GetComponent<BoxCollider>()->setEnabled(false);
  w->DestroyImmediate(boxes[2]);
  boxes[4]->SetActive(false);
  Step(*w, 1, kFixed);
  for (int i : {1, 3, 5}) EXPECT_TRUE(HitsAt(*w, i * 10.0f + 1.5f, 0)) << "box " << i;
  for (int i : {0, 2, 4}) EXPECT_FALSE(HitsAt(*w, i * 10.0f, 0)) << "box " << i << " is out of the scene";
  boxes[0]->GetComponent<BoxCollider>()->setEnabled(true);
  boxes[4]->SetActive(true);
  Step(*w, 1, kFixed);
  for (int i : {0, 4})
    EXPECT_TRUE(HitsAt(*w, i * 10.0f + 1.5f, 0)) << "box " << i << " came back with its new size";
  // A collider set and then destroyed on a later frame, after its change was seen, is no trouble.
  boxes[1]->GetComponent<BoxCollider>()->setSize({1, 1, 1});
  w->Destroy(boxes[1]);
  Step(*w, 2, kFixed);
  EXPECT_FALSE(HitsAt(*w, 10, 0));
}

// The trigger flag and the object's layer, set on colliders already in the scene, change what they
// meet from the next step on.
TEST(PhysicsSettings, TriggerFlagAndLayerSetOnLiveCollidersTakeEffect) {
  auto w = MakeWorld();
  GameObject& zone = Box(*w, "Zone", {0, 0, 0}, {2, 2, 2});
  GameObject& ball = Ball(*w, "Ball", {0, 0.5f, 0}, 0.3f);
  auto& log = ball.AddComponent<TriggerLog>();
  Step(*w, 1, kFixed);
  EXPECT_EQ(log.Counts(), "0/0/0") << "two plain colliders";
  zone.GetComponent<BoxCollider>()->setIsTrigger(true);
  Step(*w, 1, kFixed);
  EXPECT_EQ(log.Counts(), "1/0/0");
  zone.GetComponent<BoxCollider>()->setIsTrigger(false);
  Step(*w, 1, kFixed);
  EXPECT_EQ(log.Counts(), "1/0/1");

  // A crate at rest on the ground falls through once the ground's layer no longer meets its own.
  const int debris = 10;
  GameObject& ground = Box(*w, "Ground", {50, -0.5f, 0}, {20, 1, 20});
  GameObject& crate = Crate(*w, {50, 0.6f, 0});
  crate.setLayer(debris);
  w->physics().IgnoreLayerCollision(3, debris);
  Step(*w, 60, kFixed);
  ASSERT_NEAR(crate.transform().position().y, 0.5f, 0.03f) << "rests on the ground";
  ground.setLayer(3);
  Step(*w, 60, kFixed);
  EXPECT_LT(crate.transform().position().y, -4.0f);
}

// ---------------------------------------------------------------------------------------------
// Character controller

// Walks its controller with a set speed and gravity of its own, as a player script would.
struct Walker : Component {
  Vector3 speed{0, 0, 0};
  float fall = 0;
  void Update() override {
    auto* cc = GetComponent<CharacterController>();
    const float dt = world().time().deltaTime;
    fall = cc->isGrounded() ? -1.0f : fall - 9.81f * dt;
    cc->Move((speed + Vector3(0, fall, 0)) * dt);
  }
};

CharacterController& Character(World& w, Vector3 pos, Vector3 speed = {0, 0, 0}) {
  GameObject& go = w.CreateObject("Player");
  go.transform().setPosition(pos);
  auto& cc = go.AddComponent<CharacterController>();
  go.AddComponent<Walker>().speed = speed;
  return cc;
}

TEST(PhysicsCharacter, LandsOnHillyTerrainAndReportsGrounded) {
  auto w = MakeWorld();
  test::LoadScene(*w, R"({"objects": [{"name": "Terrain", "components": [{"type": "TerrainCollider",
      "resolution": 65, "size": [64, 20, 64], "hills": [[32, 32, 20, 8], [10, 50, 8, 3]]}]}]})");
  auto* terrain = w->Find("Terrain")->GetComponent<TerrainCollider>();
  ASSERT_NE(terrain, nullptr);
  for (Vector3 start : {Vector3(32, 30, 32), Vector3(24.3f, 30, 38.7f), Vector3(11, 30, 49)}) {
    SCOPED_TRACE(math::ToString(start));
    CharacterController& cc = Character(*w, start);
    EXPECT_TRUE(test::StepUntil(
        *w, [&] { return cc.isGrounded(); }, 300))
        << "never landed";
    Step(*w, 10);
    EXPECT_TRUE(cc.isGrounded());
    EXPECT_TRUE(cc.collisionFlags() & kCollidedBelow);
    const Vector3 at = cc.transform().position();
    const float ground = terrain->SampleHeight(at);
    // The capsule's bottom floats at most a skin width above the surface under its centre (slopes
    // let it sit a little higher, on the uphill side).
    EXPECT_GE(at.y - cc.height() / 2, ground - 0.01f);
    EXPECT_LE(at.y - cc.height() / 2, ground + cc.skinWidth + 0.1f);
    EXPECT_NEAR(at.x, start.x, 0.05f) << "did not slide";
    EXPECT_NEAR(cc.velocity().y, 0, 0.1f);
    w->Destroy(&cc.gameObject());
    Step(*w, 1);
  }
  // The terrain's surface height matches what a ray finds.
  RaycastHit hit;
  ASSERT_TRUE(w->physics().Raycast({20.3f, 50, 27.9f}, {0, -1, 0}, &hit));
  EXPECT_NEAR(hit.point.y, terrain->SampleHeight(hit.point), 1e-3f);
}

TEST(PhysicsCharacter, SimpleMoveFallsUnderGravityAndWalks) {
  auto w = MakeWorld();
  Box(*w, "Ground", {0, -0.5f, 0}, {40, 1, 40});
  GameObject& go = w->CreateObject("Player");
  go.transform().setPosition({0, 3, 0});
  auto& cc = go.AddComponent<CharacterController>();
  for (int i = 0; i < 60; ++i) {
    w->Step(test::kDt);
    cc.SimpleMove({2, 5, 0});  // the 5 up is ignored
  }
  EXPECT_TRUE(cc.isGrounded());
  EXPECT_NEAR(go.transform().position().y, 1.0f, cc.skinWidth + 0.01f);
  EXPECT_NEAR(go.transform().position().x, 4.0f, 0.1f);
  EXPECT_NEAR(cc.velocity().x, 2.0f, 1e-3f);
}

TEST(PhysicsCharacter, SlidesAlongAWallInsteadOfStopping) {
  auto w = MakeWorld();
  Box(*w, "Ground", {0, -0.5f, 0}, {40, 1, 40});
  Box(*w, "Wall", {0, 1.5f, 3}, {40, 3, 1});  // face at z = 2.5
  CharacterController& cc = Character(*w, {0, 1.1f, 0}, {3, 0, 3});
  Step(*w, 60);  // two seconds: 6 m along each axis if nothing stopped it
  const Vector3 at = cc.transform().position();
  EXPECT_LE(at.z, 2.5f - cc.radius() + 1e-3f) << "never inside the wall";
  EXPECT_GE(at.z, 2.5f - cc.radius() - cc.skinWidth - 0.02f) << "stays against it";
  EXPECT_GT(at.x, 5.0f) << "slid along it";
  EXPECT_TRUE(cc.collisionFlags() & kCollidedSides);
  EXPECT_TRUE(cc.isGrounded());
  EXPECT_NEAR(cc.velocity().x, 3, 0.2f);
  EXPECT_NEAR(cc.velocity().z, 0, 0.2f);
}

TEST(PhysicsCharacter, ClimbsStepsBelowTheStepOffsetButNotHigherOnes) {
  struct Case {
    float height;
    bool climbs;
  };
  for (const Case& c : {Case{0.1f, true}, Case{0.25f, true}, Case{0.45f, false}, Case{1.0f, false}}) {
    SCOPED_TRACE(c.height);
    auto w = MakeWorld();
    Box(*w, "Ground", {0, -0.5f, 0}, {40, 1, 40});
    Box(*w, "Step", {0, c.height / 2, 5}, {40, c.height, 6});  // front face at z = 2
    CharacterController& cc = Character(*w, {0, 1.1f, 0}, {0, 0, 2});
    ASSERT_EQ(cc.stepOffset, 0.3f);
    Step(*w, 60);
    const Vector3 at = cc.transform().position();
    if (c.climbs) {
      EXPECT_GT(at.z, 3.0f);
      EXPECT_NEAR(at.y - cc.height() / 2, c.height, cc.skinWidth + 0.02f);
    } else {
      EXPECT_LE(at.z, 2.0f - cc.radius() + 1e-3f);
      EXPECT_NEAR(at.y - cc.height() / 2, 0, cc.skinWidth + 0.02f);
      EXPECT_TRUE(cc.collisionFlags() & kCollidedSides);
    }
    EXPECT_TRUE(cc.isGrounded());
  }
}

TEST(PhysicsCharacter, StopsUnderACeilingAndIsBlockedByBodies) {
  auto w = MakeWorld();
  Box(*w, "Ground", {0, -0.5f, 0}, {40, 1, 40});
  Box(*w, "Ceiling", {0, 3.5f, 0}, {40, 1, 40});  // underside at y = 3
  GameObject& crate = Crate(*w, {0, 0.5f, 3});    // near face at z = 2.5
  crate.GetComponent<Rigidbody>()->setIsKinematic(true);
  CharacterController& cc = Character(*w, {0, 1.1f, 0});
  cc.gameObject().GetComponent<Walker>()->setEnabled(false);
  uint32_t flags = cc.Move({0, 5, 0});
  EXPECT_EQ(flags, uint32_t(kCollidedAbove));
  EXPECT_LE(cc.transform().position().y + cc.height() / 2, 3.0f + 1e-3f);
  EXPECT_FALSE(cc.isGrounded());
  flags = cc.Move({0, -5, 0});
  EXPECT_EQ(flags, uint32_t(kCollidedBelow));
  flags = cc.Move({0, 0, 5});
  EXPECT_TRUE(flags & kCollidedSides);
  EXPECT_LE(cc.transform().position().z, 2.5f - cc.radius() + 1e-3f);
  EXPECT_GT(cc.transform().position().z, 1.8f);
}

TEST(PhysicsCharacter, AStandingCharacterNoticesWhatChangesUnderIt) {
  // A character standing still asks the same questions on every step; the answers must follow the
  // ground when it goes, stops colliding, or rises into the capsule.
  enum class Change { Disable, Ignore, Raise };
  for (Change change : {Change::Disable, Change::Ignore, Change::Raise}) {
    SCOPED_TRACE(static_cast<int>(change));
    auto w = MakeWorld();
    GameObject& floor = Box(*w, "Floor", {0, -0.5f, 0}, {4, 1, 4});
    CharacterController& cc = Character(*w, {0, 1.1f, 0});
    Step(*w, 10);
    ASSERT_TRUE(cc.isGrounded());
    const float rest = cc.transform().position().y;
    Step(*w, 5);
    ASSERT_TRUE(cc.isGrounded());
    EXPECT_NEAR(cc.transform().position().y, rest, 1e-4f) << "stands still";
    auto* box = floor.GetComponent<BoxCollider>();
    switch (change) {
      case Change::Disable:
        box->setEnabled(false);
        break;
      case Change::Ignore:
        w->physics().IgnoreCollision(cc, *box);
        break;
      case Change::Raise:
        floor.transform().setPosition({0, -0.2f, 0});
        break;
    }
    Step(*w, 10);
    if (change == Change::Raise) {
      EXPECT_TRUE(cc.isGrounded());
      // Pushed out of the raised floor (to touching it: the skin width is left to the next sweep).
      EXPECT_GT(cc.transform().position().y, rest + 0.3f - cc.skinWidth - 0.01f)
          << "pushed up with the floor";
    } else {
      EXPECT_FALSE(cc.isGrounded());
      EXPECT_LT(cc.transform().position().y, rest - 0.5f) << "fell";
    }
  }
}

}  // namespace
}  // namespace vekt
