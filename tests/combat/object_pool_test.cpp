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

// An object destroyed behind the pool's back is never handed out again, however it was built and
// whether it was in use or switched off; one whose pool member alone goes is still handed out.
TEST(ObjectPool, DestroyedObjectsAreNotHandedOutAgain) {
  enum class Built { On, OffInABatch };
  enum class Gone { InUse, SwitchedOff, MemberOnly };
  struct Case {
    Built built;
    Gone gone;
  };
  const Case cases[] = {{Built::On, Gone::InUse},
                        {Built::On, Gone::SwitchedOff},
                        {Built::OffInABatch, Gone::InUse},
                        {Built::On, Gone::MemberOnly}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.built) * 10 + static_cast<int>(c.gone));
    auto w = MakeWorld();
    World::Scope scope(*w);
    w->RegisterTemplate("thing", [](GameObject&) {});
    kz_ObjectPool& pool = kz_ObjectPool::Of(*w);
    pool.Entries.push_back({"thing", "", 0, 0, 1});  // at most one: the one in use is moved
    GameObject* first = nullptr;
    if (c.built == Built::On) {
      first = pool.Instantiate("thing", {0, 0, 0}, math::Identity());
    } else {
      World::Batch batch(*w);  // its pool member never wakes
      first = pool.Instantiate("thing", {0, 0, 0}, math::Identity());
      first->SetActive(false);
    }
    ASSERT_NE(first, nullptr);
    if (c.gone == Gone::SwitchedOff) first->SetActive(false);
    Ref<GameObject> kept(first);
    if (c.gone == Gone::MemberOnly) {
      w->Destroy(first->GetComponent<kz_PoolMember>());
      Step(*w, 1);
    } else {
      w->DestroyImmediate(first);
    }
    GameObject* next = pool.Instantiate("thing", {1, 2, 3}, math::Identity());
    ASSERT_NE(next, nullptr);
    if (c.gone == Gone::MemberOnly) {
      EXPECT_EQ(next, kept.get()) << "the object itself lives on";
    } else {
      EXPECT_FALSE(kept);
      EXPECT_TRUE(next->activeSelf());
      EXPECT_EQ(pool.Count("thing"), 1u);
    }
    EXPECT_EQ(next->transform().position(), Vector3(1, 2, 3));
  }
}

}  // namespace
}  // namespace vekt::test
