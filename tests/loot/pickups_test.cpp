// Loose gun pick-ups: the prompt and the pick-up key, the first seconds and the end of a dropped gun,
// the knife rule, ammunition counts at the int32 limits, and the blast of an arriving drop.
#include <gtest/gtest.h>

#include <climits>

#include "game/combat/gun.h"
#include "game/combat/health_manager.h"
#include "loot/loot_fixture.h"
#include "platform/input.h"

namespace vekt::test {
namespace {

// Guns lying in crates are kz_GunPickUp objects too, so they are filtered out, as are pick-ups
// already marked for destruction. What remains is what a player could find on the ground.
std::vector<kz_GunPickUp*> Loose(World& w) {
  std::vector<kz_GunPickUp*> out;
  for (kz_GunPickUp* p : w.FindObjectsOfType<kz_GunPickUp>())
    if (!p->isCrateItem() && !p->gameObject().destroyPending()) out.push_back(p);
  return out;
}

// Client `dropper` drops gun `gun` as a loose pick-up at `at`; answers client `viewer`'s copy.
kz_GunPickUp* Drop(LootRoom& r, int dropper, int viewer, int32_t gun, Vector3 at, std::array<int32_t, 2> ammo,
                   bool autoDestroy) {
  // The drop travels over the network, so its arrival is noticed by the viewer's count growing
  // past this value. The last entry is then taken as the new one, so no other loose pick-up should
  // come or go during the wait.
  size_t before = Loose(r.world(viewer)).size();
  {
    World::Scope scope(r.world(dropper));
    r.PickUps(dropper).TrownGun(gun, at, ammo, autoDestroy);
  }
  EXPECT_TRUE(r.StepUntil([&] { return Loose(r.world(viewer)).size() > before; }));
  return Loose(r.world(viewer)).back();
}

void MoveTo(LootRoom& r, int i, const Vector3& at) {
  World::Scope scope(r.world(i));
  r.CopyOf(i, i)->transform().setPosition(at);
}

const Text& Prompt(LootRoom& r, int i) {
  return *r.PickUps(i).Prompt;
}

TEST(LoosePickUps, PromptAndKeyAfterTheFirstSecondsTheKnifeRuleAndTheEnd) {
  LootRoom r(2);
  ASSERT_TRUE(r.Meet());
  r.Spawn(0, {0, 0, 40});
  // Client 1 drops the gun without having a character, because the manager's call is all that is
  // needed. The two counts are magazines and bullets left in the gun, here 2 and 10.
  kz_GunPickUp* m4 = Drop(r, 1, 0, 0, {0, 0.3f, 20}, {2, 10}, false);
  std::string name = m4->UniqueName();
  // Searching backwards from position 0 can only match at the start, so this is a prefix test. The
  // rest of the name is left open.
  EXPECT_EQ(name.rfind("M4PickUpclient1", 0), 0u) << name;
  ASSERT_NE(r.PickUps(1).FindPickUp(name), nullptr) << "the same name on the dropper's client";

  // Walking in at once finds a pick-up that ignores players for 2 s.
  MoveTo(r, 0, m4->transform().position());
  r.Step(5);
  EXPECT_FALSE(Prompt(r, 0).gameObject().activeSelf());
  // The player steps off the pick-up and waits there, so that the next approach is a fresh entry
  // after the 2 s have passed.
  MoveTo(r, 0, {0, 0, 40});
  r.StepSeconds(2);
  MoveTo(r, 0, m4->transform().position());
  ASSERT_TRUE(r.StepUntil([&] { return Prompt(r, 0).gameObject().activeSelf(); }, 10));
  EXPECT_EQ(Prompt(r, 0).text(), "PRESS [E] FOR PICK UP <COLOR=#70ABFF>M4</COLOR>");
  r.world(0).input().scripted()->TapKey(Key::E);
  // Half a second gives the pick-up time to travel to client 1 and back, so both worlds can be
  // checked for the missing gun.
  r.StepSeconds(0.5f);
  EXPECT_TRUE(r.Guns(0).Carries(0));
  EXPECT_EQ(r.Guns(0).FindGun(0)->numberOfClips, 60) << "2 magazines of 30";
  EXPECT_TRUE(Loose(r.world(0)).empty());
  EXPECT_TRUE(Loose(r.world(1)).empty());

  // A knife the player carries already: the other prompt, and the key takes nothing.
  MoveTo(r, 0, {0, 0, 40});
  // Gun 22 is the knife. It is dropped with autoDestroy set, unlike the M4 before it, so the same
  // object serves for the lifetime check at the end.
  kz_GunPickUp* knife = Drop(r, 1, 0, 22, {5, 0.3f, 20}, {0, 0}, true);
  r.StepSeconds(2.5f);
  MoveTo(r, 0, knife->transform().position());
  ASSERT_TRUE(r.StepUntil([&] { return Prompt(r, 0).gameObject().activeSelf(); }, 10));
  EXPECT_EQ(Prompt(r, 0).text(), "<COLOR=#70ABFF>KNIFE</COLOR> IS ALREADY EQUIPPED.");
  r.world(0).input().scripted()->TapKey(Key::E);
  r.Step(5);
  // Client 1 still sees the knife, so the key press did not remove it for anyone else either.
  ASSERT_EQ(Loose(r.world(1)).size(), 1u);

  // A dropped gun that destroys itself goes after 15 s everywhere.
  r.StepSeconds(13);
  EXPECT_TRUE(Loose(r.world(0)).empty());
  EXPECT_TRUE(Loose(r.world(1)).empty());
  // The player has not moved off the spot, so the prompt must be hidden by the pick-up's end and
  // not by walking away.
  EXPECT_FALSE(Prompt(r, 0).gameObject().activeSelf());
}

TEST(LoosePickUps, AGunWithoutAPickUpTemplateIsNotDropped) {
  LootRoom r(2);
  ASSERT_TRUE(r.Meet());
  // Each world has its own game data, so the template is cleared in both. Otherwise client 1 could
  // still create the pick-up that client 0 cannot.
  for (int i = 0; i < 2; ++i) kz_GameData::Mutable(r.world(i)).AllWeapons[3].PickUpPrefab.clear();
  {
    World::Scope scope(r.world(0));
    r.PickUps(0).TrownGun(3, {0, 1, 0}, {1, 1}, true);
  }
  r.Step(3);
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(r.world(i).log().Has("The weapon: 'MP5' not have a pick up prefab in Gun info"));
    EXPECT_TRUE(Loose(r.world(i)).empty());
  }
}

TEST(LootCalls, AGunOutsideTheCatalogueANegativeCountOrSlotIsDroppedWithItsSenderNamed) {
  LootRoom r(2);
  ASSERT_TRUE(r.Meet());
  // This names a gun that really lies in the first slot of crate 0, so the bad PickUp call below
  // would have something to take if it were carried out.
  const std::string taken = r.Crate(0, 0).InventoryWeapons[0]->UniqueName();
  // Counts taken beforehand show that no refused call left anything behind, neither a loose gun
  // nor a new inventory.
  const size_t loose = Loose(r.world(0)).size(), drops = r.Inventories(0).PlayerInventories.size();
  struct Call {
    const char* method;
    NetValues args;
    const char* why;
  };
  const std::vector<int32_t> ammo{2, 30, 0};
  // Each call carries one kind of bad value among otherwise plausible ones, so the logged reason
  // can be tied to that value.
  const Call calls[] = {
      {"TrowGunRPC", NetArgs(int32_t{99}, Vector3{0, 0, 0}, std::string("x1"), ammo, true),
       "gun 99 is not in the catalogue"},
      {"TrowGunRPC", NetArgs(int32_t{-1}, Vector3{0, 0, 0}, std::string("x2"), ammo, true),
       "gun -1 is not in the catalogue"},
      {"TrowGunRPC",
       NetArgs(int32_t{3}, Vector3{0, 0, 0}, std::string("x3"), std::vector<int32_t>{-5, 30, 0}, true),
       "ammunition counts are never negative"},
      {"TrowGunInInventory",
       NetArgs(int32_t{3}, Vector3{5, 0, 5}, std::string("x4"), ammo, false, int32_t{-1}),
       "slot -1 is not a slot"},
      {"PickUp", NetArgs(taken, int32_t{3}, std::vector<int32_t>{0, -30}),
       "ammunition counts are never negative"},
  };
  for (const Call& c : calls) {
    World::Scope scope(r.world(1));
    // The calls go straight through the network view and bypass the manager's own methods, so the
    // bad values reach the receiving side unchanged. They go to everyone, the sender included,
    // which is why both clients must log the refusal.
    r.PickUps(1).m_NetworkView->SendRpc(c.method, Rpc::AllViaServer(), c.args);
  }
  r.StepSeconds(1);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(Loose(r.world(i)).size(), loose) << "client " << i;
    EXPECT_EQ(r.Inventories(i).PlayerInventories.size(), drops) << "client " << i;
    EXPECT_NE(r.Slots(i, r.Crate(i, 0))[0], -1) << "the gun is still in the crate on client " << i;
    for (const Call& c : calls)
      EXPECT_TRUE(
          r.world(i).log().Has(std::string("A \"") + c.method + "\" from client1 was dropped: " + c.why))
          << c.method << " " << c.why << " on client " << i;
  }
}

TEST(Ammunition, CountsFromPickUpsAndKitsHoldAtTheInt32Limit) {
  LootRoom r(1);
  ASSERT_TRUE(r.Meet());
  r.Spawn(0, {0, 0, 40});
  // INT32_MAX magazines multiplied by more than one bullet each does not fit in an int32. The
  // product has to stop at the limit, since wrapping round could give a negative count.
  kz_GunPickUp* ak = Drop(r, 0, 0, 1, {0, 0.3f, 20}, {INT32_MAX, 7}, false);
  {
    World::Scope scope(r.world(0));
    ak->Pickup();
  }
  r.StepSeconds(0.5f);
  kz_Gun& gun = *r.Guns(0).FindGun(1);
  EXPECT_EQ(gun.numberOfClips, INT32_MAX) << "magazines times bullets per magazine";
  EXPECT_EQ(gun.bulletsLeft, 7);
  World::Scope scope(r.world(0));
  gun.numberOfClips = 100;
  // The 100 bullets already held are added to a product that is at the limit by itself, so the sum
  // has to be held there as well.
  gun.OnPickUpAmmo(INT32_MAX, INT32_MAX, 0);
  EXPECT_EQ(gun.numberOfClips, INT32_MAX);
  // The lower end is held too: -2147483647 times 2 is -4294967294, which becomes -2147483648, and
  // taking one from that minimum leaves it unchanged.
  EXPECT_EQ(SaturatedMul(-INT32_MAX, 2), INT32_MIN);
  EXPECT_EQ(SaturatedAdd(INT32_MIN, -1), INT32_MIN);
}

TEST(ArrivingDrops, TheShakeHurtsTheOneBelowOnlyWhileKitsMayCauseDamage) {
  // A new room for each setting, so damage from the first round cannot carry over into the second.
  for (bool mayHurt : {true, false}) {
    LootRoom r(2);
    ASSERT_TRUE(r.Meet());
    for (int i = 0; i < 2; ++i) kz_GameData::Mutable(r.world(i)).ArriveKitsCauseDamage = mayHurt;
    GameObject* player = r.Spawn(0, {30, 0, 30});
    r.Spawn(1, {60, 0, 60});
    for (int i = 0; i < 2; ++i)
      for (kz_PlayerHealthManager* h : r.world(i).FindObjectsOfType<kz_PlayerHealthManager>()) {
        // Newly spawned characters are protected for a while, which would hide the damage. The
        // timer is zeroed and its tick cancelled on every copy in both worlds, so the blast counts
        // wherever it is worked out.
        h->protecTime = 0;
        h->CancelInvoke("ProtectionTick");
      }
    {
      World::Scope scope(r.world(1));
      // Client 1 sends the kit onto client 0's character, so the one who is hurt is not the one
      // who called it.
      r.Dispatcher(1).SendDevilery({30, 0, 30}, 0);
    }
    // The marker takes 2 s, the delivery 10 s and the time on the ground 1.5 s, 13.5 s in all,
    // which leaves a second for the damage to reach both clients.
    r.StepSeconds(14.5f);
    float health = player->GetComponent<kz_PlayerHealthManager>()->health;
    float seen = r.CopyOf(1, 0)->GetComponent<kz_PlayerHealthManager>()->health;
    if (mayHurt) {
      // One hit leaves about 71, and the tolerance accepts 69.5 to 72.5. A second hit of the same
      // size would leave about 42 and fail.
      EXPECT_NEAR(health, 100 - 29, 1.5f) << "hurt once, near the centre";
      EXPECT_EQ(seen, health) << "the other client sees the same";
    } else {
      EXPECT_EQ(health, 100);
    }
    // Client 1 stands 30 away along both x and z, about 42 from the landing point, and must keep
    // full health under either setting.
    EXPECT_EQ(r.CopyOf(1, 1)->GetComponent<kz_PlayerHealthManager>()->health, 100) << "far away";
  }
}

}  // namespace
}  // namespace vekt::test
