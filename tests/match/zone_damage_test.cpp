// Zone damage: the participant registry, the once-a-second check on every client, and damage volumes.
#include <gtest/gtest.h>

#include <cmath>

#include "game/combat/health_manager.h"
#include "game/match/blue_ray_controller.h"
#include "game/match/damage_area.h"
#include "game/match/safe_distance_mapper.h"
#include "game/match/zone_status.h"
#include "match/match_fixture.h"
#include "platform/physics.h"

namespace vekt::test {
namespace {

constexpr const char* kBody = "ZoneTestPlayer";

// Records calls instead of losing health, so a test can count hits and cancels exactly.
class FakeBot : public Component, public IZoneBotHealth {
 public:
  struct Hit {
    int32_t damage;
    DamageData info;
  };
  std::vector<Hit> hits;
  int cancels = 0;
  // Stores a copy of info, so the record stays as it was at the call even if the caller reuses its
  // object.
  void DoRepetingDamage(int32_t damage, DamageData& info) override { hits.push_back({damage, info}); }
  void CancelRepetingDamage() override { ++cancels; }
};

// Island on `clients` clients with a player body that carries the real health component.
struct DamageRoom {
  // The body template is registered before the clients meet, so it is in place by the time Spawn
  // instantiates it.
  explicit DamageRoom(int clients) : m(clients) {
    m.net.RegisterTemplate(kBody, [](GameObject& root) {
      root.setTag("Player");
      root.AddComponent<NetworkView>();
      auto& body = root.AddComponent<CharacterController>();
      body.setCenter({0, 0.9f, 0});
      root.AddComponent<kz_PlayerHealthManager>();
    });
    EXPECT_TRUE(m.Meet(RoomFor("Island", GameMode::FFA, true), "Island"));
  }

  // Dereferences the search result unchecked, as zone() does, so the island must already be loaded
  // in world i.
  SafeDistanceMapper& check(int i) { return *m.world(i).FindObjectOfType<SafeDistanceMapper>(); }
  BlueRayController& zone(int i) { return *m.world(i).FindObjectOfType<BlueRayController>(); }

  // Every client's zone: a column of `diameter` at the origin, `damage` per check.
  void SetZone(float diameter, int32_t damage) {
    // Scale and Damage are set in each world separately, because this helper sends nothing over
    // the network.
    for (size_t i = 0; i < m.net.size(); ++i) {
      zone(static_cast<int>(i)).transform().setLocalScale({diameter, 1000, diameter});
      check(static_cast<int>(i)).Damage = damage;
    }
  }

  // Client `owner`'s player at `at`, known to every client's match manager; answers each client's copy.
  std::vector<kz_PlayerHealthManager*> Spawn(int owner, Vector3 at) {
    // The owner instantiates the body, and its view id then finds the matching copy in every other
    // world. The answer is indexed by client, so copies[owner] is the owner's own body.
    GameObject* mine;
    {
      World::Scope scope(m.world(owner));
      mine = m.client(owner).Instantiate(kBody, at, math::Identity(), NetArgs(Team::All));
      EXPECT_NE(mine, nullptr);
      // Ties the owner's existing record to the new body. A second Spawn for the same owner would
      // move that one record to the newer body.
      m.manager(owner).LocalActor->Actor = &mine->transform();
    }
    const int32_t viewId = mine->GetComponent<NetworkView>()->viewId();
    std::vector<kz_PlayerHealthManager*> copies(m.net.size());
    EXPECT_TRUE(m.StepUntil([&] {
      for (size_t i = 0; i < copies.size(); ++i) {
        NetworkView* v = m.client(static_cast<int>(i)).GetView(viewId);
        copies[i] = v ? v->GetComponent<kz_PlayerHealthManager>() : nullptr;
        // One missing copy is enough to keep stepping; the vector is complete only when the
        // predicate returns true.
        if (!copies[i]) return false;
      }
      return true;
    }));
    for (size_t i = 0; i < copies.size(); ++i) {
      // The owner already has its LocalActor record, so another one here would list the same
      // player twice.
      if (static_cast<int>(i) == owner) continue;
      auto record = std::make_shared<VektPlayer>();
      record->Name = m.client(owner).NickName();
      // Each record points to the copy in its own client's world, so every client measures its own
      // copy's position.
      record->Actor = &copies[i]->transform();
      m.manager(static_cast<int>(i)).OthersActorsInScene.push_back(record);
    }
    return copies;
  }

  // Steps until no copy is protected any more.
  bool UntilUnprotected(const std::vector<kz_PlayerHealthManager*>& copies) {
    return m.StepUntil(
        [&] {
          for (auto* c : copies)
            if (c->isProtectionEnable()) return false;
          return true;
        },
        400);
  }

  MatchRoom m;
};

// Follows one registry through a bot, a record without an object, the local player and a destroyed
// body. The ghost enters OthersActorsInScene but neither the bot list nor the player list.
TEST(ZoneCheck, TheRegistryKeepsEveryParticipantOnce) {
  DamageRoom r(1);
  World& w = r.m.world(0);
  World::Scope scope(w);
  kz_GameManager& gm = r.m.manager(0);
  SafeDistanceMapper& check = r.check(0);
  r.m.Step();
  EXPECT_TRUE(check.OthersActorsInScene.empty()) << "the local player has not jumped yet";

  auto bot = std::make_shared<VektPlayer>();
  GameObject& botBody = w.CreateObject("Bruno");
  botBody.setTag("AI");
  botBody.AddComponent<FakeBot>();
  bot->Actor = &botBody.transform();
  bot->isRealPlayer = false;
  auto ghost = std::make_shared<VektPlayer>();  // a record without an object yet
  ghost->Name = "ghost";
  gm.OthersActorsInScene = {bot, ghost};
  r.m.Step();
  EXPECT_EQ(check.OthersActorsInScene, (std::vector<VektPlayerPtr>{bot, ghost}));
  EXPECT_EQ(check.AllBotsInGame.size(), 1u);
  EXPECT_TRUE(check.AllPlayersInGame.empty());

  // With a single client Spawn adds nothing to the manager's list, so the third registered record
  // can only be LocalActor.
  auto copies = r.Spawn(0, {5, 0, 5});
  r.m.Step(3);
  EXPECT_EQ(check.OthersActorsInScene.back(), gm.LocalActor) << "the manager's own record";
  ASSERT_EQ(check.AllPlayersInGame.size(), 1u);
  EXPECT_EQ(check.AllPlayersInGame[0].get(), copies[0]);
  EXPECT_EQ(check.OthersActorsInScene.size(), 3u) << "each record once, however many frames pass";

  // Gone participants keep their entries and are skipped.
  w.Destroy(&botBody);
  // Checks come 31 frames apart, so 40 steps include at least one check that meets the destroyed
  // bot.
  r.m.Step(40);
  EXPECT_EQ(check.AllBotsInGame.size(), 1u);
  EXPECT_FALSE(check.AllBotsInGame[0].get());
}

TEST(ZoneCheck, InsideMeansStrictlyCloserThanHalfTheDiameter) {
  DamageRoom r(1);
  World& w = r.m.world(0);
  World::Scope scope(w);
  struct Case {
    const char* what;
    Vector3 at;
    float diameter;
    bool inside;
  };
  // Only the horizontal distance counts, so a height of 800 changes nothing. For (30, 0, 40) the
  // distance is 50, which equals 100 / 2 and is therefore outside. With diameter 0 even a distance
  // of 0 is not less than 0.
  const std::vector<Case> cases = {
      {"near the centre", {10, 0, -10}, 100, true},
      {"just inside", {0, 0, 49.99f}, 100, true},
      {"exactly on the edge", {30, 0, 40}, 100, false},
      {"high above, inside", {0, 800, 20}, 100, true},
      {"outside", {-70, 0, 0}, 100, false},
      {"at the centre of the last stage", {0, 0, 0}, 0, false},
  };
  std::vector<FakeBot*> bots;
  kz_GameManager& gm = r.m.manager(0);
  for (const Case& c : cases) {
    GameObject& body = w.CreateObject(c.what);
    body.setTag("AI");
    body.transform().setPosition(c.at);
    bots.push_back(&body.AddComponent<FakeBot>());
    auto record = std::make_shared<VektPlayer>();
    record->Actor = &body.transform();
    gm.OthersActorsInScene.push_back(record);
  }
  // Both passes check every body, so the order matters. The body at the origin is inside at 100
  // and takes its single hit at 0. With 0 first, the bodies meant for 100 would already carry a
  // hit when their counts are read.
  for (float diameter : {100.0f, 0.0f}) {
    r.SetZone(diameter, 7);
    // No frame is stepped in this test, so registration and the check are called by hand. The
    // second pass also relies on registration not adding a record twice.
    r.check(0).RegisterParticipants();
    r.check(0).CheckNow();
    for (size_t i = 0; i < cases.size(); ++i) {
      if (cases[i].diameter != diameter) continue;
      SCOPED_TRACE(cases[i].what);
      EXPECT_EQ(bots[i]->InSafeArea, cases[i].inside);
      ASSERT_EQ(bots[i]->hits.size(), cases[i].inside ? 0u : 1u);
      if (!cases[i].inside) {
        EXPECT_EQ(bots[i]->hits[0].damage, 7);
        EXPECT_EQ(bots[i]->hits[0].info.Cause, DamageCause::FallDamage);
        EXPECT_FALSE(bots[i]->hits[0].info.VektActor) << "no dealer";
      }
    }
  }
}

TEST(ZoneCheck, RunsEverySecondPlusAFrame) {
  DamageRoom r(1);
  SafeDistanceMapper& check = r.check(0);
  std::vector<int64_t> frames;
  int seen = check.checksDone();
  for (int f = 0; f < 200; ++f) {
    r.m.Step();
    if (check.checksDone() != seen) {
      seen = check.checksDone();
      frames.push_back(r.m.world(0).time().frameCount);
    }
  }
  // Checks 31 frames apart fall at least six times in 200 frames, so five is a lower bound that
  // holds whatever the starting phase.
  ASSERT_GE(frames.size(), 5u);
  // One second is 30 frames, and the extra frame makes the gap 31.
  for (size_t i = 1; i < frames.size(); ++i) EXPECT_EQ(frames[i] - frames[i - 1], 31) << i;
}

TEST(ZoneCheck, EveryClientHitsAPlayerOutsideItsZone) {
  DamageRoom r(2);
  auto copies = r.Spawn(1, {60, 0, 0});  // 10 units outside a zone of diameter 100
  r.SetZone(100, 3);
  ASSERT_TRUE(r.UntilUnprotected(copies));
  for (auto* c : copies) ASSERT_EQ(c->health, 100);

  // Each client checks its own copy once a second and broadcasts its hit: 3 from each, 6 per second.
  // (The checks are put in step so that no hit is on its way when health is read.)
  r.check(0).Second = r.check(1).Second = 1;
  // 94 frames cover three checks on each client and leave one frame over. Two clients at 3 damage
  // each take 18, so health ends at 82.
  r.m.Step(3 * 31 + 1);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE("client " + std::to_string(i));
    EXPECT_EQ(copies[static_cast<size_t>(i)]->health, 100 - 3 * 6);
    EXPECT_FALSE(copies[static_cast<size_t>(i)]->InSafeArea);
  }
  // Read on client 0, although client 1 owns the player: the status counts the participants known
  // to that world.
  ZoneStatus status = *ReadZoneStatus(r.m.world(0));
  EXPECT_EQ(status.outside, 1);
  EXPECT_EQ(status.participants, 1);
  EXPECT_EQ(status.damagePerCheck, 3);

  // Back inside (each client's copy; nothing streams positions here): the next checks spare it.
  for (auto* c : copies) {
    c->transform().setPosition({20, 0, 0});
    // With regeneration off, unchanged health means that no hit landed; healing could otherwise
    // cover one.
    c->RegenerationSpeed = 0;
  }
  // 70 frames hold at least two checks, so the new position is judged and earlier hits have landed
  // before the reference health is read.
  r.m.Step(70);
  const float now = copies[1]->health;
  r.m.Step(70);
  EXPECT_EQ(copies[1]->health, now);
  for (auto* c : copies) EXPECT_TRUE(c->InSafeArea);
}

TEST(ZoneCheck, NoZoneDamageWhileWaitingOrProtected) {
  for (bool waiting : {true, false}) {
    SCOPED_TRACE(waiting ? "the match is waiting" : "the player is protected");
    DamageRoom r(1);
    auto copies = r.Spawn(0, {0, 0, 80});
    r.SetZone(100, 9);
    if (waiting) {
      // Protection must be over first, so that the waiting state is the only thing left that
      // spares the player.
      ASSERT_TRUE(r.UntilUnprotected(copies));
      r.m.manager(0).GameMatchState = MatchState::Waiting;
    }
    const int before = r.check(0).checksDone();
    ASSERT_TRUE(r.m.StepUntil([&] { return r.check(0).checksDone() >= before + 2; }, 100));
    // Two more frames give a hit sent by the last check time to arrive before health is read.
    r.m.Step(2);
    EXPECT_EQ(copies[0]->health, 100);
    EXPECT_FALSE(copies[0]->InSafeArea) << "the verdict is still written";
    if (!waiting) {
      // Protection still on at the end shows that both checks ran under it.
      EXPECT_TRUE(copies[0]->isProtectionEnable());
    }
  }
}

// An "OutsideArea" volume of the island with the players at its centre.
struct OutsideVolume {
  // An EXPECT in a constructor cannot stop the test, so callers assert that area is set before
  // they use centre().
  explicit OutsideVolume(World& w) {
    for (DamageArea* a : w.FindObjectsOfType<DamageArea>())
      if (a->CompareTag("OutsideArea")) area = a;
    EXPECT_NE(area, nullptr) << "the island has an \"OutsideArea\" volume";
  }
  Vector3 centre() const { return area->transform().position(); }
  DamageArea* area = nullptr;
};

TEST(OutsideArea, OneTimerSharedByEveryoneInside) {
  DamageRoom r(1);
  World& w = r.m.world(0);
  World::Scope scope(w);
  OutsideVolume v(w);
  ASSERT_NE(v.area, nullptr);
  const int32_t damage = v.area->Damage;

  // Two players in the volume, both outside the zone (a zone that has shrunk to nothing).
  auto first = r.Spawn(0, v.centre() + Vector3(-1, 0, 0));
  // Instantiated directly, because Spawn would move LocalActor to this body. No record is made for
  // it, so its InSafeArea is set by hand below.
  GameObject* second =
      r.m.client(0).Instantiate(kBody, v.centre() + Vector3(1, 0, 0), math::Identity(), NetArgs(Team::All));
  ASSERT_NE(second, nullptr);
  auto* secondHealth = second->GetComponent<kz_PlayerHealthManager>();
  r.SetZone(0, 0);  // the zone's own hits cost nothing here
  ASSERT_TRUE(r.UntilUnprotected({first[0], secondHealth}));
  first[0]->InSafeArea = secondHealth->InSafeArea = false;
  // Without regeneration the lost health is a whole number of hits, which the division by damage
  // below counts.
  first[0]->RegenerationSpeed = secondHealth->RegenerationSpeed = 0;

  // 4 s of physics steps: two notifications per step lower the half-second timer twice as fast.
  const float lost0 = first[0]->health, lost1 = secondHealth->health;
  r.m.Step(120);
  const float total = (lost0 - first[0]->health) + (lost1 - secondHealth->health);
  const int hits = static_cast<int>(std::lround(total / static_cast<float>(damage)));
  // 120 steps are 4 s, and 4 / 0.25 gives 16 hits shared by both players. The tolerance of one
  // allows for where the timer stood at the start.
  EXPECT_NEAR(hits, 16, 1) << "a hit about every 0.25 s in total";
  EXPECT_GT(lost0 - first[0]->health, 0);
  EXPECT_GT(lost1 - secondHealth->health, 0);

  // A player the zone check finds inside is spared and leaves the timer alone: a zone around the
  // first player alone.
  r.zone(0).transform().setPosition(first[0]->transform().position());
  // A diameter of 1.5 reaches 0.75 from the first player, while the second stands 2 units away and
  // stays outside.
  r.SetZone(1.5f, 0);
  // 35 frames are more than the 31 between checks, so the first player's verdict is renewed before
  // it is asserted.
  r.m.Step(35);
  ASSERT_TRUE(first[0]->InSafeArea);
  ASSERT_FALSE(secondHealth->InSafeArea);
  const float spared = first[0]->health, other = secondHealth->health;
  r.m.Step(120);
  EXPECT_EQ(first[0]->health, spared);
  const int alone =
      static_cast<int>(std::lround((other - secondHealth->health) / static_cast<float>(damage)));
  EXPECT_NEAR(alone, 8, 1) << "alone in the volume: a hit every 0.5 s";

  // Disabling the volume drops its record and stops the repeating damage of its players.
  secondHealth->DoRepetingDamage(1, 1);
  // The player is entered by hand beside a repeating damage started by hand, so disabling the
  // volume surely has a tick to stop.
  v.area->AllHitted.emplace_back(secondHealth);
  ASSERT_TRUE(secondHealth->IsInvoking("RepetingTick"));
  v.area->setEnabled(false);
  EXPECT_FALSE(secondHealth->IsInvoking("RepetingTick"));
  EXPECT_FALSE(v.area->cacheInformation);
}

TEST(OutsideArea, BotsAreTheMastersToHitWithTheMolotovsId) {
  DamageRoom r(2);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE("client " + std::to_string(i));
    World& w = r.m.world(i);
    World::Scope scope(w);
    OutsideVolume v(w);
    ASSERT_NE(v.area, nullptr);
    // Each bot exists only in its own client's world, so the two passes do not affect each other.
    GameObject& bot = w.CreateObject("Bot");
    bot.setTag("AI");
    bot.transform().setPosition(v.centre());
    auto& box = bot.AddComponent<CapsuleCollider>();
    box.setCenter({0, 1, 0});
    FakeBot& health = bot.AddComponent<FakeBot>();

    r.m.Step(30);
    if (i != 0) {
      EXPECT_TRUE(health.hits.empty()) << "not the master";
      EXPECT_EQ(health.cancels, 0);
      continue;
    }
    ASSERT_GE(health.hits.size(), 1u);
    EXPECT_EQ(health.hits[0].damage, v.area->Damage);
    EXPECT_EQ(health.hits[0].info.GunID, 18) << "the Molotov";
    EXPECT_EQ(health.hits[0].info.Cause, DamageCause::FallDamage);
    EXPECT_EQ(health.hits[0].info.Direction, v.centre());
    // The bot stays in the volume for 30 frames, yet its entry in AIHitted is not repeated.
    EXPECT_EQ(v.area->AIHitted.size(), 1u) << "each bot once";

    // No manager record exists for this bot, so the flag set here is not rewritten by the zone
    // check.
    health.InSafeArea = true;
    const size_t before = health.hits.size();
    r.m.Step(30);
    EXPECT_EQ(health.hits.size(), before);
    EXPECT_GT(health.cancels, 0) << "a bot inside the zone has its repeating damage stopped";
  }
}

}  // namespace
}  // namespace vekt::test
