// The autopilot of the local player in the real island match with the real characters and guns: it
// leaves the airplane once by the spawn menu's jump and lands, repeats its run for the same seed,
// walks into a zone target it stands outside of, takes a crate's gun through the crate menu, and
// turns to an enemy in sight and hits it through the gun.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "game/bots/autopilot.h"
#include "game/combat/gun.h"
#include "game/combat/gun_manager.h"
#include "game/combat/health_manager.h"
#include "game/loot/inventory.h"
#include "game/match/airplane.h"
#include "game/match/blue_ray_controller.h"
#include "game/match/game_manager.h"
#include "game/match/match_setup.h"
#include "game/player/first_person_controller.h"
#include "match/match_fixture.h"
#include "support/harness.h"
#include "support/net/harness.h"

namespace vekt::test {
namespace {

// `clients` game clients with the map's own characters, guns and clock in one island room; client 0
// is the master. Every World's generator starts from `seed`.
struct IslandRoom {
  NetHarness net;
  explicit IslandRoom(int clients, uint64_t seed = 7) {
    for (int i = 0; i < clients; ++i) {
      int index = net.AddClient();
      EXPECT_TRUE(SetUpGameClient(net.world(index))) << Dump(net.world(index).log());
      net.world(index).random().Seed(seed + static_cast<uint64_t>(i));
    }
    EXPECT_TRUE(net.ConnectAll());
    RoomOptions options;
    options.customRoomProperties = RoomFor("Island", GameMode::FFA, true);
    options.maxPlayers = 10;
    EXPECT_TRUE(net.client(0).CreateRoom("match", options));
    EXPECT_TRUE(net.StepUntil([&] { return net.client(0).InRoom(); }));
    for (int i = 1; i < clients; ++i) EXPECT_TRUE(net.Join(i, "match"));
    for (int i = 0; i < clients; ++i) {
      World::Scope scope(net.world(i));
      EXPECT_TRUE(net.world(i).LoadSceneNow("Island")) << Dump(net.world(i).log());
    }
    net.Step(3);
  }
  World& world(int i) { return net.world(i); }
  kz_GameManager& manager(int i) { return *world(i).FindObjectOfType<kz_GameManager>(); }
  AirplaneFunction& plane(int i) { return *world(i).FindObjectOfType<AirplaneFunction>(true); }
  GameObject* local(int i) { return manager(i).LocalPlayer.get(); }
  bool StepUntil(const std::function<bool()>& done, int frames) { return net.StepUntil(done, frames); }
};

// The pilot of client 0 from the start of the flight (at four times the map's speed) to its landing.
void FlyAndLand(IslandRoom& r, Autopilot& pilot) {
  ASSERT_TRUE(r.StepUntil([&] { return r.plane(0).Iinitialized; }, 300)) << Dump(r.world(0).log());
  r.plane(0).Speed = 0.2f;
  ASSERT_TRUE(r.StepUntil([&] { return pilot.phase() == Autopilot::Phase::Ground; }, 30 * 60))
      << Dump(r.world(0).log());
}

TEST(Autopilot, JumpsOnceAtItsPointLandsUnderItsParachuteAndRepeatsForTheSameSeed) {
  auto run = [](uint64_t seed, float& fraction, Vector3& jumpedAt) {
    IslandRoom r(1, seed);
    Autopilot pilot(r.world(0));
    ASSERT_NO_FATAL_FAILURE(FlyAndLand(r, pilot));
    EXPECT_EQ(pilot.jumps(), 1);
    fraction = pilot.jumpFraction();
    jumpedAt = pilot.jumpPoint();
    EXPECT_GT(fraction, 0.0f);
    EXPECT_LT(fraction, 1.0f);
    EXPECT_NEAR(jumpedAt.y, 350, 1) << "out at the airplane's altitude";
    // The landing is on the ground where it steered, and the throw at the end of the line brings out
    // nobody else.
    Vector3 feet = r.local(0)->transform().position();
    EXPECT_LT(feet.y, 60);
    EXPECT_LT(math::Distance(Vector3(feet.x, 0, feet.z), pilot.landingPoint()), 8.0f);
    r.net.Step(30 * 6);
    EXPECT_EQ(r.world(0).FindGameObjectsWithTag("Player").size(), 1u);
    EXPECT_EQ(pilot.jumps(), 1);
  };
  float a = 0, b = 0, c = 0;
  Vector3 atA, atB, atC;
  ASSERT_NO_FATAL_FAILURE(run(11, a, atA));
  ASSERT_NO_FATAL_FAILURE(run(11, b, atB));
  ASSERT_NO_FATAL_FAILURE(run(12, c, atC));
  EXPECT_EQ(a, b);
  EXPECT_LT(math::Distance(atA, atB), 1e-3f);
  EXPECT_NE(a, c) << "another seed, another point";
}

TEST(Autopilot, WalksTheNavigationMeshIntoAZoneTargetItStandsOutsideOf) {
  IslandRoom r(1);
  Autopilot pilot(r.world(0));
  ASSERT_NO_FATAL_FAILURE(FlyAndLand(r, pilot));
  World& w = r.world(0);
  BlueRayController& zone = *w.FindObjectOfType<BlueRayController>();
  Vector3 start = r.local(0)->transform().position();
  Vector3 goal = start + Vector3(40, 0, 25);
  zone.ZoneToSet = 1;
  zone.CircleCenter = Vector3(goal.x, 0, goal.z);
  zone.CircleRadius = Vector3(8, 1000, 8);
  auto away = [&] {
    Vector3 p = r.local(0)->transform().position();
    return math::Distance(Vector3(p.x, 0, p.z), Vector3(goal.x, 0, goal.z));
  };
  const float before = away();
  ASSERT_TRUE(r.StepUntil([&] { return away() < 8 * 0.6f + 0.5f; }, 30 * 30))
      << "stuck " << away() << " m away\n"
      << Dump(w.log());
  EXPECT_LT(away(), before);
  EXPECT_FALSE(pilot.path().empty() && away() > 5) << "it walked a path";
}

TEST(Autopilot, OpensTheNearestCrateInsideTheZoneAndTakesItsGunThroughTheMenu) {
  IslandRoom r(1);
  Autopilot pilot(r.world(0));
  ASSERT_NO_FATAL_FAILURE(FlyAndLand(r, pilot));
  World& w = r.world(0);
  // The zone's target round the crate nearest the landing, so that the crate is the next goal.
  InventoryManager& inventories = *w.Instance<InventoryManager>();
  const Vector3 feet = r.local(0)->transform().position();
  PlayerInventory* crate = nullptr;
  for (const Ref<PlayerInventory>& c : inventories.Crates)
    if (c && (!crate || math::Distance(c->transform().position(), feet) <
                            math::Distance(crate->transform().position(), feet)))
      crate = c.get();
  ASSERT_NE(crate, nullptr);
  BlueRayController& zone = *w.FindObjectOfType<BlueRayController>();
  zone.ZoneToSet = 1;
  zone.CircleCenter = crate->transform().position();
  zone.CircleRadius = Vector3(20, 1000, 20);
  kz_GunManager& guns = *r.local(0)->GetComponentInChildren<kz_GunManager>(true);
  auto armed = [&] {
    for (const Ref<kz_Gun>& g : guns.PlayerEquip)
      if (g && g->Type() != GunType::Knife) return true;
    return false;
  };
  ASSERT_FALSE(armed()) << "a knife only at the landing";
  ASSERT_TRUE(r.StepUntil([&] { return pilot.cratesOpened() > 0; }, 30 * 60))
      << "at " << math::Distance(r.local(0)->transform().position(), crate->transform().position())
      << " m from the crate\n"
      << Dump(w.log());
  ASSERT_TRUE(r.StepUntil(armed, 30)) << Dump(w.log());
}

TEST(Autopilot, TurnsToAnEnemyInSightAndFiresThroughTheGunThenReloadsWhenEmpty) {
  IslandRoom r(2);
  Autopilot pilot(r.world(0));
  ASSERT_TRUE(r.StepUntil([&] { return r.plane(0).Iinitialized; }, 300)) << Dump(r.world(0).log());
  r.plane(0).Speed = 0.2f;
  // Client 1 leaves at the end of the line; the pilot lands earlier.
  ASSERT_TRUE(r.StepUntil([&] { return pilot.phase() == Autopilot::Phase::Ground && r.local(1); }, 30 * 60))
      << Dump(r.world(0).log());
  ASSERT_TRUE(r.StepUntil(
      [&] {
        auto* c = r.local(1)->GetComponent<kz_FirstPersonController>();
        return c && !c->Parachuting;
      },
      30 * 40));
  // The enemy stands 12 m off the pilot's side, on open ground in sight.
  World& w = r.world(0);
  Transform& me = r.local(0)->transform();
  Vector3 spot = me.position() + me.right() * 12.0f;
  r.local(1)->transform().setPosition(spot + Vector3(0, 0.2f, 0));
  // A rifle in hand, as a crate gives one (the pilot starts with the knife).
  kz_GunManager& guns = *r.local(0)->GetComponentInChildren<kz_GunManager>(true);
  kz_Gun* rifle = nullptr;
  for (const Ref<kz_Gun>& g : guns.AllGuns)
    if (g && g->Type() == GunType::Machinegun && !rifle) rifle = g.get();
  ASSERT_NE(rifle, nullptr);
  guns.PlayerEquip[0] = rifle;
  rifle->SetUp();
  guns.ChangeCurrentWeapon(0);
  ASSERT_TRUE(r.StepUntil([&] { return pilot.target() != nullptr; }, 60)) << Dump(w.log());
  // It turns the view onto the enemy's aim point and the gun spends its magazine on it.
  const int loaded = rifle->bulletsLeft;
  Transform* view = guns.CameraTransform();
  Transform* aim = r.manager(0).OthersActorsInScene.front()->AimPosition.get();
  ASSERT_TRUE(view && aim);
  ASSERT_TRUE(r.StepUntil(
      [&] { return math::Angle(view->forward(), aim->position() - view->position()) < 1.0f; }, 30))
      << "still off by " << math::Angle(view->forward(), aim->position() - view->position());
  ASSERT_TRUE(r.StepUntil([&] { return rifle->bulletsLeft < loaded; }, 30)) << Dump(w.log());
  EXPECT_EQ(pilot.target(), r.manager(0).OthersActorsInScene.front()->Actor.get());
  EXPECT_GT(pilot.shotsPressed(), 0);
  // The shots reach the enemy, not the ground at the pilot's feet: its own client counts the hit.
  kz_PlayerHealthManager& enemy = *r.local(1)->GetComponent<kz_PlayerHealthManager>();
  ASSERT_TRUE(r.StepUntil([&] { return enemy.health < 100; }, 30 * 2))
      << "the enemy at " << enemy.health << "\n"
      << Dump(w.log());
  EXPECT_EQ(enemy.lastDamageGiverActor, r.net.client(0).NickName());

  // An empty magazine: it presses the reload instead of the trigger.
  kz_Gun& gun = *guns.CurrentGun();
  ASSERT_EQ(&gun, rifle);
  gun.bulletsLeft = 0;
  ASSERT_TRUE(r.StepUntil([&] { return gun.isReloading || gun.bulletsLeft > 0; }, 30 * 2)) << Dump(w.log());
}

}  // namespace
}  // namespace vekt::test
