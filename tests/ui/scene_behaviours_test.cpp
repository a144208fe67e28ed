/*
 * Drives splash, portrait grid and timed-object behaviours through Worlds, stepping time and
 * checking what is visible, placed or still alive. Tests that need a World make their own and hold
 * a Scope on it while they create objects, so no state passes from one test to the next. The grid
 * size and dictionary checks run without a World.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/combat/object_pool.h"
#include "game/ui/scene_behaviours.h"
#include "platform/ui.h"
#include "support/harness.h"

namespace vekt {
namespace {

using test::StepSeconds;

struct SplashScene {
  AnimateSplash* splash = nullptr;
  std::vector<Image*> images;
};

// A splash object with `count` images, all switched off as the editor leaves them.
SplashScene MakeSplash(World& w, int count, float slowing) {
  SplashScene s;
  // Stays open until the function returns, so the splash has its images and Slowing before the
  // batch closes. The tests then expect the first image to be on without a single step.
  World::Batch batch(w);
  GameObject& root = w.CreateObject("Splash");
  for (int i = 0; i < count; ++i) {
    GameObject& go = w.CreateObject("Image" + std::to_string(i), &root.transform());
    Image& image = go.AddComponent<Image>();
    image.setEnabled(false);
    s.images.push_back(&image);
  }
  s.splash = &root.AddComponent<AnimateSplash>();
  s.splash->Slowing = slowing;
  for (Image* image : s.images) s.splash->SplashImage.push_back(image);
  return s;
}

// Index of the one enabled image, or -1 when none is. Two at once fail the test, and the later
// index is returned.
int ShownImage(const SplashScene& s) {
  int shown = -1;
  for (size_t i = 0; i < s.images.size(); ++i)
    if (s.images[i]->enabled()) {
      EXPECT_EQ(shown, -1) << "two splash images at once";
      shown = static_cast<int>(i);
    }
  return shown;
}

TEST(AnimateSplash, FadesEachImageInAndOutThenLoadsTheLobbyOnceARun) {
  auto w = test::MakeWorld();
  World::Scope scope(*w);
  int lobbyLoads = 0;
  w->RegisterScene(AnimateSplash::kNextScene, [&lobbyLoads](World&) { ++lobbyLoads; });

  // Slowing 0.5: each image fades in over 0.5 s and out over 0.5 s (a frame more each way at 30 frames
  // a second, as the opacity passes its ends before it turns).
  SplashScene s = MakeSplash(*w, 3, 0.5f);
  EXPECT_EQ(ShownImage(s), 0);
  StepSeconds(*w, 0.45f);
  EXPECT_EQ(ShownImage(s), 0);
  EXPECT_GT(s.images[0]->color.a, 0.75f) << "fading in";
  StepSeconds(*w, 0.4f);
  EXPECT_EQ(ShownImage(s), 0);
  EXPECT_LT(s.images[0]->color.a, 0.9f) << "fading out";
  // An image takes about 0.53 s each way, 1.07 s in all, so 1.15 s is just inside the second and
  // 2.3 s just inside the third, which starts near 2.13 s.
  StepSeconds(*w, 0.3f);  // 1.15 s
  EXPECT_EQ(ShownImage(s), 1);
  EXPECT_LT(s.images[1]->color.a, 0.3f) << "the next image starts transparent";
  StepSeconds(*w, 1.15f);  // 2.3 s
  EXPECT_EQ(ShownImage(s), 2);
  EXPECT_EQ(lobbyLoads, 0);
  StepSeconds(*w, 0.9f);  // 3.2 s
  EXPECT_EQ(lobbyLoads, 0) << "the last image has not faded out yet";
  StepSeconds(*w, 0.2f);  // 3.4 s
  EXPECT_EQ(lobbyLoads, 1);
  EXPECT_EQ(w->activeScene(), "MainMenu");
  EXPECT_TRUE(w->Statics<AnimateSplash::Statics>().hasShow);

  // Back at the scene with the splash: it hides itself and loads nothing.
  SplashScene again = MakeSplash(*w, 3, 0.5f);
  EXPECT_FALSE(again.splash->gameObject().activeSelf());
  // Longer than the full run of 3.4 s above, so a splash running on unseen would have loaded the
  // lobby by now.
  StepSeconds(*w, 4.0f);
  EXPECT_EQ(lobbyLoads, 1);
  EXPECT_EQ(ShownImage(again), -1);

  // Another client in the same process has not shown its splash yet.
  auto other = test::MakeWorld("other");
  // The shown flag is kept in each World's statics, so the first World's run must not hide this
  // splash.
  World::Scope otherScope(*other);
  SplashScene fresh = MakeSplash(*other, 1, 0.5f);
  EXPECT_TRUE(fresh.splash->gameObject().activeSelf());
  EXPECT_EQ(ShownImage(fresh), 0);
}

TEST(AnimateSplash, WithoutALobbySceneTheLoadIsLogged) {
  auto w = test::MakeWorld();
  World::Scope scope(*w);
  // One image at 0.1 needs about 0.27 s for both fades, so the load is tried well within the 0.5 s
  // stepped.
  MakeSplash(*w, 1, 0.1f);
  StepSeconds(*w, 0.5f);
  EXPECT_TRUE(w->log().HasFragment("MainMenu")) << test::Dump(w->log());
}

TEST(SetPeopleImage, GridSizes) {
  // The table agrees with columns as the rounded square root of n and rows as n / columns rounded
  // up: 5 gives 2.24, so 2 columns and 3 rows; 7 gives 2.65, so 3 and 3. Zero people give an empty
  // grid.
  struct Case {
    int n, columns, rows;
  } cases[] = {{0, 0, 0}, {1, 1, 1}, {2, 1, 2}, {3, 2, 2}, {4, 2, 2},
               {5, 2, 3}, {6, 2, 3}, {7, 3, 3}, {9, 3, 3}};
  for (const Case& c : cases) {
    SetPeopleImage::Grid g = SetPeopleImage::GridFor(c.n);
    EXPECT_EQ(g.columns, c.columns) << c.n;
    EXPECT_EQ(g.rows, c.rows) << c.n;
  }
}

TEST(SetPeopleImage, FivePortraitsFillThreeRowsOfTwo) {
  auto w = test::MakeWorld();
  World::Scope scope(*w);
  GameObject& parent = w->CreateObject("Parent");
  RectTransform& area = parent.AddComponent<RectTransform>();
  area.sizeDelta = {400, 300};
  SetPeopleImage& grid = parent.AddComponent<SetPeopleImage>();
  grid.Parent = &area;
  std::vector<RectTransform*> people;
  for (int i = 0; i < 5; ++i) {
    people.push_back(
        &w->CreateObject("P" + std::to_string(i), &parent.transform()).AddComponent<RectTransform>());
    grid.People.push_back(people.back());
  }
  test::Step(*w, 2);
  EXPECT_EQ(grid.PeopleCount, 5);
  // Cells of 200 x 100.
  for (RectTransform* p : people) {
    EXPECT_FLOAT_EQ(p->sizeDelta.x, 200);
    EXPECT_FLOAT_EQ(p->sizeDelta.y, 100);
  }
  // Positions are cell centres, filled row by row: x = 200 * column + 100, y = 100 * row + 50.
  // Portrait 4 is in column 0, row 2, so (100, 250).
  EXPECT_FLOAT_EQ(people[0]->anchoredPosition.x, 100);
  EXPECT_FLOAT_EQ(people[0]->anchoredPosition.y, 50);
  EXPECT_FLOAT_EQ(people[1]->anchoredPosition.x, 300);
  EXPECT_FLOAT_EQ(people[1]->anchoredPosition.y, 50);
  EXPECT_FLOAT_EQ(people[4]->anchoredPosition.x, 100) << "first cell of the third row";
  EXPECT_FLOAT_EQ(people[4]->anchoredPosition.y, 250);

  // A sixth joins: laid out again only then.
  people[4]->anchoredPosition = {0, 0};
  test::Step(*w, 1);
  EXPECT_FLOAT_EQ(people[4]->anchoredPosition.x, 0) << "nothing changed, nothing laid out";
  // Six portraits still make 2 by 3, so the moved one returning to x = 100 shows that a new count
  // is enough to trigger the layout.
  grid.People.push_back(&w->CreateObject("P5", &parent.transform()).AddComponent<RectTransform>());
  test::Step(*w, 1);
  EXPECT_EQ(grid.PeopleCount, 6);
  EXPECT_FLOAT_EQ(people[4]->anchoredPosition.x, 100);
}

TEST(DecalDestroyer, PooledDecalIsReusedOtherIsDestroyed) {
  auto w = test::MakeWorld();
  World::Scope scope(*w);
  w->RegisterTemplate("testdecal", [](GameObject& root) {
    auto& d = root.AddComponent<DecalDestroyer>();
    d.Pooled = true;
    d.lifeTime = 1;
  });
  kz_ObjectPool& pool = kz_ObjectPool::Of(*w);
  GameObject* first = pool.Instantiate("testdecal", {0, 0, 0}, math::Identity());
  ASSERT_NE(first, nullptr);
  // The Ref turns false once the object is destroyed, where the raw pointer would dangle.
  Ref<GameObject> firstRef(first);
  StepSeconds(*w, 0.9f);
  EXPECT_TRUE(first->activeSelf());
  StepSeconds(*w, 0.2f);
  ASSERT_TRUE(firstRef) << "a pooled decal is not destroyed";
  EXPECT_FALSE(first->activeSelf());
  EXPECT_EQ(pool.ActiveCount("testdecal"), 0u);

  GameObject* second = pool.Instantiate("testdecal", {1, 0, 0}, math::Identity());
  EXPECT_EQ(second, first) << "handed out again from the pool";
  EXPECT_EQ(pool.Count("testdecal"), 1u);
  // Switched off early and reused: the timer of its previous life does not cut the new one short.
  StepSeconds(*w, 0.6f);
  second->SetActive(false);
  GameObject* third = pool.Instantiate("testdecal", {2, 0, 0}, math::Identity());
  EXPECT_EQ(third, first);
  // This ends 1.2 s after the second life began but only 0.6 s into the third; the 0.5 s that
  // follow bring the third to 1.1 s, past its lifeTime of 1.
  StepSeconds(*w, 0.6f);
  EXPECT_TRUE(third->activeSelf());
  StepSeconds(*w, 0.5f);
  EXPECT_FALSE(third->activeSelf());

  // Created inactive, so lifeTime is already 0.5 when the decal is switched on.
  GameObject& loose = w->CreateObject("LooseDecal", nullptr, false);
  loose.AddComponent<DecalDestroyer>().lifeTime = 0.5f;
  loose.SetActive(true);
  Ref<GameObject> looseRef(&loose);
  StepSeconds(*w, 0.6f);
  EXPECT_FALSE(looseRef) << "a decal outside the pool is destroyed";
}

TEST(DestroyAfter, DestroysAfterItsTimeOrOnlyDeactivates) {
  auto w = test::MakeWorld();
  World::Scope scope(*w);
  GameObject& timed = w->CreateObject("Timed");
  timed.AddComponent<DestroyAfter>().destroyAfter = 1;
  GameObject& kept = w->CreateObject("Kept");
  DestroyAfter& keptComponent = kept.AddComponent<DestroyAfter>();
  Ref<GameObject> timedRef(&timed), keptRef(&kept);
  StepSeconds(*w, 0.9f);
  EXPECT_TRUE(timedRef);
  StepSeconds(*w, 0.2f);
  EXPECT_FALSE(timedRef);
  // Has to switch the object off without destroying it, so the Ref must still hold two frames
  // later.
  keptComponent.Desactive();
  test::Step(*w, 2);
  ASSERT_TRUE(keptRef);
  EXPECT_FALSE(kept.activeSelf());
}

TEST(MultiKeyDictionary, ReadingCreatesTheInnerDictionaryContainsNeedsBothKeys) {
  MultiKeyDictionary<std::string, int, float> d;
  // Asked before the read below, since d["a"] inserts an empty inner dictionary. From then on "a"
  // alone is found, but "a" with 1 only after a value is stored.
  EXPECT_FALSE(d.ContainsKey("a", 1));
  EXPECT_TRUE(d["a"].empty());
  EXPECT_TRUE(d.ContainsKey("a"));
  EXPECT_FALSE(d.ContainsKey("a", 1));
  d["a"][1] = 2.5f;
  EXPECT_TRUE(d.ContainsKey("a", 1));
  EXPECT_FALSE(d.ContainsKey("b", 1));
  EXPECT_FLOAT_EQ(d["a"][1], 2.5f);
}

}  // namespace
}  // namespace vekt
