// The object pool: objects switched off are handed out again, and a pooled object may ask the pool
// for others while it is being built.
#include <gtest/gtest.h>

#include <string>

#include "game/combat/object_pool.h"
#include "support/harness.h"

namespace vekt::test {
namespace {

// Asks the pool for one object of each of `keys` when it wakes (a pooled effect with pooled parts).
struct AsksThePool : Component {
  void Awake() override {
    for (int i = 0; i < 12; ++i)
      kz_ObjectPool::Of(world()).Instantiate("part" + std::to_string(i), {0, 0, 0}, math::Identity());
  }
};

TEST(ObjectPool, ReusesSwitchedOffObjectsAndBuildsWhilePoolsAreAskedForMore) {
  auto w = MakeWorld();
  World::Scope scope(*w);
  for (int i = 0; i < 12; ++i) w->RegisterTemplate("part" + std::to_string(i), [](GameObject&) {});
  w->RegisterTemplate("effect", [](GameObject& root) { root.AddComponent<AsksThePool>(); });
  kz_ObjectPool& pool = kz_ObjectPool::Of(*w);

  GameObject* first = pool.Instantiate("effect", {1, 2, 3}, math::Identity());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(pool.Count("effect"), 1u);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(pool.Count("part" + std::to_string(i)), 1u) << i;

  first->SetActive(false);
  GameObject* again = pool.Instantiate("effect", {4, 5, 6}, math::Identity());
  EXPECT_EQ(again, first) << "a switched-off object is handed out again";
  EXPECT_EQ(pool.Count("effect"), 1u);
  EXPECT_EQ(again->transform().position(), Vector3(4, 5, 6));
  EXPECT_EQ(pool.Instantiate("nothing", {0, 0, 0}, math::Identity()), nullptr);
  EXPECT_TRUE(w->log().HasFragment("The object pool has no template named nothing"));
}

}  // namespace
}  // namespace vekt::test
