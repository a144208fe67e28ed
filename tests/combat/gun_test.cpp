// Guns of the local player: fire rates and modes, ammunition, reloads, spread, and shots that reach
// other players through their hit boxes.
#include <gtest/gtest.h>

#include "combat/combat_fixture.h"
#include "game/combat/bullet.h"
#include "game/combat/object_pool.h"
#include "game/match/game_data.h"
#include "game/match/match_setup.h"
#include "game/match/properties_keys.h"
#include "platform/content.h"
#include "platform/input.h"
#include "platform/json.h"
#include "platform/presentation.h"

namespace vekt::test {
namespace {

// Gun ids of the shipped catalogue.
constexpr int32_t kAK = 1, kSCAR = 5, kGlock = 8, kAWM = 11, kKar98 = 12, kPump = 14, kFrag = 17,
                  kRocket = 20, kKnife = 22;

// Borrows the scripted keyboard of client `i`. Press holds a button until Release, while Tap and
// TapKey stand for a single push, which decides whether an automatic gun goes on firing.
ScriptedInput& Keys(CombatRoom& room, int i) {
  return *room.world(i).input().scripted();
}

// One player alone, looking at the sky (shots hit nothing).
struct Solo {
  // The room must be up before the constructor body runs, since Meet and then Spawn work on it.
  // The checks are EXPECT and not ASSERT because a gtest ASSERT returns from its function and
  // cannot be used in a constructor.
  CombatRoom room{{"Ann"}};
  Solo() {
    EXPECT_TRUE(room.Meet());
    EXPECT_NE(room.Spawn(0, {0, 0, 0}), nullptr);
    // The aim point is 100 up and 50 ahead, so bullets meet nothing and stay active long enough
    // for Flying() to count them.
    room.LookAt(0, {0, 100, 50});
  }
  // The gun `id` with its template values changed by `edit`, then taken.
  kz_Gun& Take(int32_t id, const std::function<void(kz_Gun&)>& edit = {}) {
    // The edit has to come before Give: taking the gun works its starting ammunition out from the
    // template values. With 50 bullets per clip set here, for example, the gun comes to hand with
    // 50 in the magazine.
    kz_Gun* gun = room.Guns(0).FindGun(id);
    EXPECT_NE(gun, nullptr);
    if (edit) edit(*gun);
    return room.Give(0, id);
  }
  // Counts the pooled "bullet" objects in use at this moment, so a test must read it soon after
  // the shot.
  size_t Flying() { return kz_ObjectPool::Of(room.world(0)).ActiveCount("bullet"); }
};

// With Solo as a base, each TEST_F gets a new room and calls Take() and Flying() directly. The
// table tests below use plain TEST and build a Solo inside the loop, so that no ammunition or
// reload carries over from one case to the next.
class Gun : public ::testing::Test, public Solo {};

TEST_F(Gun, AMachineGunHeldForOneSecondFiresTenShots) {
  // A magazine of 50 outlasts the ten shots, so no automatic reload disturbs the count. The
  // reserve of 5 clips is shown as 5 * 50 = 250 bullets and stays whole.
  kz_Gun& ak = Take(kAK, [](kz_Gun& g) {
    g.bulletsPerClip = 50;
    g.numberOfClips = 5;
  });
  ASSERT_FLOAT_EQ(ak.Info().FireRate, 0.1f);
  ASSERT_EQ(ak.bulletsLeft, 50);
  Keys(room, 0).Press("Fire1");
  // Thirty frames are one second; at 0.1 s a shot that makes ten shots and leaves 50 - 10 = 40
  // bullets. The five frames after the release would reveal a gun that goes on firing.
  room.Step(30);
  Keys(room, 0).Release("Fire1");
  room.Step(5);
  EXPECT_EQ(ak.shotsFired(), 10);
  EXPECT_EQ(ak.bulletsLeft, 40);
  EXPECT_EQ(TextOf(room.world(0), "CombatHUD/Ammo/Count"), "40");
  EXPECT_EQ(TextOf(room.world(0), "CombatHUD/Ammo/Reserve"), "/ 250");
}

TEST_F(Gun, AShotgunShotSendsEveryPelletForOneBullet) {
  kz_Gun& pump = Take(kPump, [](kz_Gun& g) { g.pelletsPerShot = 10; });
  int before = pump.bulletsLeft;
  Keys(room, 0).Tap("Fire1");
  // One frame is enough to fire, and the pellets are counted while they are still in the air.
  room.Step();
  EXPECT_EQ(Flying(), 10u);
  EXPECT_EQ(pump.bulletsLeft, before - 1);
  // Five frames are about 0.17 s, less than the pump needs between two shots, so the second tap
  // must cost nothing.
  room.Step(5);
  Keys(room, 0).Tap("Fire1");
  room.Step();
  EXPECT_EQ(pump.bulletsLeft, before - 1) << "the fire rate holds the second shot back";
}

TEST(GunSpread, ASniperFromTheHipSpreadsThreeTimesAsWide) {
  struct Case {
    int32_t gun;
    bool aiming;
    float factor;
  };
  // The factor applies to the current spread and to its upper limit alike. The AWM from the hip
  // gives 0.01 * 3 = 0.03; aiming brings it back to 0.01, and the AK keeps 0.01 even from the hip.
  for (const Case& c : {Case{kAWM, false, 3}, Case{kAWM, true, 1}, Case{kAK, false, 1}}) {
    SCOPED_TRACE(testing::Message() << c.gun << (c.aiming ? " aiming" : " hip"));
    Solo solo;
    kz_Gun& gun = solo.Take(c.gun);
    // Spread and aim are set directly and the bullet data is built without firing, so neither the
    // input nor the growth of the spread from shots can alter the numbers.
    gun.spread = 0.01f;
    gun.isAiming = c.aiming;
    BulletData shot = gun.BuildBulletData();
    EXPECT_FLOAT_EQ(shot.Spread, 0.01f * c.factor);
    EXPECT_FLOAT_EQ(shot.MaxSpread, gun.spreadMinMax.y * c.factor);
    EXPECT_EQ(shot.WeaponName, gun.Info().Name);
    EXPECT_FLOAT_EQ(shot.Damage, static_cast<float>(gun.Info().Damage));
  }
}

TEST_F(Gun, SpreadGrowsWhileFiringAndFallsBackAfter) {
  kz_Gun& ak = Take(kAK, [](kz_Gun& g) {
    g.spreadMinMax = {0.01f, 0.05f};
    g.spreadPerSecond = 0.01f;
    g.decreaseSpreadPerSec = 0.02f;
  });
  Keys(room, 0).Press("Fire1");
  room.Step(2);
  // The lowest spread 0.01 plus twice 0.01 makes 0.03 after only two frames, so the amount is
  // added whole and not scaled by the frame time; scaled, it would have grown by less than 0.001.
  EXPECT_FLOAT_EQ(ak.spread, 0.03f);
  room.Step(10);
  EXPECT_FLOAT_EQ(ak.spread, 0.05f) << "never above the highest";
  Keys(room, 0).Release("Fire1");
  // Falling from 0.05 to 0.01 within ten frames again means whole steps of 0.02, and the value
  // stops at the lower bound instead of going below it.
  room.Step(10);
  EXPECT_FLOAT_EQ(ak.spread, 0.01f);
}

TEST(GunAmmo, ABulletReserveReloadsOnlyWhatFits) {
  struct Case {
    int32_t reserve;  // bullets left in the reserve before the reload
    int32_t magazine, left;
  };
  // The magazine holds 50 and has 40, so 10 fit. A reserve of 240 gives all 10 and keeps 230; a
  // reserve of 4 gives what it has, which makes 44 and leaves 0.
  for (const Case& c : {Case{240, 50, 230}, Case{4, 44, 0}}) {
    SCOPED_TRACE(c.reserve);
    Solo solo;
    CombatRoom& room = solo.room;
    kz_Gun& ak = solo.Take(kAK, [](kz_Gun& g) {
      g.bulletsPerClip = 50;
      g.numberOfClips = 5;
      g.AmmoType = AmmunitionType::Bullets;
    });
    EXPECT_EQ(ak.numberOfClips, 250) << "5 clips of 50 become a reserve of 250 bullets";
    // Set after Take, because taking the gun has already turned the clip count into bullets. From
    // here on `numberOfClips` is a number of bullets for this ammunition type.
    ak.numberOfClips = c.reserve;
    ak.bulletsLeft = 40;
    Keys(room, 0).TapKey(Key::R);
    room.Step();
    EXPECT_FALSE(ak.CanFire);
    // The reload takes 0.2 s on top of the gun's own reload time; the last 0.1 s is margin. Firing
    // stays closed from the key press until the new bullets are in.
    room.StepSeconds(0.2f + ak.Info().ReloadTime + 0.1f);
    EXPECT_EQ(ak.bulletsLeft, c.magazine);
    EXPECT_EQ(ak.numberOfClips, c.left);
    EXPECT_TRUE(ak.CanFire);
    EXPECT_FALSE(ak.isReloading);
  }
}

TEST_F(Gun, AnEmptyMagazineReloadsByItselfAndAnEmptyReserveDryFires) {
  // With the type Clips the reserve stays a count of whole magazines: the single spare one is used
  // up by the reload, whatever its size.
  kz_Gun& glock = Take(kGlock, [](kz_Gun& g) {
    g.bulletsPerClip = 2;
    g.numberOfClips = 1;
    g.AmmoType = AmmunitionType::Clips;
  });
  for (int shot = 0; shot < 2; ++shot) {
    Keys(room, 0).Tap("Fire1");
    // Half a second lets the fire rate admit the second tap, and is still shorter than the reload
    // that the second shot starts, so the check below finds it running.
    room.StepSeconds(0.5f);
  }
  EXPECT_TRUE(glock.isReloading) << "the last bullet starts the reload";
  room.StepSeconds(glock.Info().ReloadTime + 0.2f);
  EXPECT_EQ(glock.bulletsLeft, 2);
  EXPECT_EQ(glock.numberOfClips, 0);
  // The magazine is emptied by hand with no clip left. The tap then has nothing to fire and
  // nothing to load, so it only makes the sound and must not start a reload.
  glock.bulletsLeft = 0;
  Keys(room, 0).Tap("Fire1");
  room.Step();
  EXPECT_EQ(PresentationLog::Of(room.world(0)).Count("sound", "dry_fire"), 1u);
  EXPECT_FALSE(glock.isReloading);
}

TEST_F(Gun, FiringCancelsAShellByShellReload) {
  kz_Gun& pump = Take(kPump);
  ASSERT_EQ(pump.reloadPer, ReloadPer::Bullet);
  pump.bulletsLeft = 2;
  int32_t reserve = pump.numberOfClips;
  Keys(room, 0).TapKey(Key::R);
  // Time for the 0.2 s lead and two shells, with 0.05 s over, which is too short for a third. The
  // magazine goes from 2 to 4 and the reserve loses the same two.
  room.StepSeconds(0.2f + pump.Info().ReloadTime * 2 + 0.05f);
  EXPECT_EQ(pump.bulletsLeft, 4) << "two shells in";
  EXPECT_EQ(pump.numberOfClips, reserve - 2);
  // The tap ends the reload but spends no shell: the count is still 4 two seconds later. A shell
  // step left pending would raise it in that time.
  Keys(room, 0).Tap("Fire1");
  room.Step();
  EXPECT_FALSE(pump.isReloading);
  room.StepSeconds(2);
  EXPECT_EQ(pump.bulletsLeft, 4) << "no more shells after the cancel";
}

TEST(GunAmmo, AmmunitionKitsFillTheReserve) {
  struct Case {
    const char* name;
    int32_t gun;
    AmmunitionType type;
    int32_t reserveBefore;
    int32_t reserveAfter;
    std::string notice;
  };
  // The kit below brings 10 bullets, 2 clips and 1 grenade, and each gun takes its own share. The
  // AK counting bullets gets 10 + 2 * 50 = 110, the AK counting clips goes from 8 to 10, the
  // grenade gets 1 and the knife nothing.
  const Case cases[] = {
      {"bullets", kAK, AmmunitionType::Bullets, 100, 210, "+110 AK Bullets"},
      {"clips to the limit", kAK, AmmunitionType::Clips, 8, 10, ""},
      {"grenades", kFrag, AmmunitionType::Bullets, 1, 2, "+1 Frag Grenade"},
      {"knife", kKnife, AmmunitionType::Bullets, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Solo solo;
    kz_Gun& gun = solo.Take(c.gun, [&](kz_Gun& g) {
      g.AmmoType = c.type;
      // The limit of 10 is in clips. The bullet case ends at 210, so a bullet reserve is not held
      // to the bare number 10.
      g.maxNumberOfClips = 10;
      if (g.GunID == kAK) g.bulletsPerClip = 50;
    });
    // The reserve is written after Take, which would otherwise convert it for the guns that count
    // bullets.
    gun.numberOfClips = c.reserveBefore;
    gun.OnPickUpAmmo(10, 2, 1);
    EXPECT_EQ(gun.numberOfClips, c.reserveAfter);
    // An empty notice in the table means that the text is not checked, not that the HUD must be
    // blank.
    if (!c.notice.empty()) {
      EXPECT_EQ(TextOf(solo.room.world(0), "CombatHUD/Notice"), c.notice);
    }
  }
}

TEST_F(Gun, AKnifeShowsNoAmmunition) {
  Take(kKnife);
  EXPECT_EQ(TextOf(room.world(0), "CombatHUD/Ammo/Count"), "--");
  EXPECT_EQ(TextOf(room.world(0), "CombatHUD/Ammo/Reserve"), "/ --");
}

TEST(GunModes, AFireModeChangeReachesEveryCopyOfTheGunOnThisClient) {
  CombatRoom room({"Ann", "Ben"});
  ASSERT_TRUE(room.Meet());
  room.Spawn(0, {0, 0, 0});
  room.Spawn(1, {0, 0, 5});
  kz_Gun& mine = room.Give(0, kSCAR);
  // CopyOf takes the viewing client first and the player second, so this is Ben's SCAR as it
  // exists in Ann's world.
  kz_Gun* bensOnAnnsClient = room.CopyOf(0, 1)->GetComponent<kz_GunManager>()->FindGun(kSCAR);
  ASSERT_NE(bensOnAnnsClient, nullptr);
  mine.CanAuto = false;  // the SCAR may go Semi and Single only
  std::vector<GunType> seen;
  // The gun starts as Burst, shown as Semi. With automatic ruled out the key can only switch
  // between two modes, so three presses give Pistol, Burst, Pistol and end on a mode that differs
  // from the start.
  for (int press = 0; press < 3; ++press) {
    Keys(room, 0).TapKey(Key::B);
    room.Step(2);
    seen.push_back(bensOnAnnsClient->Type());
  }
  EXPECT_EQ(seen, (std::vector<GunType>{GunType::Pistol, GunType::Burst, GunType::Pistol}));
  // The type is kept in each client's own game data. That is why Ben's copy in Ann's world follows
  // the change while Ben's own catalogue still says Burst.
  EXPECT_EQ(kz_GameData::Of(room.world(1)).GetWeapon(kSCAR).Type, GunType::Burst)
      << "other clients keep theirs";
  EXPECT_EQ(TextOf(room.world(0), "CombatHUD/Ammo/FireMode"), "SINGLE");
}

TEST(GunHits, AHeadShotFromTheShootersClientKillsOnEveryClient) {
  CombatRoom room({"Ann", "Ben"});
  ASSERT_TRUE(room.Meet());
  room.Spawn(0, {0, 0, 0});
  room.Spawn(1, {0, 0, 12}, 180);
  // Newly spawned players are protected for a while; without this the hit would be refused.
  room.Unprotect();
  room.Give(0, kAWM);
  // The height 1.65 aims at Ben's head; the body shots in the tests below aim at 1.2.
  room.LookAt(0, {0, 1.65f, 12});
  Keys(room, 0).Tap("Fire1");
  // Read on Ben's client, so the score of 75 has made the whole way from Ann's shot through the
  // room.
  ASSERT_TRUE(room.StepUntil([&] { return room.Prop(1, 0, PropertiesKeys::ScoreKey) == 75; }, 120));
  EXPECT_EQ(room.Prop(1, 1, PropertiesKeys::DeathsKey), 1);
  EXPECT_EQ(room.Feed(1), (std::vector<std::string>{"Ann [AWM] Ben HeadShot!"}));
  EXPECT_EQ(room.manager(0).Headshots, 1);
}

// The shot leaves from the view, wherever the player stands and turns: standing on a terrain (whose
// surface a bullet from under the feet would hit first), the player turns to an enemy at its side
// and the shot hurts the enemy, not the ground.
TEST(GunHits, AShotLeavesFromTheViewAndHitsTheEnemyItIsTurnedTo) {
  CombatRoom room({"Ann", "Ben"});
  ASSERT_TRUE(room.Meet());
  {
    // The terrain exists in the shooter's world only, since that is where the bullet flies and its
    // hit is found.
    World& w = room.world(0);
    World::Scope scope(w);
    // Created inactive, so that tag, layer, size and heights are all set before the collider goes
    // live in SetActive.
    GameObject& ground = w.CreateObject("Terrain", nullptr, false);
    ground.setTag("Dirt");
    ground.setLayer(w.NameToLayer("Ground"));
    // A terrain grows from its corner: 200 wide from -100, it reaches 100 on both axes and holds
    // both players well inside.
    ground.transform().setPosition({-100, 0, -100});
    TerrainCollider& terrain = ground.AddComponent<TerrainCollider>();
    terrain.setResolution(9);
    terrain.setSize({200, 10, 200});
    terrain.Generate([](float, float) { return 0.0f; });
    ground.SetActive(true);
  }
  // Far from the origin and with the enemy to the side, so a shot that started from a fixed place
  // or kept the spawn direction would miss.
  const Vector3 at{30, 0, -20};
  room.Spawn(0, at);
  room.Spawn(1, at + Vector3{12, 0, 0}, 270);
  room.Unprotect();
  kz_Gun& rifle = room.Give(0, kAK);
  room.LookAt(0, at + Vector3{12, 1.2f, 0});
  Transform& view = *room.Guns(0).CameraTransform();
  EXPECT_LT(math::Distance(rifle.transform().position(), view.position()), 1.0f)
      << "the gun in hand sits at the view, at " << math::ToString(rifle.transform().position());
  Keys(room, 0).Tap("Fire1");
  // First Ben's copy on the shooter's client, then Ben's own health on his client. Ann's health is
  // checked last, since a bullet starting inside her could hit her.
  EXPECT_TRUE(room.StepUntil([&] { return room.Health(0, 1).health < 100; }, 30))
      << "Ben at " << room.Health(0, 1).health;
  EXPECT_TRUE(room.StepUntil([&] { return room.Health(1, 1).health < 100; }, 30));
  EXPECT_FLOAT_EQ(room.Health(0, 0).health, 100);
}

// Every kind of gun hurts another player the same on both clients.
TEST(GunHits, EveryGunTypeHurtsTheOtherPlayer) {
  struct Case {
    int32_t gun;
    float distance;
    Vector3 aim;  // relative to the target's feet
    bool hold;
    bool shooterSafe;
    std::function<void(kz_Gun&)> edit;
  };
  // Distances suit the weapon, such as 1.4 for the knife. The grenade is aimed at the ground: with
  // Ben at 4 and an aim of -1.5 the look point is 2.5 ahead, and the low speed keeps it from
  // flying past him.
  const Case cases[] = {
      {kAK, 10, {0, 1.2f, 0}, true, true, {}},
      {kSCAR, 10, {0, 1.2f, 0}, false, true, {}},
      {kGlock, 10, {0, 1.2f, 0}, false, true, {}},
      {kKar98, 20, {0, 1.2f, 0}, false, true, {}},
      {kPump, 5, {0, 1.2f, 0}, false, true, {}},
      {kKnife, 1.4f, {0, 1.2f, 0}, false, true, {}},
      // A grenade at the thrower's feet hurts the thrower too.
      {kFrag, 4, {0, 0, -1.5f}, false, false, [](kz_Gun& g) { g.bulletSpeed = 4; }},
      {kRocket, 10, {0, 1.2f, 0}, false, true, {}},
  };
  for (const Case& c : cases) {
    CombatRoom room({"Ann", "Ben"});
    ASSERT_TRUE(room.Meet());
    room.Spawn(0, {0, 0, 0});
    room.Spawn(1, {0, 0, c.distance}, 180);
    room.Unprotect();
    kz_Gun* gun = room.Guns(0).FindGun(c.gun);
    ASSERT_NE(gun, nullptr);
    SCOPED_TRACE(gun->Info().Name);
    // The template is edited before Give, for the same reason as in Solo::Take.
    if (c.edit) c.edit(*gun);
    room.Give(0, c.gun);
    room.LookAt(0, Vector3{0, 0, c.distance} + c.aim);
    if (c.hold)
      Keys(room, 0).Press("Fire1");
    else
      Keys(room, 0).Tap("Fire1");
    // Up to 180 frames, six seconds, leave room for a thrown grenade to go off. Both clients must
    // show the loss before the wait ends.
    bool hurt =
        room.StepUntil([&] { return room.Health(1, 1).health < 100 && room.Health(0, 1).health < 100; }, 180);
    Keys(room, 0).Release("Fire1");
    EXPECT_TRUE(hurt) << "Ben at " << room.Health(1, 1).health;
    // Pellets or held fire may have hits still on their way; three frames let them land on both
    // copies before the two are compared.
    room.Step(3);
    EXPECT_FLOAT_EQ(room.Health(0, 1).health, room.Health(1, 1).health);
    if (c.shooterSafe) {
      EXPECT_FLOAT_EQ(room.Health(0, 0).health, 100) << "the shooter is not hurt";
    }
  }
}

// A gun template whose catalogue id is outside the catalogue is named at load; it still loads.
TEST(GunContent, ACatalogueIdOutsideTheCatalogueIsWarnedAtLoad) {
  auto w = MakeWorld();
  World::Scope scope(*w);
  ASSERT_TRUE(SetUpGameClient(*w));
  const size_t entries = kz_GameData::Of(*w).AllWeapons.size();
  // One id inside the catalogue and the two nearest outside it: the knife is valid, the entry
  // count is one past the last index, and -1 lies below the first.
  for (int32_t id : {kKnife, static_cast<int32_t>(entries), -1}) {
    // Setting up the client and the previous id may have logged lines of their own; clearing
    // leaves only what this build reports.
    w->log().Clear();
    ContentContext ctx{*w, "templates/Odd.json", "", {}, {}, {}};
    const Json gun = {{"name", "Odd"},
                      {"active", false},
                      {"components", Json::array({{{"type", "kz_Gun"}, {"GunID", id}}})}};
    GameObject* go = w->content().Build(gun, nullptr, ctx, "template");
    ASSERT_NE(go, nullptr);
    // The bad id is a warning and not a load error, so the object is built and keeps the id as
    // written.
    EXPECT_TRUE(ctx.errors.empty());
    EXPECT_EQ(go->GetComponent<kz_Gun>()->GunID, id);
    const bool outside = id < 0 || id >= static_cast<int32_t>(entries);
    // Compared with `outside` instead of expecting true, so the valid id also proves that no
    // warning is raised for it.
    EXPECT_EQ(w->log().HasFragment("templates/Odd.json: template.components[0] (kz_Gun).GunID: weapon id " +
                                   std::to_string(id) + " is outside the weapon catalogue"),
              outside)
        << id << "\n"
        << Dump(w->log());
  }
}

}  // namespace
}  // namespace vekt::test
