// The service locator: one surviving instance across scene loads, lazily found managers.
#include "game/app/app_manager.h"
#include "game/account/api_manager.h"
#include "game/account/player_info.h"
#include "game/store/daily_bonus.h"
#include "game/store/game_shop.h"
#include "support/harness.h"

namespace vekt::test {
namespace {

// The lobby scene: an AppManager object carrying the long-lived managers, and a plain scene object.
void RegisterLobby(World& w, bool useApi) {
  w.RegisterScene("lobby", [useApi](World& world) {
    GameObject& managers = world.CreateObject("AppManager");
    managers.AddComponent<AppManager>().UseAPI = useApi;
    managers.AddComponent<PlayerInfo>();
    managers.AddComponent<ApiManager>();
    world.CreateObject("LobbyCanvas");
  });
}

TEST(AppManager, SecondLobbyLoadKeepsTheFirstInstance) {
  auto w = MakeWorld();
  World::Scope scope(*w);
  RegisterLobby(*w, false);
  ASSERT_TRUE(w->LoadSceneNow("lobby"));
  AppManager* first = AppManager::AppaManager();
  ASSERT_NE(first, nullptr);
  PlayerInfo* profile = AppManager::PlayerInfoInstance();
  ASSERT_NE(profile, nullptr);

  // The lobby again, now with an AppManager set to backend mode.
  RegisterLobby(*w, true);
  ASSERT_TRUE(w->LoadSceneNow("lobby"));
  Step(*w, 1);
  EXPECT_EQ(AppManager::AppaManager(), first);
  EXPECT_FALSE(AppManager::BackendMode());
  EXPECT_EQ(w->FindObjectsOfType<AppManager>().size(), 1u);
  // Only the component went: the second object and its other managers are still there.
  EXPECT_EQ(w->FindObjectsOfType<PlayerInfo>().size(), 2u);
  EXPECT_EQ(AppManager::PlayerInfoInstance(), profile);

  // A third load drops the second object, which nobody kept; the first survives every load.
  ASSERT_TRUE(w->LoadSceneNow("lobby"));
  Step(*w, 1);
  EXPECT_EQ(AppManager::AppaManager(), first);
  EXPECT_EQ(AppManager::PlayerInfoInstance(), profile);
  EXPECT_EQ(w->FindObjectsOfType<PlayerInfo>().size(), 2u);
}

TEST(AppManager, AccessorsFindManagersOnlyOnceTheyAreLoaded) {
  auto w = MakeWorld();
  World::Scope scope(*w);
  EXPECT_EQ(AppManager::AppaManager(), nullptr);
  EXPECT_FALSE(AppManager::BackendMode());
  EXPECT_EQ(AppManager::DailyBonusIns(), nullptr);
  EXPECT_EQ(AppManager::GameShopIns(), nullptr);

  GameObject& first = w->CreateObject("Rewards");
  DailyBonus& bonus = first.AddComponent<DailyBonus>();
  EXPECT_EQ(AppManager::DailyBonusIns(), &bonus);

  // A second one does not replace the cached one...
  w->CreateObject("MoreRewards").AddComponent<DailyBonus>();
  EXPECT_EQ(AppManager::DailyBonusIns(), &bonus);
  // ...until the cached one is destroyed.
  w->Destroy(&first);
  Step(*w, 1);
  DailyBonus* next = AppManager::DailyBonusIns();
  ASSERT_NE(next, nullptr);
  EXPECT_NE(next, &bonus);
  EXPECT_EQ(next->gameObject().name(), "MoreRewards");
}

}  // namespace
}  // namespace vekt::test
