/*
 * Checks what one client sees of a player that another client owns: its movement, the gun in its
 * hands, its shots, its health and whether it may be damaged. The owner is moved or armed in its
 * own world, the room is stepped so that messages pass through the relay, and the copy in the
 * viewer's world is then compared with the owner. Where the sender or the exact values matter, the
 * tests skip the relay and hand a stream or a message straight to the component. Such direct calls
 * run inside a World::Scope for the world they act on.
 */
#include <algorithm>

#include "game/combat/bullet.h"
#include "game/combat/health_manager.h"
#include "game/match/properties_keys.h"
#include "platform/presentation.h"
#include "player/player_fixture.h"

namespace vekt::test {
namespace {

// The viewer's object for the owner's player; with both indices equal it is the owner's own
// object. The copy has to exist already, so a wait for a late joiner tests CopyOf before calling
// this.
kz_PlayerNetwork& Sync(CombatRoom& room, int viewer, int owner) {
  return *room.CopyOf(viewer, owner)->GetComponent<kz_PlayerNetwork>();
}

// The models of a copy that are shown.
std::vector<int32_t> ShownGuns(kz_PlayerNetwork& n) {
  std::vector<int32_t> shown;
  // The list may hold empty entries, which are passed over.
  for (const Ref<kz_NetworkGun>& g : n.NetworkGuns)
    if (g && g->gameObject().activeSelf()) shown.push_back(g->GetWeaponID());
  return shown;
}

NetMessageInfo From(CombatRoom& room, int viewer, int sender, NetworkView* view) {
  NetMessageInfo info;
  // The sender has to be the viewer's own record of that player. It is looked up by actor number,
  // which is the same on both clients.
  info.sender = room.client(viewer).PlayerByActor(room.client(sender).LocalPlayer().ActorNumber());
  info.view = view;
  return info;
}

TEST(PlayerStream, TheUpdateRoundTripsInOrderAndABadValueKeepsWhatCameBefore) {
  CombatRoom room({"Ann", "Ben"});
  ASSERT_TRUE(room.Meet());
  PlayedPlayer ann(room, 0, {3, 0, 4});
  // Gun 1 rather than 0, because 0 is also what a copy holds before it has read a gun.
  room.Give(0, 1);
  ann.pilot->Move(1, 0);
  ann.pilot->Run(true);
  room.StepSeconds(0.5f);

  NetStream out(true);
  {
    World::Scope scope(room.world(0));
    Sync(room, 0, 0).OnSerializeView(out, {});
  }
  const NetValues& v = out.values();
  ASSERT_EQ(v.size(), 9u);
  // The reader takes the values by position, so a change of order or type on the writing side has
  // to be matched on the reading side.
  const NetType order[] = {NetType::Vector3,    NetType::Quaternion, NetType::Vector3,
                           NetType::Quaternion, NetType::Int,        NetType::Bool,
                           NetType::Int,        NetType::Int,        NetType::Vector3};
  for (size_t i = 0; i < v.size(); ++i) EXPECT_EQ(v[i].type(), order[i]) << "value " << i;
  EXPECT_EQ(*v[0].get_if<Vector3>(), ann.position());
  EXPECT_EQ(*v[4].get_if<int32_t>(), static_cast<int32_t>(PlayerState::Running));
  EXPECT_EQ(*v[6].get_if<int32_t>(), 1) << "the gun in hand";
  EXPECT_EQ(*v[8].get_if<Vector3>(), ann.controller().Velocity());

  World::Scope scope(room.world(1));
  bool failed = false;
  auto probe = [&](NetValues values) -> kz_PlayerNetwork& {
    // A new object for each read, so that nothing a previous stream set can pass for a value from
    // this one.
    kz_PlayerNetwork& n = room.world(1).CreateObject("Probe").AddComponent<kz_PlayerNetwork>();
    NetStream in(std::move(values), nullptr);
    failed = false;
    try {
      n.OnSerializeView(in, {});
    } catch (const NetInvalidCast&) {
      failed = true;
    }
    return n;
  };
  kz_PlayerNetwork& whole = probe(v);
  EXPECT_FALSE(failed);
  EXPECT_TRUE(whole.m_ReceivedNetworkUpdate);
  EXPECT_EQ(whole.HeadPos, *v[2].get_if<Vector3>());
  EXPECT_EQ(whole.networkBodyState, static_cast<int32_t>(PlayerState::Running));
  EXPECT_TRUE(whole.networkIsCrouching) << "the owner's grounded flag";
  EXPECT_EQ(whole.networkGunID, 1);
  EXPECT_EQ(whole.velocity, *v[8].get_if<Vector3>());

  NetValues bad = v;
  // Value 6 is the gun in hand. The body state at 4 has been read by then and stays, while the gun
  // and the flag that marks a whole update as received are not reached.
  bad[6] = NetValue(std::string("one"));
  kz_PlayerNetwork& cut = probe(bad);
  EXPECT_TRUE(failed) << "the read ended with an invalid cast";
  EXPECT_EQ(cut.networkBodyState, static_cast<int32_t>(PlayerState::Running)) << "read before the bad value";
  EXPECT_EQ(cut.networkGunID, 0) << "not read";
  EXPECT_FALSE(cut.m_ReceivedNetworkUpdate);
}

TEST(PlayerCopies, FollowTheOwnerWithinTheStatedBound) {
  CombatRoom room({"Ann", "Ben"});
  ASSERT_TRUE(room.Meet());
  PlayedPlayer ann(room, 0, {0, 0, 0});
  GameObject* copy = room.CopyOf(1, 0);
  ann.pilot->Move(1, 0.3f);
  ann.pilot->Run(true);
  float worst = 0;
  for (int frame = 0; frame < 90; ++frame) {
    ann.pilot->Look(2, 0);  // a wide curve
    room.Step(1);
    // The first frames are left out, since the copy is still getting under way. The bound below is
    // two update intervals (0.1 s) and one frame (1/30 s) at 8 m/s.
    if (frame > 10) worst = std::max(worst, math::Distance(copy->transform().position(), ann.position()));
  }
  // Running at 8 m/s with 20 updates a second: 8 × (2 / 20 + 1 / 30) ≈ 1.07 m.
  EXPECT_LT(worst, 1.07f);
  EXPECT_GT(worst, 0.0f) << "the copy does trail";
  ann.pilot->Stop();
  // Half a second is ten updates at 20 a second, enough for the copy to settle on the owner's last
  // position and state.
  room.StepSeconds(0.5f);
  EXPECT_LT(math::Distance(copy->transform().position(), ann.position()), 0.05f) << "at rest";
  EXPECT_LT(math::Angle(copy->transform().rotation(), ann.player->transform().rotation()), 1.0f);
  EXPECT_EQ(copy->name(), "Ann") << "named after its owner";
  EXPECT_EQ(Sync(room, 1, 0).networkBodyState, static_cast<int32_t>(PlayerState::Idle));
}

TEST(PlayerCopies, FreeForAllTreatsEveryoneAsAnEnemy) {
  struct Case {
    GameMode mode;
    bool damageGate;
  };
  // Both players are on Team1, so the copy counts as a friend in both modes. Only the mode decides
  // the damage: free for all lets it through, the team mode does not.
  for (Case c : {Case{GameMode::FFA, true}, Case{GameMode::TDM, false}}) {
    SCOPED_TRACE(EnumName(c.mode));
    CombatRoom room({"Ann", "Ben"}, c.mode);
    ASSERT_TRUE(room.Meet());
    room.Spawn(0, {0, 0, 0}, 0, Team::Team1);
    room.Spawn(1, {0, 0, 5}, 0, Team::Team1);
    // A shorter wait could end before the first refresh and check values that have not been worked
    // out yet.
    room.StepSeconds(1.2f);  // the once-a-second team refresh
    kz_PlayerNetwork& annOnBen = Sync(room, 1, 0);
    EXPECT_TRUE(annOnBen.isFriend);
    EXPECT_EQ(room.Health(1, 0).DamageEnabled, c.damageGate) << "friendly fire is off in the room";
  }
}

TEST(PlayerCopies, ABlockHidesEveryGunAndTheReleaseBringsTheCurrentOneBack) {
  CombatRoom room({"Ann", "Ben", "Cid"});
  // Cid is left out here and joins further down, after the block has been sent.
  ASSERT_TRUE(room.Meet({1}));
  PlayedPlayer ann(room, 0);
  room.Give(0, 0);
  room.Step(3);
  kz_PlayerNetwork& copy = Sync(room, 1, 0);
  EXPECT_EQ(ShownGuns(copy), std::vector<int32_t>{0});
  {
    World::Scope scope(room.world(0));
    room.Guns(0).BlockAllWeapons();
  }
  room.Step(2);
  EXPECT_TRUE(copy.isWeaponBlocked);
  EXPECT_TRUE(ShownGuns(copy).empty());
  // A player who joins now learns the block from the owner's resend.
  ASSERT_TRUE(room.JoinLate(2));
  // CopyOf comes first because Sync dereferences it, and it is null until Ann's object has
  // arrived.
  ASSERT_TRUE(room.StepUntil([&] { return room.CopyOf(2, 0) && Sync(room, 2, 0).isWeaponBlocked; }, 30));
  EXPECT_TRUE(ShownGuns(Sync(room, 2, 0)).empty());
  {
    World::Scope scope(room.world(0));
    room.Guns(0).ReleaseWeapons(false);
  }
  // The model is chosen again in the frame the release arrives.
  ASSERT_TRUE(room.StepUntil([&] { return !copy.isWeaponBlocked; }, 5));
  EXPECT_EQ(ShownGuns(copy), std::vector<int32_t>{0});
}

TEST(PlayerCopies, AShotIsReplayedOnlyOnAGunModelAndOnlyFromTheOwner) {
  CombatRoom room({"Ann", "Ben", "Cid"});
  ASSERT_TRUE(room.Meet());
  PlayedPlayer ann(room, 0);
  room.Give(0, 0);
  room.Step(3);
  World::Scope scope(room.world(1));
  kz_PlayerNetwork& copy = Sync(room, 1, 0);
  NetworkView* view = copy.GetComponent<NetworkView>();
  ASSERT_TRUE(copy.CurrenGun);
  // Taken from the gun model itself, so the count below follows whatever sound that gun is set up
  // with.
  const std::string fireSound = copy.CurrenGun->LocalGun->FireSound;
  PresentationLog& shown = PresentationLog::Of(room.world(1));
  auto shots = [&] { return shown.Count("sound", fireSound); };
  NetValues shot = NetArgs(static_cast<int32_t>(GunType::Machinegun), Vector3{0, 1, 50});

  // Kept so that the model can be put back after the case without one.
  Ref<kz_NetworkGun> model = copy.CurrenGun;
  copy.CurrenGun.reset();  // as before any model was chosen
  // Deliver runs the handler at once, so the counts can be read without stepping the room.
  view->Deliver("FireSync", shot, From(room, 1, 0, view));
  EXPECT_EQ(shots(), 0u);

  copy.CurrenGun = model;
  view->Deliver("FireSync", shot, From(room, 1, 2, view));
  EXPECT_EQ(shots(), 0u) << "Cid does not own Ann";
  EXPECT_TRUE(room.world(1).log().HasFragment("\"FireSync\" for Ann from Cid, who does not own it"));

  view->Deliver("FireSync", shot, From(room, 1, 0, view));
  // The count runs from the start of the test, so exactly 1 also shows that the two earlier
  // deliveries played nothing.
  EXPECT_EQ(shots(), 1u);
  size_t harmless = 0;
  // A replayed bullet carries the isNetwork mark, which tells it from one fired by the local
  // player.
  for (kz_Bullet* b : room.world(1).FindObjectsOfType<kz_Bullet>()) harmless += b->data().isNetwork ? 1 : 0;
  EXPECT_EQ(harmless, 1u);

  // 99 is no gun type, so the message gets past the owner check and ends in the log line instead
  // of a shot.
  view->Deliver("FireSync", NetArgs(int32_t{99}, Vector3{0, 1, 50}), From(room, 1, 0, view));
  EXPECT_TRUE(room.world(1).log().Has("Not defined weapon type to sync bullets."));
}

TEST(PlayerHealth, ALateJoinerAndAHitBeforeTheStartSeeTheTrueHealth) {
  CombatRoom room({"Ann", "Ben", "Cid"});
  ASSERT_TRUE(room.Meet({1}));
  room.Spawn(0, {0, 0, 0});
  room.Unprotect();
  {
    World::Scope scope(room.world(1));
    // The hit is dealt on Ben's copy of Ann. Her own health is checked first, since it is what Cid
    // has to be told: 100 - 30 = 70.
    room.Health(1, 0).GetDamage(Hit(30, room.manager(1).LocalActor));
  }
  room.Step(3);
  ASSERT_FLOAT_EQ(room.Health(0, 0).health, 70);
  ASSERT_TRUE(room.JoinLate(2));
  ASSERT_TRUE(room.StepUntil([&] { return room.CopyOf(2, 0) != nullptr; }));
  room.Step(5);
  EXPECT_FLOAT_EQ(room.Health(2, 0).health, 70) << "Cid's copy, created after the hit";

  // A hit in the frame the object appears, before its start.
  World::Scope scope(room.world(1));
  // Created directly, with no step before the hit, so the object has not started yet. If its start
  // filled the health up again, the check would find 100 instead of 100 - 25 = 75.
  GameObject* ben = room.client(1).Instantiate("Player1", {5, 0, 0}, math::Identity(), NetArgs(Team::All));
  ASSERT_NE(ben, nullptr);
  auto* health = ben->GetComponent<kz_PlayerHealthManager>();
  // Spawn protection would otherwise swallow the hit.
  health->protecTime = 0;
  health->GetDamage(Hit(25, nullptr, DamageCause::Map));
  room.Step(3);
  EXPECT_FLOAT_EQ(health->health, 75);
}

}  // namespace
}  // namespace vekt::test
