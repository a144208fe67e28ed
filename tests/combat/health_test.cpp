// Player health across clients: the gates of GetDamage, damage applied on every copy, deaths, kill
// credit and the other damage entries.
#include <gtest/gtest.h>

#include <utility>

#include "combat/combat_fixture.h"
#include "game/combat/combat_hud.h"
#include "game/match/event_handler.h"
#include "game/match/match_setup.h"
#include "game/match/player_rank.h"
#include "game/match/properties_keys.h"
#include "game/match/room_props.h"
#include "game/match/safe_distance_mapper.h"
#include "game/ui/game_texts.h"
#include "match/match_fixture.h"
#include "platform/physics.h"
#include "platform/presentation.h"

namespace vekt::test {
namespace {

using Keys = PropertiesKeys;

// Ann (0) is the victim, Ben (1) detects the hits, Cid (2) only watches.
void SpawnThree(CombatRoom& room) {
  // An ASSERT returns from this helper only. Called from SetUp, a failure still keeps the test
  // body from running, as gtest skips the body after a fatal failure there.
  ASSERT_TRUE(room.Meet());
  ASSERT_NE(room.Spawn(0, {0, 0, 0}), nullptr);
  ASSERT_NE(room.Spawn(1, {0, 0, 10}, 180), nullptr);
  ASSERT_NE(room.Spawn(2, {10, 0, 0}, -90), nullptr);
}

// Each test starts with a new room of three in which the spawn protection is still on. Tests that
// need hits to count call Unprotect first; the protection test leaves it to run out.
class Health : public ::testing::Test {
 protected:
  CombatRoom room{{"Ann", "Ben", "Cid"}};
  void SetUp() override { SpawnThree(room); }
  // Client `detector` hits Ann with `e` on its copy.
  void HitAnn(int detector, const DamageData& e) {
    // The hit has to run inside the detector's world, as it would on that client. It takes effect
    // on the copies only once it has passed through the relay, so tests step the room before
    // reading health.
    World::Scope scope(room.world(detector));
    room.Health(detector, 0).GetDamage(e);
  }
  // Ann's health as each client sees it, in client order, so a single comparison shows both the
  // value and that the copies agree.
  std::vector<float> AnnsHealth() {
    std::vector<float> out;
    for (int i = 0; i < room.size(); ++i) out.push_back(room.Health(i, 0).health);
    return out;
  }
};

// Every arrangement touches Ben's world alone, yet the result is checked on all three clients: the
// gates are judged where the hit is detected, and a hit refused there is never sent to the others.
TEST(HealthGates, DecideWhetherAHitReachesEveryCopy) {
  struct Case {
    const char* name;
    std::function<void(CombatRoom&)> arrange;
    bool counts;
  };
  auto closed = [](CombatRoom& r) { r.Health(1, 0).DamageEnabled = false; };
  const Case cases[] = {
      {"match waiting", [](CombatRoom& r) { r.manager(1).GameMatchState = MatchState::Waiting; }, false},
      {"victim still protected", [](CombatRoom& r) { r.Health(1, 0).protecTime = 2; }, false},
      {"team mate with damage closed",
       [&](CombatRoom& r) {
         // Damage closed on the copy stops dealers of the victim's own team. The next case changes
         // nothing but Ben's team, and the same hit of 30 counts.
         closed(r);
         r.manager(1).LocalActor->Team = r.Health(1, 0).thisPlayerTeam;
       },
       false},
      {"enemy with damage closed",
       [&](CombatRoom& r) {
         closed(r);
         r.manager(1).LocalActor->Team = Team::Team2;
       },
       true},
      {"open gate", [](CombatRoom&) {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CombatRoom fresh({"Ann", "Ben", "Cid"});
    SpawnThree(fresh);
    // The protection is lifted before the case is arranged; the protected case then puts two
    // seconds back on Ben's copy alone.
    fresh.Unprotect();
    c.arrange(fresh);
    // Whatever spawning has shown is dropped, so the counts below belong to this one hit.
    PresentationLog::Of(fresh.world(1)).Clear();
    {
      World::Scope scope(fresh.world(1));
      fresh.Health(1, 0).GetDamage(Hit(30, fresh.manager(1).LocalActor));
    }
    fresh.Step(4);
    for (int i = 0; i < 3; ++i)
      EXPECT_FLOAT_EQ(fresh.Health(i, 0).health, c.counts ? 70.0f : 100.0f) << "client " << i;
    // The side of the reaction depends on where the hit came from, so left and right are added. On
    // Ben's client an accepted hit plays neither.
    const PresentationLog& shown = PresentationLog::Of(fresh.world(1));
    size_t reactions = shown.Count("animation", "Left Hit") + shown.Count("animation", "Right Hit");
    EXPECT_EQ(reactions, c.counts ? 0u : 1u) << "a refused hit shows only the hit reaction";
  }
}

TEST_F(Health, ZoneTickWithoutDealerCountsOnlyWhereDamageIsOpen) {
  room.Unprotect();
  // No actor is set, as for damage from the zone. Without a dealer there is no team to compare, so
  // only the copy's own damage switch decides.
  DamageData zone;
  zone.Damage = 6;
  zone.Cause = DamageCause::FallDamage;
  room.Health(1, 0).DamageEnabled = false;
  HitAnn(1, zone);
  room.Step(4);
  EXPECT_EQ(AnnsHealth(), (std::vector<float>{100, 100, 100})) << "no dealer record: refused";
  // The switch was closed on Ben's copy only. Cid's copy is still open, so the same tick passes
  // there and reaches all three: 100 - 6 = 94.
  HitAnn(2, zone);
  room.Step(4);
  EXPECT_EQ(AnnsHealth(), (std::vector<float>{94, 94, 94}));
}

TEST_F(Health, AHundredKillsAndNinetyNineLeavesOne) {
  struct Case {
    int32_t damage;
    float left;
    bool dead;
  };
  // The two sides of the border: 100 - 100 leaves 0, which is dead, while 100 - 99 leaves 1, which
  // is alive.
  for (const Case& c : {Case{100, 0, true}, Case{99, 1, false}}) {
    SCOPED_TRACE(c.damage);
    CombatRoom fresh({"Ann", "Ben", "Cid"});
    SpawnThree(fresh);
    fresh.Unprotect();
    {
      World::Scope scope(fresh.world(1));
      fresh.Health(1, 0).GetDamage(Hit(c.damage, fresh.manager(1).LocalActor));
    }
    fresh.Step(4);
    for (int i = 0; i < 3; ++i) {
      EXPECT_FLOAT_EQ(fresh.Health(i, 0).health, c.left) << "client " << i;
      EXPECT_EQ(fresh.Health(i, 0).dead, c.dead) << "client " << i;
    }
    // The player record on Ann's own client must follow the health, since other code reads life
    // from the record and not from the component.
    EXPECT_EQ(fresh.manager(0).LocalActor->isAlive, !c.dead);
  }
}

TEST_F(Health, HeadShotKillCreditsTheKillerAndCountsTheDeathOnTheVictimOnly) {
  room.Unprotect();
  std::vector<KillInfo> kills[3];
  // The handlers write to an array local to this test, while the room belongs to the fixture and
  // outlives the test body. Each handler is therefore removed at the end, under the same key it
  // was added with.
  for (int i = 0; i < 3; ++i)
    kz_EventHandler::Of(room.world(i)).onLocalKill.Subscribe(&kills[i], [&kills, i](const KillInfo& k) {
      kills[i].push_back(k);
    });
  // The arguments after the dealer are the cause, the head shot flag and the gun id; 11 is the
  // AWM, which the feed line names.
  HitAnn(1, Hit(100, room.manager(1).LocalActor, DamageCause::Player, true, 11));
  // Score and death are two separate properties, so the wait is for both to have reached Cid, who
  // took no part.
  ASSERT_TRUE(room.StepUntil(
      [&] { return room.Prop(2, 1, Keys::ScoreKey) == 75 && room.Prop(2, 0, Keys::DeathsKey) == 1; }));
  // Ten frames more, so that a kill or death counted a second time would show in the exact values
  // below.
  room.Step(10);
  for (int viewer = 0; viewer < 3; ++viewer) {
    SCOPED_TRACE(viewer);
    EXPECT_EQ(room.Prop(viewer, 1, Keys::KillsKey), 1);
    EXPECT_EQ(room.Prop(viewer, 1, Keys::ScoreKey), 75) << "50 a kill, 25 more for the head";
    EXPECT_EQ(room.Prop(viewer, 0, Keys::DeathsKey), 1);
    EXPECT_EQ(room.Prop(viewer, 0, Keys::KillsKey), 0);
    EXPECT_EQ(room.Prop(viewer, 2, Keys::KillsKey), 0);
    EXPECT_EQ(room.Prop(viewer, 1, Keys::DeathsKey), 0);
    EXPECT_EQ(room.Feed(viewer), (std::vector<std::string>{"Ben [AWM] Ann HeadShot!"}));
  }
  // Only the killer's client raises onLocalKill; the victim and the onlooker hear nothing.
  ASSERT_EQ(kills[1].size(), 1u);
  EXPECT_EQ(kills[1][0].Killer, "Ben");
  EXPECT_EQ(kills[1][0].Killed, "Ann");
  EXPECT_EQ(kills[1][0].KillMethod, "AWM");
  EXPECT_TRUE(kills[1][0].byHeadShot);
  EXPECT_TRUE(kills[0].empty());
  EXPECT_TRUE(kills[2].empty());
  EXPECT_EQ(room.manager(1).Headshots, 1);
  EXPECT_EQ(room.manager(2).Headshots, 0);
  // The game mode is told on the client concerned: the kill in Ben's world, the death in Ann's.
  EXPECT_EQ(room.world(1).FindObjectOfType<RecordingMode>()->kills, 1);
  EXPECT_EQ(room.world(0).FindObjectOfType<RecordingMode>()->deaths, 1);
  for (int i = 0; i < 3; ++i) kz_EventHandler::Of(room.world(i)).onLocalKill.Unsubscribe(&kills[i]);
}

TEST_F(Health, TwoKillingHitsFoundAtOnceOnTwoClientsCreditOneKillerEverywhere) {
  room.Unprotect();
  // Brings Ann to 100 - 70 = 30, so that either of the two hits of 40 that follow is enough to
  // kill her.
  HitAnn(1, Hit(70, room.manager(1).LocalActor));
  room.Step(3);
  ASSERT_EQ(AnnsHealth(), (std::vector<float>{30, 30, 30}));
  // Ben's and Cid's clients each find a hit that kills, in the same frame: every copy applies both in
  // the relay's order, so the first one kills everywhere and the second finds her dead.
  HitAnn(1, Hit(40, room.manager(1).LocalActor));
  HitAnn(2, Hit(40, room.manager(2).LocalActor));
  // Both hits have time to come back and be applied. The second must add no kill, no death and no
  // further feed line.
  room.Step(15);
  for (int viewer = 0; viewer < 3; ++viewer) {
    SCOPED_TRACE(viewer);
    EXPECT_EQ(room.Prop(viewer, 1, Keys::KillsKey), 1);
    EXPECT_EQ(room.Prop(viewer, 2, Keys::KillsKey), 0);
    EXPECT_EQ(room.Prop(viewer, 0, Keys::DeathsKey), 1);
    EXPECT_EQ(room.Feed(viewer), (std::vector<std::string>{"Ben [AK] Ann"}));
  }
}

TEST_F(Health, SuicideAndFallAreHighlightedAndCreditNobody) {
  struct Case {
    const char* name;
    std::function<void(kz_PlayerHealthManager&)> die;
    std::string line;
  };
  // A fall of 120 is more than full health, so it kills at once. Both ways run on Ann's own
  // client, as nobody else has a part in them.
  const Case cases[] = {
      {"suicide", [](kz_PlayerHealthManager& h) { h.Suicide(); },
       std::string("Ann ") + kz_GameTexts::CommittedSuicide},
      {"fall", [](kz_PlayerHealthManager& h) { h.GetFallDamage(120); },
       std::string("Ann ") + kz_GameTexts::DeathByFall},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CombatRoom fresh({"Ann", "Ben", "Cid"});
    SpawnThree(fresh);
    fresh.Unprotect();
    {
      World::Scope scope(fresh.world(0));
      c.die(fresh.Health(0, 0));
    }
    // Waits for both the feed line and the death count on Cid's client, since the two may arrive
    // in different frames.
    ASSERT_TRUE(
        fresh.StepUntil([&] { return fresh.Feed(2).size() == 1 && fresh.Prop(2, 0, Keys::DeathsKey) == 1; }));
    fresh.Step(5);
    for (int viewer = 0; viewer < 3; ++viewer) {
      // The owner removes the body shortly after the death, so a copy may be gone by now; where
      // one is left, it must be dead.
      if (GameObject* copy = fresh.CopyOf(viewer, 0)) {
        EXPECT_TRUE(copy->GetComponent<kz_PlayerHealthManager>()->dead);
      }
      EXPECT_EQ(fresh.Feed(viewer), (std::vector<std::string>{c.line})) << "client " << viewer;
      for (int p = 0; p < 3; ++p) EXPECT_EQ(fresh.Prop(viewer, p, Keys::KillsKey), 0);
    }
  }
}

TEST_F(Health, DeathRunsOnEveryCopyAndTheOwnerRemovesTheBody) {
  room.Unprotect();
  std::vector<FakePlacement*> placement;
  for (int i = 0; i < 3; ++i)
    placement.push_back(&room.world(i).CreateObject("Rank").AddComponent<FakePlacement>());
  // The dropper and the crate system are put in Ann's world only, because the victim's client is
  // the one that drops the guns.
  FakeDropper& dropper = room.world(0).CreateObject("PickUps").AddComponent<FakeDropper>();
  room.world(0).CreateObject("Crates").AddComponent<FakeCrates>();
  // Ann already carries the knife, gun 22; the AK makes two guns, so the order and the flag of the
  // crate calls can be told apart.
  room.Give(0, 1);
  HitAnn(1, Hit(150, room.manager(1).LocalActor));
  // Two frames are enough for the death to be applied everywhere, and few enough that the bodies
  // have not yet been removed.
  room.Step(2);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(placement[static_cast<size_t>(i)]->dead, (std::vector<std::string>{"Ann"})) << "client " << i;
    GameObject* copy = room.CopyOf(i, 0);
    ASSERT_NE(copy, nullptr);
    // Until the owner removes it, the dead copy remains as an object with its children hidden and
    // its controller off, so it no longer shows or blocks anyone.
    for (Transform* child : copy->transform().children()) EXPECT_FALSE(child->gameObject().activeSelf());
    EXPECT_FALSE(copy->GetComponent<CharacterController>()->enabled());
  }
  EXPECT_NE(room.world(0).Find("YOU"), nullptr) << "the owner's body";
  EXPECT_EQ(room.world(1).Find("YOU"), nullptr);
  ASSERT_EQ(dropper.crate.size(), 2u) << "with a crate system every gun goes into one crate";
  EXPECT_EQ(dropper.crate[0].gun, 22);
  EXPECT_FALSE(dropper.crate[0].flag) << "slot 0 creates the crate";
  EXPECT_EQ(dropper.crate[1].gun, 1);
  EXPECT_TRUE(dropper.crate[1].flag);
  EXPECT_TRUE(dropper.loose.empty());
  // Polled on all clients, because the removal travels over the network and need not land in the
  // same frame everywhere.
  ASSERT_TRUE(room.StepUntil(
      [&] {
        for (int i = 0; i < 3; ++i)
          if (room.CopyOf(i, 0)) return false;
        return true;
      },
      30))
      << "destroyed over the network 0.15 s after the death";
  {
    // Ben hits Cid this time, and the result is read in Ann's world: the client of a dead player
    // keeps following the others.
    World::Scope scope(room.world(1));
    room.Health(1, 2).GetDamage(Hit(10, room.manager(1).LocalActor));
  }
  room.Step(3);
  EXPECT_FLOAT_EQ(room.Health(0, 2).health, 90) << "the others play on";
}

TEST(Placement, APlayerWhoLeavesTheRoomIsCountedOutAndTheNextDeathEndsTheRound) {
  CombatRoom room{{"Ann", "Ben", "Cid"}};
  SpawnThree(room);
  room.Unprotect();
  // Ann's placement, over her registry of the three (a zone that holds them all).
  World& ann = room.world(0);
  GameObject& zone = ann.CreateObject("Zone");
  // The zone spans 5000 units, so nobody is out of it and no zone damage can change who is alive.
  zone.transform().setLocalScale({5000, 1, 5000});
  SafeDistanceMapper& registry = zone.AddComponent<SafeDistanceMapper>();
  PlayerRank& rank = ann.CreateObject("Rank").AddComponent<PlayerRank>();
  FakeClock& clock = ann.CreateObject("Clock").AddComponent<FakeClock>();
  // The placement works from the registry, so all three players must be listed before one of them
  // leaves.
  ASSERT_TRUE(room.StepUntil([&] { return registry.OthersActorsInScene.size() == 3u; }, 30));

  // Cid leaves alive and without a killing hit. Once the player list has shrunk to two, the
  // placement has to enter him as if he had died.
  ASSERT_TRUE(room.client(2).LeaveRoom());
  ASSERT_TRUE(room.StepUntil([&] { return room.client(0).PlayerList().size() == 2u; }));
  room.Step(3);
  ASSERT_EQ(rank.Rank.size(), 1u) << "Cid, who left";
  EXPECT_EQ(rank.Rank[0]->Name, "Cid");
  EXPECT_FALSE(rank.Rank[0]->isAlive);
  EXPECT_EQ(clock.finishes, 0) << "Ann and Ben stand";
  {
    // Ann's client finds the hit that kills Ben. That leaves one of three alive, and the round
    // must finish exactly once.
    World::Scope scope(ann);
    room.Health(0, 1).GetDamage(Hit(150, room.manager(0).LocalActor));
  }
  room.Step(5);
  EXPECT_EQ(rank.Rank.size(), 2u);
  EXPECT_EQ(clock.finishes, 1) << "Ann stands alone";
}

// Dan comes into a match under way: his copy of Ann starts with a spawn protection of its own, which
// held back the hits everyone else took. Ann dies just before he comes (her copy reaches him with the
// fatal hit buffered, before her client removes it), or a moment after he came: on his copy too she
// dies, and she is placed.
TEST(LateCopy, APlayerWhoDiesAroundALateJoinDiesOnTheLateCopyToo) {
  for (const bool beforeTheJoin : {true, false}) {
    SCOPED_TRACE(beforeTheJoin ? "died as Dan came" : "died after Dan came");
    CombatRoom room{{"Ann", "Ben", "Dan"}};
    // Only Ben joins Ann at first; Dan is kept out until JoinLate.
    ASSERT_TRUE(room.Meet({1}));
    ASSERT_NE(room.Spawn(0, {0, 0, 0}), nullptr);
    ASSERT_NE(room.Spawn(1, {0, 0, 10}, 180), nullptr);
    room.Unprotect();
    // Sends a killing hit from Ben's client without stepping the room, so when Dan joins straight
    // after it the hit is still on its way to Ann.
    auto killAnn = [&] {
      World::Scope scope(room.world(1));
      room.Health(1, 0).GetDamage(Hit(150, room.manager(1).LocalActor));
    };
    if (beforeTheJoin) killAnn();
    ASSERT_TRUE(room.JoinLate(2));
    // A joiner can learn of a death in two ways: from the hit on his copy, or as an earlier death
    // told to him. Both go into one list, so a death reported twice would show as two names.
    struct Placement : FakePlacement {
      void AddEarlierDeath(const VektPlayerPtr& p) override { AddToList(p); }
    };
    // Added before Ann's copy reaches Dan, or a death applied on arrival would find no placement
    // to enter it in.
    Placement& placement = room.world(2).CreateObject("Rank").AddComponent<Placement>();
    ASSERT_TRUE(room.StepUntil([&] { return room.CopyOf(2, 0) != nullptr; }, 10)) << "Ann's copy reaches Dan";
    kz_PlayerHealthManager* late = &room.Health(2, 0);
    room.Step(2);  // Ann's report of her health for the newcomer
    if (!beforeTheJoin) killAnn();
    room.Step(3);
    // Ann's client may already have removed her body. The copy is checked only while it exists;
    // the placement and the player record below must hold either way.
    if (GameObject* copy = room.CopyOf(2, 0)) {
      late = copy->GetComponent<kz_PlayerHealthManager>();
      EXPECT_TRUE(late->dead);
      EXPECT_FLOAT_EQ(late->health, 0);
    }
    EXPECT_EQ(placement.dead, (std::vector<std::string>{"Ann"}));
    // Dan's own record of Ann has to be marked dead too, even though her copy was spawned for him
    // as a living player.
    VektPlayerPtr record = room.manager(2).GetVektPlayer("Ann");
    ASSERT_NE(record, nullptr);
    EXPECT_FALSE(record->isAlive);
  }
}

// Cid is dead and gone from the room when Dan comes: Dan's placement takes the master's list, so he
// counts Cid among the dead and the participants, places the later deaths as the others do and ends
// the round with them.
TEST(Placement, AClientWhoJoinsAfterAPlayersDeathCountsItAndEndsTheRoundWithTheOthers) {
  CombatRoom room{{"Ann", "Ben", "Cid", "Dan"}};
  // Ben and Cid join Ann now, and Dan stays outside as client 3.
  ASSERT_TRUE(room.Meet({1, 2}));
  struct Rig {
    SafeDistanceMapper* registry;
    PlayerRank* rank;
    FakeClock* clock;
  };
  std::vector<Rig> rigs;
  // Gives one client the full set: a zone that holds everyone, a placement and a clock. The sets
  // are pushed in client order, so `rigs[i]` belongs to client `i`.
  auto rig = [&](int i) {
    World& w = room.world(i);
    GameObject& zone = w.CreateObject("Zone");
    zone.transform().setLocalScale({5000, 1, 5000});
    rigs.push_back({&zone.AddComponent<SafeDistanceMapper>(),
                    &w.CreateObject("Rank").AddComponent<PlayerRank>(),
                    &w.CreateObject("Clock").AddComponent<FakeClock>()});
  };
  for (int i = 0; i < 3; ++i) rig(i);
  ASSERT_NE(room.Spawn(0, {0, 0, 0}), nullptr);
  ASSERT_NE(room.Spawn(1, {0, 0, 10}, 180), nullptr);
  ASSERT_NE(room.Spawn(2, {10, 0, 0}, -90), nullptr);
  room.Unprotect();
  auto kill = [&](int detector, int victim) {
    World::Scope scope(room.world(detector));
    room.Health(detector, victim).GetDamage(Hit(150, room.manager(detector).LocalActor));
  };
  kill(1, 2);  // Ben kills Cid
  // Waits until Cid's body is gone from the other clients as well, so Dan can get no copy of him
  // and must learn of the death from the list.
  ASSERT_TRUE(room.StepUntil([&] { return !room.CopyOf(0, 2) && !room.CopyOf(1, 2); }, 30));

  ASSERT_TRUE(room.JoinLate(3));
  // Dan's set can be built only after he has joined. The frames that follow bring him the list
  // before he spawns.
  rig(3);
  room.Step(3);
  ASSERT_NE(room.Spawn(3, {-10, 0, 0}, 90), nullptr);
  room.Unprotect();
  room.Step(3);
  // The placement in its own order, with the latest death first: the last player to fall stands
  // nearest the winner.
  auto names = [&](int i) {
    std::vector<std::string> out;
    for (const VektPlayerPtr& p : rigs[static_cast<size_t>(i)].rank->Rank) out.push_back(p->Name);
    return out;
  };
  // Reads as living of all, for example "3 of 4". The dead stay in the registry and keep counting
  // as participants, Cid included, though he is gone.
  auto standing = [&](int i) {
    int n = 0;
    for (const VektPlayerPtr& p : rigs[static_cast<size_t>(i)].registry->OthersActorsInScene) n += p->isAlive;
    return std::to_string(n) + " of " +
           std::to_string(rigs[static_cast<size_t>(i)].registry->OthersActorsInScene.size());
  };
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE("client " + std::to_string(i));
    EXPECT_EQ(names(i), (std::vector<std::string>{"Cid"}));
    EXPECT_EQ(standing(i), "3 of 4");
  }
  // From four players with Cid dead, this leaves two alive, so no clock may finish yet. The next
  // kill leaves Ben alone and ends the round once on each client, the late one included.
  kill(3, 0);  // Dan kills Ann: Ben and Dan stand
  room.Step(5);
  kill(1, 3);  // Ben kills Dan: Ben stands alone
  room.Step(5);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE("client " + std::to_string(i));
    EXPECT_EQ(names(i), (std::vector<std::string>{"Dan", "Ann", "Cid"}));
    EXPECT_EQ(standing(i), "1 of 4");
    EXPECT_EQ(rigs[static_cast<size_t>(i)].clock->finishes, 1);
  }
}

// A placement that notes the local player's counters at the moment a death is entered: what a summary
// computed by the round's end at that moment would read.
class CountingPlacement : public Component, public IPlacementList {
 public:
  // One entry for each death, so a death entered twice would make the list longer than the tests
  // expect.
  std::vector<std::pair<int32_t, int32_t>> seen;  // (kills, deaths)
  void AddToList(const VektPlayerPtr&) override {
    // Reads the local player of this component's own world, which is why the same death gives
    // different numbers on the victim's, the killer's and the onlooker's client.
    NetPlayer local = NetworkService::Of(world())->LocalPlayer();
    seen.emplace_back(PlayerInt(local, Keys::KillsKey), PlayerInt(local, Keys::DeathsKey));
  }
};

TEST_F(Health, ThePlacementOfADeathComesAfterItsKillAndDeathAreCounted) {
  room.Unprotect();
  std::vector<CountingPlacement*> placement;
  for (int i = 0; i < 3; ++i)
    placement.push_back(&room.world(i).CreateObject("Rank").AddComponent<CountingPlacement>());
  HitAnn(1, Hit(150, room.manager(1).LocalActor));
  room.Step(3);
  using Seen = std::vector<std::pair<int32_t, int32_t>>;
  // If the placement ran before the counters, all three clients would read {0, 0}. The victim must
  // already see her death, the killer his kill, and the onlooker neither.
  EXPECT_EQ(placement[0]->seen, (Seen{{0, 1}})) << "the victim's own death";
  EXPECT_EQ(placement[1]->seen, (Seen{{1, 0}})) << "the killer's kill";
  EXPECT_EQ(placement[2]->seen, (Seen{{0, 0}}));
}

TEST_F(Health, WithoutCratesOnlyTheGunInHandDrops) {
  room.Unprotect();
  // There is a dropper but no crate system here, so the death takes the loose path: only the AK in
  // hand drops and the knife does not.
  FakeDropper& dropper = room.world(0).CreateObject("PickUps").AddComponent<FakeDropper>();
  kz_Gun& ak = room.Give(0, 1);
  ak.bulletsLeft = 7;
  HitAnn(1, Hit(100, room.manager(1).LocalActor));
  room.Step(2);
  ASSERT_EQ(dropper.loose.size(), 1u);
  EXPECT_EQ(dropper.loose[0].gun, 1);
  // The reserve is counted in bullets and is dropped as whole clips, so it is divided by the clip
  // size: 250 bullets at 50 a clip would drop as 5. The integer division leaves a partial clip
  // out. The second number is what was in the magazine.
  EXPECT_EQ(dropper.loose[0].ammo, (std::array<int32_t, 2>{ak.numberOfClips / ak.bulletsPerClip, 7}));
  EXPECT_TRUE(dropper.crate.empty());
}

TEST_F(Health, ABotKillIsAnnouncedByTheVictimsClient) {
  room.Unprotect();
  std::vector<FakeRoster*> rosters;
  for (int i = 0; i < 3; ++i)
    rosters.push_back(&room.world(i).CreateObject("Bots").AddComponent<FakeRoster>());
  // Listens as Cid, who is neither victim nor host of the kill, so what it records has really gone
  // over the network.
  NetRecorder watcher(room.net, 2);
  // A bot is a player record without a client of its own. No killer's client exists to announce
  // the kill, so the victim's client has to do it.
  auto bot = std::make_shared<VektPlayer>();
  bot->Name = "John";
  bot->isRealPlayer = false;
  HitAnn(1, Hit(100, bot, DamageCause::Bot, false, 3));
  ASSERT_TRUE(room.StepUntil([&] { return !watcher.raised.empty(); }));
  room.Step(5);
  // Exactly one event, sent by Ann. If each client that saw her die announced it, there would be
  // three.
  ASSERT_EQ(watcher.raised.size(), 1u);
  EXPECT_EQ(watcher.raised[0].sender, room.client(0).LocalPlayer().ActorNumber());
  EXPECT_EQ(watcher.raised[0].payload.Get<std::string>("killer"), "John");
  EXPECT_EQ(watcher.raised[0].payload.Get<std::string>("killed"), "Ann");
  EXPECT_EQ(room.Feed(1), (std::vector<std::string>{"John [MP5] Ann"}));
  // The bot's kill is entered on Ann's client alone, and no real player gets a kill for it.
  EXPECT_EQ(rosters[0]->kills, (std::vector<std::string>{"John"}));
  EXPECT_TRUE(rosters[1]->kills.empty());
  EXPECT_TRUE(rosters[2]->kills.empty());
  for (int p = 0; p < 3; ++p) EXPECT_EQ(room.Prop(2, p, Keys::KillsKey), 0);
}

TEST_F(Health, RegenerationBroadcastsAtMostEveryTwoSecondsAndStopsWhenFull) {
  room.Unprotect();
  HitAnn(1, Hit(40, room.manager(1).LocalActor));
  room.Step(3);
  ASSERT_FLOAT_EQ(room.Health(1, 0).health, 60);
  // Ben's copy changes only when a report from Ann's client arrives, so the times of the changes
  // are the times of the broadcasts.
  std::vector<float> changes;  // when Ben's copy of Ann changed after the hit
  float last = room.Health(1, 0).health;
  // Watches for 900 frames, which is 30 seconds.
  for (int frame = 0; frame < 30 * 30; ++frame) {
    room.Step();
    float now = room.Health(1, 0).health;
    if (now != last) changes.push_back(room.world(1).time().time);
    last = now;
  }
  EXPECT_GE(room.Health(0, 0).health, 100.0f);
  ASSERT_GE(changes.size(), 3u);
  // The gap is compared with 1.99 and not 2, to leave room for float rounding in the clock.
  for (size_t i = 1; i < changes.size(); ++i) EXPECT_GT(changes[i] - changes[i - 1], 1.99f) << i;
  // With nothing new in the last ten seconds, the reports have ended and are not repeating a full
  // value.
  EXPECT_LT(changes.back(), room.world(1).time().time - 10) << "no broadcast at full health";
}

TEST_F(Health, HitsDuringRegenerationLeaveEveryCopyWithTheOwnersHealth) {
  room.Unprotect();
  HitAnn(1, Hit(50, room.manager(1).LocalActor));
  room.Step(3);
  // Twenty seconds of regeneration, Ben hitting now and then: at every frame each copy meets the next
  // hit with the owner's health, so each copy would find the same death.
  for (int frame = 0; frame < 30 * 20; ++frame) {
    // Hits fall on frames 179, 359 and 539, three in the 600 frames.
    if (frame % 180 == 179) HitAnn(1, Hit(3, room.manager(1).LocalActor));
    room.Step();
    const std::vector<float> h = AnnsHealth();
    // Compared after each single frame. If the owner's client added health before its report went
    // round, the copies would lag behind hers and a later hit could kill on some clients and not
    // on others.
    ASSERT_FLOAT_EQ(h[1], h[0]) << "frame " << frame;
    ASSERT_FLOAT_EQ(h[2], h[0]) << "frame " << frame;
  }
  // Without regeneration three hits of 3 would leave 50 - 9 = 41, so anything above that was
  // regained.
  EXPECT_GT(room.Health(0, 0).health, 50.0f - 3 * 3) << "she regenerated between the hits";
}

TEST_F(Health, AHealthReportThatArrivesAfterTheDeathRaisesNoCopy) {
  room.Unprotect();
  HitAnn(1, Hit(100, room.manager(1).LocalActor));
  room.Step(2);
  ASSERT_TRUE(room.Health(2, 0).dead);
  {
    World::Scope scope(room.world(0));  // sent before her client saw the hit
    // The call carries the new health itself, not an amount to add: a copy that accepted it would
    // stand at 80 with its player already dead.
    room.CopyOf(0, 0)->GetComponent<NetworkView>()->RPC("PickUpHealth", Rpc::Others(), 80.0f);
  }
  room.Step(2);
  EXPECT_FLOAT_EQ(room.Health(1, 0).health, 0);
  EXPECT_FLOAT_EQ(room.Health(2, 0).health, 0);
}

TEST_F(Health, PickUpsClampAtTheMaximumOnEveryCopy) {
  room.Unprotect();
  HitAnn(1, Hit(20, room.manager(1).LocalActor));
  room.Step(3);
  {
    World::Scope scope(room.world(0));
    // From 80, two pick-ups of 15 would make 110. The second has to stop at 100, on Ann's client
    // at once and on the others after the report.
    kz_EventHandler::Of(room.world(0)).PickUpItemEvent(15);
    kz_EventHandler::Of(room.world(0)).PickUpItemEvent(15);
  }
  EXPECT_FLOAT_EQ(room.Health(0, 0).health, 100);
  room.Step(3);
  EXPECT_FLOAT_EQ(room.Health(1, 0).health, 100);
  // Called on Cid's copy directly with values above the maximum, so the receiving side is shown to
  // clamp as well and does not rely on the sender.
  room.Health(2, 0).PickUpHealth(140);
  room.Health(2, 0).PickUpHealth(180);
  EXPECT_FLOAT_EQ(room.Health(2, 0).health, 100);
}

TEST_F(Health, OnlyTheOwnerReportsItsHealthAndTheRelayNamesTheSender) {
  room.Unprotect();
  HitAnn(1, Hit(40, room.manager(1).LocalActor));
  room.Step(3);
  ASSERT_FLOAT_EQ(room.Health(2, 0).health, 60);
  // The first hit has already put a marker on Ben's screen; clearing the logs leaves only the
  // marker of the calls below.
  for (int i = 0; i < 3; ++i) PresentationLog::Of(room.world(i)).Clear();
  {
    // Ben speaks for Ann: her health is not his to report, and he names Cid as the one who hit.
    World::Scope scope(room.world(1));
    NetworkView* anns = room.CopyOf(1, 0)->GetComponent<NetworkView>();
    anns->RPC("PickUpHealth", Rpc::Others(), 100.0f);
    anns->RPC("RpcSyncHealth", Rpc::To(room.client(1).PlayerList()[2]), 100.0f);
    // A hit may be sent by any client that detects it, so unlike the two reports it is accepted
    // from Ben: 60 - 5 = 55. The last argument names Cid as the dealer, but the marker goes to the
    // client that sent the call.
    anns->RPC("SyncDamage", Rpc::All(), int32_t{5}, std::string("Ben"), DamageCause::Player,
              Vector3{0, 0, 10}, false, int32_t{1}, room.client(1).PlayerList()[2]);
  }
  room.Step(4);
  EXPECT_EQ(AnnsHealth(), (std::vector<float>{55, 55, 55})) << "the hit counts, the reports do not";
  EXPECT_TRUE(
      room.world(2).log().Has("A \"PickUpHealth\" for Ann from Ben, who does not own it, was dropped"));
  EXPECT_TRUE(
      room.world(2).log().Has("A \"RpcSyncHealth\" for Ann from Ben, who does not own it, was dropped"));
  EXPECT_EQ(PresentationLog::Of(room.world(1)).Count("effect", "hit marker"), 1u)
      << "Ben's hit, Ben's marker";
  EXPECT_EQ(PresentationLog::Of(room.world(2)).Count("effect", "hit marker"), 0u);
}

TEST_F(Health, ANegativeDamageFromTheWireIsDroppedWithItsSenderNamed) {
  room.Unprotect();
  HitAnn(1, Hit(40, room.manager(1).LocalActor));
  room.Step(3);
  ASSERT_EQ(AnnsHealth(), (std::vector<float>{60, 60, 60}));
  {
    // Ben's call would heal Ann past her maximum on every client.
    World::Scope scope(room.world(1));
    NetworkView* anns = room.CopyOf(1, 0)->GetComponent<NetworkView>();
    // Taken as it stands, -65 would raise Ann from 60 to 125. The call goes through the relay to
    // all clients, so each copy, the sender's included, has to refuse it for itself.
    anns->RPC("SyncDamage", Rpc::AllViaServer(), int32_t{-65}, std::string("Ben"), DamageCause::Player,
              Vector3{0, 0, 10}, false, int32_t{1}, room.client(1).PlayerList()[1]);
  }
  room.Step(4);
  EXPECT_EQ(AnnsHealth(), (std::vector<float>{60, 60, 60}));
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(room.world(i).log().Has(
        "A \"SyncDamage\" of -65 for Ann from Ben was dropped: damage is never negative"))
        << "client " << i << Dump(room.world(i).log());
  // The refusal must leave the copies in working order: an ordinary hit of 10 takes them from 60
  // to 50.
  HitAnn(2, Hit(10, room.manager(2).LocalActor));
  room.Step(3);
  EXPECT_EQ(AnnsHealth(), (std::vector<float>{50, 50, 50})) << "the next hit counts";
}

TEST_F(Health, AJoinerLearnsTheHealthOfEveryPlayer) {
  room.Unprotect();
  HitAnn(1, Hit(35, room.manager(1).LocalActor));
  room.StepSeconds(7);  // some regeneration, which travels unbuffered
  // Regeneration is switched off so that `now` is still Ann's health when it is compared many
  // frames later.
  room.Health(0, 0).HealthRegeneration = false;
  float now = room.Health(0, 0).health;
  // The hit left 65, so a value above 66 proves that she has regained some and that replaying the
  // hit alone would give the joiner a wrong number.
  ASSERT_GT(now, 66.0f);
  // A client added after the others have met needs its own set-up, connection and join, in that
  // order, before it can load the scene.
  int dan = room.net.AddClient("Dan");
  ASSERT_TRUE(SetUpGameClient(room.world(dan)));
  room.client(dan).Connect();
  ASSERT_TRUE(room.StepUntil([&] { return room.client(dan).State() == ClientState::Connected; }));
  ASSERT_TRUE(room.net.Join(dan, "combat"));
  {
    World::Scope scope(room.world(dan));
    // The manager carries network view 1 in the joiner's scene, so it must be in place before the
    // copies of the players are waited for.
    LoadScene(room.world(dan), R"({"objects": [{"name": "GameManager", "components": [
      {"type": "NetworkView", "viewId": 1}, {"type": "kz_GameManager"}]}]})");
  }
  ASSERT_TRUE(room.StepUntil([&] { return room.CopyOf(dan, 0) && room.CopyOf(dan, 1); }));
  room.StepSeconds(6);  // the joiner's copies are protected at first; its health comes from the owner
  EXPECT_FLOAT_EQ(room.Health(dan, 0).health, now) << "sent by the owner when Dan entered";
  EXPECT_FLOAT_EQ(room.Health(dan, 1).health, 100);
  EXPECT_EQ(room.CopyOf(dan, 0)->name(), "Ann") << "a remote copy takes its owner's name";
}

TEST_F(Health, RepeatingDamageTicksUntilCancelled) {
  room.Unprotect();
  World::Scope scope(room.world(0));
  kz_PlayerHealthManager& ann = room.Health(0, 0);
  // Five damage each second. The tick at once gives 95, and the two that fall within the next 2.05
  // s give 85.
  ann.DoRepetingDamage(5, 1);
  room.Step(2);  // every hit comes back from the relay before it counts, here too
  EXPECT_FLOAT_EQ(ann.health, 95) << "the first tick at once";
  room.StepSeconds(2.05f);
  EXPECT_FLOAT_EQ(ann.health, 85);
  // The new tick also strikes at once and once more after a second: 85 - 3 - 3 = 79. Had the old
  // one gone on beside it, the health would be lower.
  ann.DoRepetingDamage(3, 1);  // a new area replaces the old tick
  room.StepSeconds(1.05f);
  EXPECT_FLOAT_EQ(ann.health, 79);
  // Three seconds without loss show that no tick is pending, and Cid's copy agrees with the
  // owner's.
  ann.CancelRepetingDamage();
  room.StepSeconds(3);
  EXPECT_FLOAT_EQ(ann.health, 79);
  EXPECT_FLOAT_EQ(room.Health(2, 0).health, 79);
}

TEST_F(Health, TheRoundEndClosesDamageFromTeamMatesAndZones) {
  room.Unprotect();
  // Raised in Ann's world only, and the tick without a dealer is then tried on the same client,
  // where her damage switch is now closed.
  kz_EventHandler::Of(room.world(0)).OnRoundEndEvent();
  kz_PlayerHealthManager& ann = room.Health(0, 0);
  EXPECT_FALSE(ann.DamageEnabled);
  World::Scope scope(room.world(0));
  DamageData zone;
  zone.Damage = 10;
  ann.GetDamage(zone);
  room.Step(3);
  EXPECT_FLOAT_EQ(ann.health, 100);
}

TEST_F(Health, TheHudShowsHealthAndTheDamageOverlay) {
  room.Unprotect();
  HitAnn(1, Hit(27, room.manager(1).LocalActor));
  room.Step(3);
  // 100 - 27 = 73. The bar takes the same value as a fraction, 0.73.
  EXPECT_EQ(TextOf(room.world(0), "CombatHUD/Health/Text"), "73<size=12>/100</size>");
  kz_CombatHUD* hud = room.world(0).Instance<kz_CombatHUD>();
  EXPECT_FLOAT_EQ(hud->HealthBar->fillAmount, 0.73f);
  EXPECT_GT(hud->damageOverlayAlpha(), 0.0f);
  EXPECT_EQ(TextOf(room.world(1), "CombatHUD/Health/Text"), "100<size=12>/100</size>")
      << "Ben's HUD shows Ben, not his copy of Ann";
  // Eight seconds are enough for the overlay to fade out. The health text is not read again here,
  // as regeneration changes it meanwhile.
  room.StepSeconds(8);
  EXPECT_FLOAT_EQ(hud->damageOverlayAlpha(), 0.0f);
  kz_PlayerHealthManager& ann = room.Health(0, 0);
  // 950 is cut to 900 and divided by 100, which gives 9 and not 9.5.
  ann.health = 950;
  EXPECT_FLOAT_EQ(ann.HealthFraction(), 9.0f) << "clamped at 900, per hundred";
  // Past the int range the text saturates instead of wrapping to a negative number.
  ann.health = 1e10f;
  EXPECT_EQ(ann.HealthText(), "2147483647<size=12>/100</size>");
}

TEST_F(Health, SpawnProtectionCountsDownOnEveryCopy) {
  // The game settings protect a new player for 5 s; the tick starts after 1 s.
  for (int i = 0; i < 3; ++i) ASSERT_GE(room.Health(i, 0).protecTime, 4);
  // One second of delay and five of protection, with 0.1 s to spare.
  room.StepSeconds(6.1f);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(room.Health(i, 0).protecTime, 0) << "client " << i;
    // The repeating tick must cancel itself at zero; left running it could take the counter below.
    EXPECT_FALSE(room.Health(i, 0).IsInvoking("ProtectionTick"));
  }
  EXPECT_FALSE(room.world(0).Find("CombatHUD/Protection")) << "hidden once the protection is over";
  // Unprotect is never called in this test, so a hit that counts shows that the protection ended
  // by itself.
  HitAnn(1, Hit(10, room.manager(1).LocalActor));
  room.Step(3);
  EXPECT_FLOAT_EQ(room.Health(2, 0).health, 90);
}

TEST(HealthStart, AFirstDatumThatIsNotATeamStopsTheStart) {
  CombatRoom room({"Ann", "Ben"});
  ASSERT_TRUE(room.Meet());
  World::Scope scope(room.world(0));
  // Instantiated directly instead of through Spawn, so that a string can stand where the player's
  // team is expected as the first datum.
  GameObject* player =
      room.client(0).Instantiate("Player1", {0, 0, 0}, math::Identity(), NetArgs(std::string("x")));
  ASSERT_NE(player, nullptr);
  // Two frames let the start of the component run, which is where the datum is read and the cast
  // fails.
  room.Step(2);
  EXPECT_TRUE(room.world(0).log().HasFragment("Specified cast is not valid"));
  EXPECT_FALSE(player->GetComponent<kz_PlayerHealthManager>()->IsInvoking("ProtectionTick"))
      << "the start stopped before the protection began";
}

}  // namespace
}  // namespace vekt::test
