// Crates and inventories across clients: death drops, opening and closing, taking and swapping guns,
// the menu's hidden and fire-once slots, two takers at once, and what a late joiner sees.
#include <gtest/gtest.h>

#include "game/combat/gun.h"
#include "game/combat/health_manager.h"
#include "game/match/match_setup.h"
#include "loot/loot_fixture.h"

namespace vekt::test {
namespace {

// Client `victim` dies of a fall on its own client; its guns drop as one crate.
void Kill(LootRoom& r, int victim) {
  World::Scope scope(r.world(victim));
  auto* health = r.CopyOf(victim, victim)->GetComponent<kz_PlayerHealthManager>();
  health->protecTime = 0;
  health->CancelInvoke("ProtectionTick");
  DamageData e;
  e.Damage = 500;
  e.Cause = DamageCause::FallDamage;
  e.From = r.client(victim).NickName();
  health->GetDamage(e);
}

void LookAt(LootRoom& r, int i, const Vector3& point);

// Client i's player stands 1.5 m from crate `index` on side `side` (0 south, 1 west) and looks at it.
void StandAt(LootRoom& r, int i, int index, int side = 0) {
  World::Scope scope(r.world(i));
  PlayerInventory& crate = r.Crate(i, index);
  Vector3 c = crate.transform().position();
  Transform& body = r.CopyOf(i, i)->transform();
  body.setPosition(c + (side == 0 ? Vector3(0, 0, -1.5f) : Vector3(-1.5f, 0, 0)));
  body.setRotation(math::LookRotation(side == 0 ? Vector3(0, 0, 1) : Vector3(1, 0, 0)));
  LookAt(r, i, c + Vector3(0, 0.4f, 0));
}

void LookAt(LootRoom& r, int i, const Vector3& point) {
  Transform* head = r.CopyOf(i, i)->transform().Find("Head");
  head->setRotation(math::LookRotation(point - head->position()));
}

// Taps slot `slot` of client i's inventory menu.
bool Tap(LootRoom& r, int i, int slot) {
  World::Scope scope(r.world(i));
  return r.Menu(i).WeponButtons.at(static_cast<size_t>(slot))->Click();
}

std::vector<int32_t> Carried(LootRoom& r, int i) {
  std::vector<int32_t> out;
  for (const Ref<kz_Gun>& g : r.Guns(i).PlayerEquip) out.push_back(g ? g->GunID : -1);
  return out;
}

PlayerInventory& OnlyDeathCrate(LootRoom& r, int i) {
  EXPECT_EQ(r.Inventories(i).PlayerInventories.size(), 1u) << "client " << i;
  return *r.Inventories(i).PlayerInventories.front();
}

TEST(DeathDrop, FourGunsMakeOneCrateThatAgreesOnEveryClient) {
  LootRoom r(3);
  ASSERT_TRUE(r.Meet());
  for (int i = 0; i < 3; ++i) r.Spawn(i, {float(i * 5), 0, 20});
  r.Arm(1, {22, 0, 8, 11});
  Kill(r, 1);
  ASSERT_TRUE(r.StepUntil([&] {
    for (int i = 0; i < 3; ++i)
      if (r.Inventories(i).PlayerInventories.empty()) return false;
    return true;
  })) << Dump(r.world(1).log());
  r.Step(3);
  Vector3 at = OnlyDeathCrate(r, 1).transform().position();
  for (int i = 0; i < 3; ++i) {
    PlayerInventory& crate = OnlyDeathCrate(r, i);
    EXPECT_EQ(crate.m_InventoryType, InventoryType::DeathDrop);
    EXPECT_EQ(r.Inventories(i).IndexOf(crate), 0);
    EXPECT_EQ(r.Slots(i, crate), (std::vector<int32_t>{22, 0, 8, 11, -1, -1})) << "client " << i;
    EXPECT_LT(math::Distance(crate.transform().position(), at), 1e-3f);
    // The ammunition record: Bullets guns carry their reserve in magazines.
    kz_GunPickUp& m4 = *crate.InventoryWeapons[1];
    EXPECT_EQ(m4.Info.Clips, 4);
    EXPECT_EQ(m4.Info.Bullets, 30);
    EXPECT_TRUE(m4.isCrateItem());
    EXPECT_EQ(m4.GetComponent<Collider>(), nullptr);
  }
  EXPECT_EQ(r.world(0).log().CountLevel(LogLevel::Error), 0u) << Dump(r.world(0).log());
}

TEST(CrateOpening, AnotherPlayersOpenCrateOpensOnlyOnceClosed) {
  LootRoom r(3);
  ASSERT_TRUE(r.Meet());
  for (int i = 0; i < 3; ++i) r.Spawn(i, {float(i * 5), 0, 20});
  StandAt(r, 0, 0);
  ASSERT_TRUE(r.StepUntil([&] { return r.Crate(2, 0).IsOpen; })) << Dump(r.world(0).log());
  EXPECT_TRUE(r.Menu(0).isOpen());
  EXPECT_EQ(r.Inventories(1).OpenedInventory.get(), &r.Crate(1, 0));

  // Client 1 walks up and looks at it: the crate is another player's, its menu stays shut.
  StandAt(r, 1, 0, 1);
  r.Step(20);
  EXPECT_FALSE(r.Menu(1).isOpen());

  // Client 0 looks away: the others see it closed and client 1's next look opens it.
  {
    World::Scope scope(r.world(0));
    LookAt(r, 0, r.Crate(0, 0).transform().position() + Vector3(0, 10, 0));
  }
  ASSERT_TRUE(r.StepUntil([&] { return r.Menu(1).isOpen(); }, 60));
  r.Step(2);
  EXPECT_TRUE(r.Menu(0).isOpen()) << "looking away closes the crate for the others only";
  EXPECT_TRUE(r.Crate(0, 0).IsOpen) << "client 1 has it open now";
  EXPECT_EQ(r.Inventories(2).OpenIndex, 0);

  // Leaving the crate's trigger closes the menu.
  {
    World::Scope scope(r.world(0));
    r.CopyOf(0, 0)->transform().setPosition({0, 0, 40});
  }
  ASSERT_TRUE(r.StepUntil([&] { return !r.Menu(0).isOpen(); }, 30));
  EXPECT_TRUE(r.Menu(1).isOpen());
}

TEST(CrateLooting, AFreeSlotTakesTheGunAFullHandSwapsIntoTheCrateEverywhere) {
  LootRoom r(3);
  ASSERT_TRUE(r.Meet());
  for (int i = 0; i < 3; ++i) r.Spawn(i, {float(i * 5), 0, 20});
  StandAt(r, 0, 0);
  ASSERT_TRUE(r.StepUntil([&] { return r.Crate(2, 0).IsOpen && r.Menu(0).isOpen(); }));
  EXPECT_EQ(r.Menu(0).WeponName[1]->text(), "Glock");
  EXPECT_EQ(r.Menu(0).WeaponImage[1]->sprite, "icon_glock");

  // A free gun slot: the Glock joins the hand, the crate slot stays free.
  ASSERT_TRUE(Tap(r, 0, 1));
  EXPECT_EQ(r.Menu(0).WeponName[1]->text(), "Empty");
  EXPECT_EQ(r.Menu(0).WeponButtons[1]->onClick.listenerCount(), 0u) << "a button fires once per opening";
  Tap(r, 0, 1);
  r.StepSeconds(1.5f);
  EXPECT_EQ(Carried(r, 0), (std::vector<int32_t>{22, 8, -1, -1}));
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(r.Slots(i, r.Crate(i, 0)), (std::vector<int32_t>{0, -1, 14, 17, -1, -1})) << "client " << i;

  // Every gun slot full, the AK in hand: the pump gun replaces it and the AK lands in the first free
  // slot of the opened crate, on every client.
  r.Arm(0, {22, 0, 1, 2});
  {
    World::Scope scope(r.world(0));
    r.Guns(0).ChangeCurrentWeapon(2);
  }
  ASSERT_TRUE(Tap(r, 0, 2));
  r.StepSeconds(1.5f);
  EXPECT_EQ(Carried(r, 0), (std::vector<int32_t>{22, 0, 14, 2}));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(r.Slots(i, r.Crate(i, 0)), (std::vector<int32_t>{0, 1, -1, 17, -1, -1})) << "client " << i;
    EXPECT_EQ(r.world(i).log().CountLevel(LogLevel::Error), 0u) << Dump(r.world(i).log());
  }
}

TEST(CrateMenu, TheStartingGunIsNeverShown) {
  LootRoom r(1);
  ASSERT_TRUE(r.Meet());
  r.Spawn(0, {0, 0, 20});
  StandAt(r, 0, 1);  // LootCrateB: the knife in slot 3
  ASSERT_TRUE(r.StepUntil([&] { return r.Menu(0).isOpen(); }));
  ASSERT_EQ(r.Slots(0, r.Crate(0, 1))[3], 22);
  EXPECT_EQ(r.Menu(0).WeponName[3]->text(), "");
  EXPECT_EQ(r.Menu(0).WeponButtons[3]->onClick.listenerCount(), 0u);
  EXPECT_EQ(r.Menu(0).WeponName[2]->text(), "UMP");
}

TEST(CrateLooting, TwoTakersAtOnceOneGetsTheGunTheOtherFindsNothing) {
  LootRoom r(3);
  ASSERT_TRUE(r.Meet());
  for (int i = 0; i < 3; ++i) r.Spawn(i, {float(i * 5), 0, 20});
  for (int i : {0, 1}) {
    World::Scope scope(r.world(i));
    r.Crate(i, 0).InventoryWeapons[0]->Pickup();
  }
  r.StepSeconds(1);
  EXPECT_EQ(Carried(r, 0), (std::vector<int32_t>{22, 0, -1, -1}));
  EXPECT_EQ(Carried(r, 1), (std::vector<int32_t>{22, -1, -1, -1}));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(r.Slots(i, r.Crate(i, 0))[0], -1);
    EXPECT_TRUE(r.world(i).log().Has("This Gun does not exist in this scene")) << "client " << i;
  }
}

TEST(CrateLooting, ABotTakesFromTheNearestCrateAndNoPlayerGetsTheGun) {
  LootRoom r(2);
  ASSERT_TRUE(r.Meet());
  r.Spawn(0, {0, 0, 20});
  int32_t taken;
  {
    World::Scope scope(r.world(0));
    EXPECT_EQ(r.Inventories(0).TakeGunForBot({40, 0, 0}, 3), -1) << "no crate within reach";
    taken = r.Inventories(0).TakeGunForBot({9, 0, 1}, 3);
  }
  EXPECT_EQ(taken, 0) << "crate 0's first gun, the M4";
  r.StepSeconds(1);
  EXPECT_EQ(Carried(r, 0), (std::vector<int32_t>{22, -1, -1, -1}));
  for (int i = 0; i < 2; ++i) EXPECT_EQ(r.Slots(i, r.Crate(i, 0))[0], -1) << "client " << i;
}

TEST(LateJoiner, SeesTakenGunsSwapsAndDeathCratesAsTheyAreNow) {
  LootRoom r(3);
  ASSERT_TRUE(r.Meet());
  r.Spawn(0, {0, 0, 20});
  r.Spawn(1, {5, 0, 20});
  // Client 0 takes crate 0's M4; client 1 dies with three guns; a loose gun lies about.
  {
    World::Scope scope(r.world(0));
    r.Crate(0, 0).InventoryWeapons[0]->Pickup();
  }
  r.Arm(1, {22, 4, 9});
  Kill(r, 1);
  {
    World::Scope scope(r.world(0));
    r.PickUps(0).TrownGun(13, {3, 0.5f, 3}, {2, 10}, false);
  }
  {
    World::Scope scope(r.world(0));
    r.Dispatcher(0).SendDevilery({20, 0, -20}, 2);  // a supply crate lands before the join
  }
  r.StepSeconds(15);
  ASSERT_EQ(r.Inventories(0).PlayerInventories.size(), 1u);
  ASSERT_EQ(r.Inventories(0).Crates.size(), 3u);

  const int late = r.NewClientFor(2);
  ASSERT_GE(late, 0);
  ASSERT_TRUE(r.JoinLate(late));
  ASSERT_TRUE(r.StepUntil([&] { return r.Inventories(late).PlayerInventories.size() == 1; }))
      << Dump(r.world(late).log());
  r.Step(3);
  EXPECT_EQ(r.Slots(late, r.Crate(late, 0)), r.Slots(0, r.Crate(0, 0)));
  EXPECT_EQ(r.Slots(late, InventoryType::DeathDrop, 0), (std::vector<int32_t>{22, 4, 9, -1, -1, -1}));
  std::vector<std::string> loose;
  for (kz_GunPickUp* p : r.world(late).FindObjectsOfType<kz_GunPickUp>())
    if (!p->isCrateItem() && !p->gameObject().destroyPending()) loose.push_back(p->UniqueName());
  ASSERT_EQ(loose.size(), 1u);
  EXPECT_NE(r.PickUps(0).FindPickUp(loose[0]), nullptr) << "the same name as on the master";
  ASSERT_EQ(r.Inventories(late).Crates.size(), 3u) << "the delivered crate at its list position";
  EXPECT_EQ(r.Slots(late, r.Crate(late, 2)), r.Slots(0, r.Crate(0, 2)));

  // A picture naming a template that no drop delivers makes nothing.
  {
    World::Scope scope(r.world(late));
    NetTable forged{
        {"C", NetTable{{"3", NetTable{{"t", "../account/default_profile"}, {"p", Vector3(0, 0, 0)}}}}}};
    NetTable state = r.PickUps(0).LootState();
    NetTable crates = state.Get<NetTable>("C");
    crates.Set("3", forged.Get<NetTable>("C").Get<NetTable>("3"));
    state.Set("C", crates);
    r.PickUps(late).ApplyLootState(state);
  }
  EXPECT_EQ(r.Inventories(late).Crates.size(), 3u);
  EXPECT_TRUE(r.world(late).log().Has("The loot picture names crate 3 that this client cannot make"));
  // What the late joiner takes is what everyone else has.
  {
    World::Scope scope(r.world(late));
    r.Inventories(late).PlayerInventories[0]->InventoryWeapons[2]->Pickup();
  }
  r.StepSeconds(1);
  EXPECT_EQ(r.Slots(0, InventoryType::DeathDrop, 0), (std::vector<int32_t>{22, 4, -1, -1, -1, -1}));
  EXPECT_FALSE(r.world(0).log().Has("This Gun does not exist in this scene"));
}

TEST(LateJoiner, ACrateInTheAirWhenItJoinsLandsInItsListWithTheMasters) {
  LootRoom r(3);
  ASSERT_TRUE(r.Meet());
  ASSERT_EQ(r.Inventories(0).Crates.size(), 2u);
  {
    World::Scope scope(r.world(0));
    r.Dispatcher(0).SendDevilery({20, 0, -20}, 2);  // 2 s of marker, 10 s down, 1.5 s to land
  }
  r.StepSeconds(4);
  const int late = r.NewClientFor(2);
  ASSERT_GE(late, 0);
  ASSERT_TRUE(r.JoinLate(late));
  ASSERT_TRUE(r.StepUntil([&] { return r.world(late).FindObjectOfType<kz_DropDelivery>() != nullptr; }, 30))
      << "the delivery under way is in the picture";
  ASSERT_TRUE(r.StepUntil([&] { return r.Inventories(0).Crates.size() == 3u; }, 30 * 12));
  EXPECT_TRUE(r.StepUntil([&] { return r.Inventories(late).Crates.size() == 3u; }, 15))
      << "lands within half a second of the master's";
  r.Step(3);
  ASSERT_EQ(r.Inventories(late).Crates.size(), 3u);
  EXPECT_EQ(r.Slots(late, r.Crate(late, 2)), r.Slots(0, r.Crate(0, 2)));
  EXPECT_LT(math::Distance(r.Crate(late, 2).transform().position(), r.Crate(0, 2).transform().position()),
            0.01f);
  r.StepSeconds(3);
  EXPECT_EQ(r.Inventories(late).Crates.size(), 3u) << "one crate, not a second one";
}

TEST(LateJoiner, ATakeTheMasterHadNotSeenWhenItSentThePictureStillCounts) {
  LootRoom r(3);
  ASSERT_TRUE(r.Meet(1));  // client 1 is the master; client 0's calls reach the relay first each frame
  ASSERT_TRUE(r.client(1).IsMasterClient());
  r.Spawn(0, {0, 0, 20});
  const int late = r.NewClientFor(2);
  ASSERT_GE(late, 0);
  // Client 0 takes crate 0's M4 in the very frame in which the master sends the picture.
  struct TakeOnEnter : NetCallbacks {
    LootRoom* room = nullptr;
    void OnPlayerEnteredRoom(const NetPlayer&) override {
      World::Scope scope(room->world(0));
      room->Crate(0, 0).InventoryWeapons[0]->Pickup();
      room->client(0).RemoveCallbackTarget(this);
    }
  } take;
  take.room = &r;
  r.client(0).AddCallbackTarget(&take);
  ASSERT_TRUE(r.JoinLate(late));
  r.StepSeconds(1);
  EXPECT_EQ(r.Slots(1, r.Crate(1, 0))[0], -1);
  EXPECT_EQ(r.Slots(late, r.Crate(late, 0)), r.Slots(1, r.Crate(1, 0)));
  EXPECT_TRUE(r.Guns(0).Carries(0));
  EXPECT_FALSE(r.world(1).log().Has("This Gun does not exist in this scene"));
}

}  // namespace
}  // namespace vekt::test
