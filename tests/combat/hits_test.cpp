// What bullets, gun swaps and explosions do to the world: the hit dispatch by tag, the gun slots and
// the explosion's fall-off.
#include <gtest/gtest.h>

#include "combat/combat_fixture.h"
#include "game/combat/bullet.h"
#include "game/combat/object_pool.h"
#include "game/combat/projectiles.h"
#include "game/match/event_handler.h"
#include "game/match/game_data.h"
#include "platform/physics.h"

namespace vekt::test {
namespace {

// Fires bullets, sets off explosions and hands out guns in a room of two clients, then checks what
// health, decals and gun slots became. SetUp puts Ann, player 0, at the origin and Ben, player 1,
// 20 away along z and turned by 180 degrees. A bullet test fills a record with Record, launches it
// with Fire in client 0's world, and steps the room before reading results, because hits and
// messages need frames to run. Wall adds tagged targets. Tests that need other conditions, such as
// the bot's shot and the explosion, build their own bullet or room instead.
class Hits : public ::testing::Test {
 protected:
  CombatRoom room{{"Ann", "Ben"}};
  void SetUp() override {
    ASSERT_TRUE(room.Meet());
    room.Spawn(0, {0, 0, 0});
    room.Spawn(1, {0, 0, 20}, 180);
    room.Unprotect();
  }
  World& w() { return room.world(0); }
  // A bullet from Ann's client at `from` towards `to`, carrying `record`.
  kz_Bullet& Fire(const Vector3& from, const Vector3& to, BulletData record) {
    // The scope makes client 0's world current while the pool builds the bullet and SetUp launches
    // it. Only the direction of `to - from` is used, so the two points must differ, and `to` sets
    // no end to the flight.
    World::Scope scope(w());
    GameObject* go = kz_ObjectPool::Of(w()).Instantiate("bullet", from, math::LookRotation(to - from));
    kz_Bullet* bullet = go->GetComponent<kz_Bullet>();
    bullet->SetUp(record);
    return *bullet;
  }
  // Names Ann as the shooter twice, by actor and by view id, so a test that wants another shooter
  // has to replace both. Position stays at Ann's spot, 1.6 up, wherever Fire starts the bullet.
  BulletData Record(int32_t damage = 30) {
    BulletData r;
    r.Damage = static_cast<float>(damage);
    r.Speed = 200;
    r.WeaponID = 1;
    r.WeaponName = "AK";
    r.Position = {0, 1.6f, 0};
    r.VektActor = room.manager(0).LocalActor;
    r.ActorViewID = room.CopyOf(0, 0)->GetComponent<NetworkView>()->viewId();
    return r;
  }
  // The box is centred on `at` and 0.2 thick, so a wall at z 5 is met at z 4.9. It reaches 2 to
  // either side, less than the 10 between neighbouring cases.
  GameObject& Wall(const std::string& tag, const Vector3& at) {
    GameObject& wall = w().CreateObject("Wall " + tag);
    wall.setTag(tag);
    wall.transform().setPosition(at);
    wall.AddComponent<BoxCollider>().setSize({4, 4, 0.2f});
    return wall;
  }
};

TEST_F(Hits, SurfacesGetTheirDecalAndHitCount) {
  struct Case {
    const char* tag;
    const char* decal;
    int hits;
  };
  const Case cases[] = {{"Wood", "decalw", 1}, {"Concrete", "decalc", 2}, {"Metal", "decalm", 3},
                        {"Dirt", "decals", 0}, {"Water", "decalwt", 0},   {"Glass", "decal", 1},
                        {"Projectile", "", 0}};
  float x = 30;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    GameObject& wall = Wall(c.tag, {x, 1.5f, 5});
    kz_Bullet& bullet = Fire({x, 1.5f, 0}, {x, 1.5f, 5}, Record());
    // The cast runs in Update and the impact in LateUpdate, so the decal and the hit count can be
    // read only after whole frames have passed.
    room.Step(3);
    EXPECT_FALSE(bullet.flying());
    EXPECT_EQ(bullet.hitCount(), c.hits);
    if (*c.decal) {
      EXPECT_EQ(kz_ObjectPool::Of(w()).ActiveCount(c.decal), 1u);
    }
    w().DestroyImmediate(&wall);
    x += 10;
  }
  // Glass left one "decal" active and the projectile case ran after it. A decal from that last
  // shot would make the count 2.
  EXPECT_EQ(kz_ObjectPool::Of(w()).ActiveCount("decal"), 1u) << "a projectile takes no decal";
}

// The impact of a hit waits for the frame's end; a bullet destroyed before then takes its flight and
// its impact with it.
TEST_F(Hits, ABulletDestroyedBeforeItsImpactLeavesNothing) {
  Wall("Wood", {30, 1.5f, 5});
  kz_Bullet& bullet = Fire({30, 1.5f, 0}, {30, 1.5f, 5}, Record());
  World::Scope scope(w());
  kz_BulletFlights& flights = kz_BulletFlights::Of(w());
  // The flights are driven by hand here, since a full room step would run LateUpdate as well and
  // leave no moment between the cast and its impact.
  flights.Update();  // the cast reaches the wall
  EXPECT_TRUE(bullet.flying());
  // From here on `bullet` refers to a destroyed object, so the checks below ask only the flights
  // and the pool.
  w().DestroyImmediate(&bullet.gameObject());
  flights.LateUpdate();
  EXPECT_EQ(flights.flying(), 0u);
  EXPECT_EQ(kz_ObjectPool::Of(w()).ActiveCount("decalw"), 0u);
  // Further full frames show that no impact was left queued to turn up late.
  room.Step(2);
  EXPECT_EQ(kz_ObjectPool::Of(w()).ActiveCount("decalw"), 0u);
}

TEST_F(Hits, ABodyPartHitHurtsButAReplayedShotDoesNot) {
  Vector3 bensSpine{0, 1.2f, 20};
  Fire({0, 1.2f, 10}, bensSpine, Record(30));
  room.Step(4);
  // Both clients' copies of Ben are read: 100 - 30 leaves 70 on the shooter's side and on his own.
  EXPECT_FLOAT_EQ(room.Health(0, 1).health, 70);
  EXPECT_FLOAT_EQ(room.Health(1, 1).health, 70);
  BulletData replay = Record(30);
  // Only this flag differs from the first shot. If it were ignored, Ben would drop from 70 to 40.
  replay.isNetwork = true;
  Fire({0, 1.2f, 10}, bensSpine, replay);
  room.Step(4);
  EXPECT_FLOAT_EQ(room.Health(1, 1).health, 70);
}

TEST_F(Hits, HitBoxesWeighTheDamage) {
  struct Case {
    const char* bone;
    Vector3 at;
    float left;
  };
  // Multipliers of the shipped characters: head 2, upper leg 0.8, lower arm 0.6, floored; one after
  // the other on the same player.
  const Case cases[] = {{"head", {0, 1.65f, 20}, 40},
                        {"upper leg", {-0.12f, 0.72f, 20}, 16},
                        {"lower arm", {0.3f, 1.02f, 20}, 0}};
  // The order of the cases matters, as the damage adds up: 30 * 2 takes 100 to 40, 30 * 0.8 = 24
  // takes 40 to 16, and 30 * 0.6 = 18 is more than the 16 left, so health stops at 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bone);
    // Starting 8 short of the bone at the same height and x keeps the shot level, so it meets the
    // intended hit box.
    Fire(c.at + Vector3{0, 0, -8}, c.at, Record(30));
    room.Step(4);
    EXPECT_NEAR(room.Health(1, 1).health, c.left, 1e-3f);
  }
}

TEST_F(Hits, BotsAreHitThroughTheirHealthAndBotBulletsHitPlayersCapsules) {
  GameObject& botBody = w().CreateObject("Bot");
  botBody.setTag("AI");
  botBody.transform().setPosition({10, 1, 10});
  botBody.AddComponent<CapsuleCollider>();
  FakeBot& bot = botBody.AddComponent<FakeBot>();
  Fire({10, 1, 0}, {10, 1, 10}, Record(25));
  room.Step(3);
  ASSERT_EQ(bot.hits.size(), 1u);
  EXPECT_EQ(bot.hits[0].damage, 25);
  EXPECT_EQ(bot.hits[0].weapon, "AK");
  EXPECT_FALSE(bot.hits[0].fromBot);

  // A bot's bullet stops at a player's movement capsule and hurts as cause Bot.
  auto botRecord = std::make_shared<VektPlayer>();
  botRecord->Name = "John";
  botRecord->isRealPlayer = false;
  BulletData shot = Record(12);
  shot.VektActor = botRecord;
  // Record filled in Ann's view id; it is cleared so that nothing in the shot still points to her.
  shot.ActorViewID = 0;
  {
    World::Scope scope(w());
    // Fire is not used because it calls SetUp at once, and the layers have to be in place before
    // that call.
    GameObject* go = kz_ObjectPool::Of(w()).Instantiate("bullet", {0, 1, 10}, math::LookRotation({0, 0, 1}));
    kz_Bullet* bullet = go->GetComponent<kz_Bullet>();
    bullet->HittableLayers = {"Default", "Character", "Ground"};
    bullet->SetUp(shot);
  }
  room.Step(4);
  // 100 - 12: the movement capsule applies no body part multiplier.
  EXPECT_FLOAT_EQ(room.Health(1, 1).health, 88);
  EXPECT_EQ(room.Health(1, 1).lastDamageGiverActor, "John");
}

TEST_F(Hits, LooseBodiesArePushedAlongTheShot) {
  GameObject& crate = w().CreateObject("Crate");
  crate.transform().setPosition({-20, 0.5f, 10});
  crate.AddComponent<BoxCollider>();
  Rigidbody& rb = crate.AddComponent<Rigidbody>();
  // Without gravity the crate stays at height 0.5, in the bullet's path, and any speed along z
  // comes from the hit.
  rb.useGravity = false;
  BulletData r = Record();
  r.ImpactForce = 50;
  Fire({-20, 0.5f, 0}, {-20, 0.5f, 10}, r);
  room.Step(5);
  EXPECT_GT(rb.velocity().z, 0.1f);
}

TEST_F(Hits, AnExplosionHurtsLessFurtherOut) {
  // Frag grenade: 120 damage, radius 6. Ben's nearest collider decides his distance.
  struct Case {
    float distance;
    float left;
  };
  // The damage falls off linearly to nothing at radius 6. At 3 it is 120 * (1 - 3 / 6) = 60,
  // leaving 40; at 1.5 it is 120 * (1 - 1.5 / 6) = 90, leaving 10; 7 is out of reach.
  const Case cases[] = {{7, 100}, {3, 40}, {1.5f, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.distance);
    // Each case needs Ben at full health, so it gets a room of its own. He stands 40 away, which
    // keeps Ann far outside the radius.
    CombatRoom fresh({"Ann", "Ben"});
    ASSERT_TRUE(fresh.Meet());
    fresh.Spawn(0, {0, 0, 0});
    fresh.Spawn(1, {0, 0, 40}, 180);
    fresh.Unprotect();
    BulletData grenade;
    grenade.Damage = 120;
    grenade.WeaponID = 17;
    grenade.VektActor = fresh.manager(0).LocalActor;
    // Ben's capsule (radius 0.35) is the nearest collider on the line through his middle.
    Vector3 center{0, 0.9f, 40 - 0.35f - c.distance};
    {
      World::Scope scope(fresh.world(0));
      Explode(fresh.world(0), center, grenade);
    }
    fresh.Step(4);
    // The tolerance leaves room for one point of rounding in the damage.
    EXPECT_NEAR(fresh.Health(1, 1).health, c.left, 1.01f);
    EXPECT_EQ(fresh.Health(1, 1).lastDamageGiverActor, c.left < 100 ? "Ann" : "");
  }
}

TEST_F(Hits, TakingGunsFillsSlotsThenSwapsTheGunInHand) {
  FakeDropper& dropper = w().CreateObject("PickUps").AddComponent<FakeDropper>();
  World::Scope scope(w());
  kz_GunManager& guns = room.Guns(0);
  ASSERT_EQ(guns.GetCurrentGunID(), 22) << "the starting gun";
  GameObject& item = w().CreateObject("Item");
  auto pickUp = [&](int32_t id, int32_t clips, int32_t bullets) {
    GunPickUpData d;
    d.ID = id;
    d.ItemObject = &item;
    d.Clips = clips;
    d.Bullets = bullets;
    kz_EventHandler::Of(w()).PickUpGunEvent(d);
  };
  // Together with the starting gun these three fill the slots, and the last one taken ends up in
  // hand.
  pickUp(1, 3, 20);
  pickUp(11, 2, 5);
  pickUp(14, 1, 4);
  EXPECT_EQ(guns.GetCurrentGunID(), 14);
  kz_Gun* ak = guns.FindGun(1);
  EXPECT_EQ(ak->bulletsLeft, 20);
  EXPECT_EQ(ak->numberOfClips, 3 * ak->bulletsPerClip) << "the pick-up's clips, counted in bullets";
  pickUp(1, 1, 0);
  EXPECT_EQ(ak->numberOfClips, 4 * ak->bulletsPerClip) << "the same gun takes the ammunition";
  EXPECT_EQ(guns.GetCurrentGunID(), 14);
  kz_Gun* pump = guns.FindGun(14);
  // Three differs from the 4 bullets the gun came with, so the drop must carry the gun's present
  // state. The reserve is noted before the swap for the same comparison.
  pump->bulletsLeft = 3;
  int32_t pumpReserve = pump->numberOfClips;
  pickUp(12, 2, 5);
  EXPECT_EQ(guns.GetCurrentGunID(), 12) << "every slot full: the gun in hand is replaced";
  EXPECT_FALSE(guns.Carries(14));
  EXPECT_TRUE(dropper.loose.empty()) << "thrown only after PickUpTime";
  room.StepSeconds(guns.PickUpTime + 0.1f);
  ASSERT_EQ(dropper.loose.size(), 1u);
  EXPECT_EQ(dropper.loose[0].gun, 14);
  // The pair holds the reserve first and the loaded bullets second.
  EXPECT_EQ(dropper.loose[0].ammo, (std::array<int32_t, 2>{pumpReserve, 3}));
  EXPECT_FALSE(dropper.loose[0].flag);
  EXPECT_NEAR(dropper.loose[0].point.z, 0.6f, 1e-4f) << "from the throw point";
}

TEST_F(Hits, BlockedWeaponsNeitherShowNorFire) {
  World::Scope scope(w());
  kz_GunManager& guns = room.Guns(0);
  // The reference is taken before blocking, so both checks look at the same gun object.
  kz_Gun& knife = *guns.CurrentGun();
  guns.BlockAllWeapons();
  EXPECT_FALSE(knife.gameObject().activeSelf());
  guns.ReleaseWeapons(false);
  EXPECT_TRUE(knife.gameObject().activeSelf());
  EXPECT_FALSE(guns.weaponsBlocked);
}

}  // namespace
}  // namespace vekt::test
