// Supplies from the sky and the flare gun: kit calls, crate drops, the delivery on every client, and
// the flare gun's rounds.
#include <gtest/gtest.h>

#include "game/loot/flare_gun.h"
#include "game/match/match_setup.h"
#include "loot/loot_fixture.h"
#include "platform/input.h"
#include "platform/physics.h"

namespace vekt::test {
namespace {

// Deliveries already marked for destruction are left out, so an empty result means that none is
// still under way, even while its object lingers for the rest of the frame.
std::vector<kz_DropDelivery*> Deliveries(World& w) {
  std::vector<kz_DropDelivery*> out;
  for (kz_DropDelivery* d : w.FindObjectsOfType<kz_DropDelivery>())
    if (!d->gameObject().destroyPending()) out.push_back(d);
  return out;
}

TEST(KitCalls, ThreeKitsThenNothingEachDeliveredWhereItsMarkerCameToRest) {
  LootRoom r(2);
  ASSERT_TRUE(r.Meet());
  GameObject* player = r.Spawn(0, {0, 0, 20});
  kz_ThrowKits& thrower = *player->GetComponent<kz_ThrowKits>();
  ScriptedInput& keys = *r.world(0).input().scripted();
  // One press more than the supply of three. The two frames after each tap let the thrower read it
  // as a press of its own before the next one comes.
  for (int press = 0; press < 4; ++press) {
    keys.TapKey(Key::J);
    r.Step(2);
  }
  EXPECT_EQ(thrower.AmountOfKits, 0);
  std::vector<kz_DropCaller*> markers = r.world(0).FindObjectsOfType<kz_DropCaller>();
  ASSERT_EQ(markers.size(), 3u) << "the fourth press does nothing";
  EXPECT_TRUE(r.world(1).FindObjectsOfType<kz_DropCaller>().empty()) << "markers are the thrower's own";

  // One marker rolls away before it calls: the kit comes where it lies then.
  Vector3 rolled{30, 0.1f, -40};
  {
    World::Scope scope(r.world(0));
    // A kinematic body is no longer moved by forces or gravity, so the marker stays exactly where
    // the next line puts it until it calls its kit.
    markers[0]->GetComponent<Rigidbody>()->setIsKinematic(true);
    markers[0]->transform().setPosition(rolled);
  }
  // The wait looks at client 1, which holds no markers of its own, so the three deliveries can
  // only have reached it over the network.
  ASSERT_TRUE(r.StepUntil([&] { return Deliveries(r.world(1)).size() == 3; }, 120));
  bool found = false;
  for (kz_DropDelivery* d : Deliveries(r.world(1))) {
    EXPECT_EQ(d->InstacePrefab, "AmmoKit") << "ClassKit 0";
    // The kit is expected on the ground beneath the marker: a marker at height 0.1 gives a
    // delivery at (30, 0, -40). The three may be listed in any order, so one match among them is
    // enough.
    found = found || math::Distance(d->transform().position(), rolled + Vector3(0, -0.1f, 0)) < 1e-3f;
  }
  EXPECT_TRUE(found);
}

TEST(CrateDrops, ThreeDropKindsAlwaysDeliverTheThirdAndTheCrateBecomesAnInventoryEverywhere) {
  LootRoom r(3);
  ASSERT_TRUE(r.Meet());
  // The map lists four drops, and cutting the list to three removes SupplyCrateB. Each client has
  // its own dispatcher and list, so the cut is made on all of them to keep the kit ids in
  // agreement.
  for (int i = 0; i < 3; ++i) r.Dispatcher(i).AvailableDrops.resize(3);  // kits, kits, SupplyCrateA
  {
    World::Scope scope(r.world(0));
    // Six calls, so that a choice varying between the three kinds would show. They lie 20 apart
    // along x, from 0 to 100, which lets the position check below tell one crate from another.
    for (int k = 0; k < 6; ++k) r.Dispatcher(0).SendCrateDevilery({float(k * 20), 0.05f, 50});
  }
  ASSERT_TRUE(r.StepUntil([&] { return Deliveries(r.world(2)).size() == 6; }));
  for (kz_DropDelivery* d : Deliveries(r.world(2))) EXPECT_EQ(d->InstacePrefab, "SupplyCrateA");

  // 2 s of marker, then the countdown from the delivery time, 1.5 s on the ground.
  kz_DropDelivery& one = *Deliveries(r.world(1)).front();
  // About 0.2 s of the countdown has passed here, so roughly 9.8 s are left and the label reads
  // 00:10. Five seconds later about 4.8 s are left, and it reads 00:05.
  r.StepSeconds(2.2f);
  EXPECT_EQ(one.TimeText->text(), "00:10");
  r.StepSeconds(5);
  EXPECT_EQ(one.TimeText->text(), "00:05");
  // Eight is the map's two placed crates plus the six delivered ones. Only client 1 is waited for,
  // and the two extra frames let the others catch up.
  ASSERT_TRUE(r.StepUntil([&] { return r.Inventories(1).Crates.size() == 8; }, 300));
  r.Step(2);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(r.Inventories(i).Crates.size(), 8u) << "client " << i;
    // Positions 0 and 1 belong to the placed crates, so the delivered ones start at 2. A crate is
    // addressed by its list position, which is why the order has to agree between clients.
    for (int c = 2; c < 8; ++c) {
      EXPECT_EQ(r.Crate(i, c).SourceTemplate, "SupplyCrateA");
      EXPECT_NEAR(r.Crate(i, c).transform().position().x, r.Crate(0, c).transform().position().x, 1e-3f)
          << "the same crate at the same list position";
    }
    EXPECT_TRUE(Deliveries(r.world(i)).empty());
  }
  // A kit id outside the list is refused on every client.
  {
    World::Scope scope(r.world(0));
    // The list now has ids 0 to 2, so 7 is past its end. The log is read on client 2, not on the
    // sender, which shows that the receiver checks the id too.
    r.Dispatcher(0).SendDevilery({0, 0, 0}, 7);
  }
  r.Step(3);
  EXPECT_TRUE(r.world(2).log().Has("No drop with kit id 7 in AvailableDrops"));
  EXPECT_TRUE(Deliveries(r.world(2)).empty());
}

TEST(FlareGun, RoundsReloadsAndSpareRounds) {
  auto w = MakeWorld();
  World::Scope scope(*w);
  SetUpGameClient(*w);
  LoadScene(*w, R"({"objects": [
    {"name": "flaregun", "components": [{"type": "Animator"},
      {"type": "Flaregun", "flareBullet": "flare", "noAmmoSound": "click", "spareRounds": 1}]},
    {"name": "Round", "position": [5, 0, 0], "components": [{"type": "SphereCollider", "isTrigger": true},
      {"type": "flareround", "pickupSound": "pick"}]},
    {"name": "Body", "tag": "Player", "position": [20, 0, 0], "components": [{"type": "BoxCollider"}]}
  ]})");
  Step(*w, 2);
  Flaregun& gun = *w->FindObjectOfType<Flaregun>();
  EXPECT_TRUE(gun.Fire());
  EXPECT_EQ(gun.lastAnimation(), "noAmmo") << "no round chambered";
  Step(*w, 40);
  EXPECT_TRUE(gun.Reload());
  EXPECT_EQ(gun.currentRound, 1);
  Step(*w, 40);
  EXPECT_FALSE(gun.Reload()) << "a round is chambered";
  EXPECT_TRUE(gun.Fire());
  EXPECT_EQ(gun.lastAnimation(), "Shoot");
  EXPECT_EQ(gun.currentRound, 0);
  ASSERT_EQ(w->FindObjectsOfType<flarebullet>().size(), 1u);
  // 330 frames, or eleven seconds at 30 frames a second, is long enough for the flare to burn out.
  Step(*w, 30 * 11);
  EXPECT_TRUE(w->FindObjectsOfType<flarebullet>().empty()) << "burnt out and gone";

  // A spare round is taken while there is room for it.
  Collider& body = *w->Find("Body")->GetComponent<Collider>();
  flareround& round = *w->FindObjectOfType<flareround>();
  gun.spareRounds = gun.maxSpareRounds;
  // The trigger handler is called directly, so the outcome depends on the spare count and not on
  // the physics step noticing an overlap.
  round.OnTriggerEnter(body);
  Step(*w, 40);
  EXPECT_NE(w->Find("Round"), nullptr) << "no room: it stays";
  gun.spareRounds = 2;
  round.OnTriggerEnter(body);
  // The count rises within the call itself, while the round's object needs some frames before it
  // is gone.
  EXPECT_EQ(gun.spareRounds, 3);
  Step(*w, 40);
  EXPECT_EQ(w->Find("Round"), nullptr);
}

}  // namespace
}  // namespace vekt::test
