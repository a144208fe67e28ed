/*
 * Plays a scripted player in a one-client room and checks how it falls, parachutes, moves and
 * climbs. Each case builds its own room, meets in it, loads the scene objects it needs and only
 * then makes the player, so no health, cooldown or position carries over. Input set on the pilot
 * holds until it is changed, while the room is stepped and the controller, health or sound log is
 * read. Damage travels through the relay, so health is read a few steps after a landing.
 */
#include <cmath>

#include "game/combat/health_manager.h"
#include "game/match/event_handler.h"
#include "game/match/hud.h"
#include "game/ui/text_format.h"
#include "platform/presentation.h"
#include "player/player_fixture.h"

namespace vekt::test {
namespace {

// A tower `height` metres tall beside the origin (x 18..22, z -2..2).
void Tower(CombatRoom& room, float height) {
  World::Scope scope(room.world(0));
  // The box is centred on its position, so half the height as y puts its foot at 0 and its top at
  // `height`: for 15 the centre is 7.5 and the box spans 0 to 15. Doubled braces are literal ones;
  // {0} and {1} are filled in.
  LoadScene(room.world(0), FormatText(R"({{"objects": [{{"name": "Tower", "position": [20, {0}, 0],
    "components": [{{"type": "BoxCollider", "size": [4, {1}, 4]}}]}}]}})",
                                      height / 2, height));
}

// Puts the player on the tower and lets it walk off the edge; waits for the landing.
void WalkOffTower(PlayedPlayer& p, float height) {
  // Starts just above the top and waits until it stands there, so the fall that follows is
  // measured from the tower and not from an earlier drop.
  p.player->transform().setPosition({20, height + 0.05f, 0});
  ASSERT_TRUE(p.room.StepUntil([&] { return p.controller().isGrounded() && !p.controller().isFalling; }, 60));
  p.room.Step(5);
  p.pilot->Move(1, 0);
  ASSERT_TRUE(p.room.StepUntil([&] { return p.controller().isFalling; }, 60)) << "walked off";
  // Input stops as soon as the fall begins; the edge is already behind the player.
  p.pilot->Move(0, 0);
  ASSERT_TRUE(p.room.StepUntil([&] { return !p.controller().isFalling; }, 300)) << "landed";
  p.room.Step(3);  // "SyncDamage" comes back through the relay
}

TEST(FallDamage, TheDropDecidesTheDamage) {
  // A drop of 6 costs floor(6 / 15 × 100) = 40 and leaves 60. A drop of 3 would cost 20 by the
  // same formula, but it is not above the limit and costs nothing.
  struct Case {
    float drop;
    float health;
  };
  // floor(drop / 15 × 100) once the drop is above 3; 15 m is a death.
  for (Case c : {Case{15, 0}, Case{3, 100}, Case{6, 60}, Case{2, 100}}) {
    SCOPED_TRACE(c.drop);
    CombatRoom room({"Ann"});
    ASSERT_TRUE(room.Meet());
    Tower(room, c.drop);
    PlayedPlayer ann(room, 0);
    WalkOffTower(ann, c.drop);
    EXPECT_FLOAT_EQ(ann.health().health, c.health);
    EXPECT_EQ(ann.health().dead, c.health == 0);
  }
}

TEST(FallDamage, AJumpPadLandingIsHarmlessOnceAndTheNextLandingHurts) {
  CombatRoom room({"Ann"});
  ASSERT_TRUE(room.Meet());
  {
    World::Scope scope(room.world(0));
    LoadScene(room.world(0), R"({"objects": [{"name": "Pad", "position": [0, 0.1, 4],
      "components": [{"type": "BoxCollider", "size": [2, 0.2, 2], "isTrigger": true},
                     {"type": "kz_JumpPlatform", "JumpForce": 18, "JumpSound": "pad"}]}]})");
  }
  Tower(room, 9);
  PlayedPlayer ann(room, 0);
  ann.pilot->Move(1, 0);  // walk onto the pad and on, landing beyond it
  ASSERT_TRUE(room.StepUntil([&] { return ann.controller().JumpInmune; }, 120));
  EXPECT_EQ(ann.Sounds("pad"), 1u);
  // The height is awaited before the ground: just after the pad fires the player might still count
  // as grounded, and the next wait would end too early.
  ASSERT_TRUE(room.StepUntil([&] { return ann.position().y > 6; }, 120)) << "thrown high";
  ASSERT_TRUE(room.StepUntil([&] { return ann.controller().isGrounded(); }, 300));
  ann.pilot->Move(0, 0);
  room.Step(3);
  EXPECT_FALSE(ann.controller().JumpInmune) << "spent on that landing";
  EXPECT_FLOAT_EQ(ann.health().health, 100) << "a fall of about 8 m, forgiven";
  WalkOffTower(ann, 9);
  // The protection is used up, so 9 m costs 9 / 15 × 100 = 60.
  EXPECT_FLOAT_EQ(ann.health().health, 40);
}

TEST(Parachute, ANewPlayerDescendsEvenlyAndTheFirstLandingBringsTheWeaponCamera) {
  CombatRoom room({"Ann"});
  ASSERT_TRUE(room.Meet());
  // Spawned directly at 120 m, because this test needs the arrival itself, from the first steps in
  // the air.
  GameObject* ann = room.Spawn(0, {0, 120, 0});
  ScriptedPlayer pilot(room.world(0));
  pilot.Move(1, 0);
  auto& c = *ann->GetComponent<kz_FirstPersonController>();
  GameObject* chute =
      ann->transform().Find("Parachute") ? &ann->transform().Find("Parachute")->gameObject() : nullptr;
  GameObject* weaponCam = &ann->transform().Find("Head/WeaponCamera")->gameObject();
  ASSERT_NE(chute, nullptr);
  room.Step(3);
  EXPECT_TRUE(c.Parachuting);
  EXPECT_TRUE(chute->activeSelf());
  EXPECT_FALSE(weaponCam->activeSelf()) << "hidden while in the air";
  EXPECT_FLOAT_EQ(c.speed, 5);
  // The same height lost every second: the descent does not speed up.
  float y0 = ann->transform().position().y;
  room.StepSeconds(1);
  float y1 = ann->transform().position().y;
  room.StepSeconds(1);
  float y2 = ann->transform().position().y;
  // A player hanging still would also lose equal heights, so the first second must show a real
  // descent. In free fall from rest the second one would cover about three times as much as the
  // first.
  EXPECT_GT(y0 - y1, 1.0f);
  EXPECT_NEAR(y1 - y2, y0 - y1, 1e-3f);
  ASSERT_TRUE(room.StepUntil([&] { return !c.Parachuting; }, 600));
  EXPECT_FALSE(chute->activeSelf());
  EXPECT_TRUE(weaponCam->activeSelf());
  room.Step(3);
  EXPECT_FLOAT_EQ(ann->GetComponent<kz_PlayerHealthManager>()->health, 100) << "the arrival never hurts";
}

TEST(Movement, TheMobileJoystickRunsOnlyWhenPushedFully) {
  // At 0.8 the player must walk at the full 4.5 m/s: a speed scaled by the push would give 3.6 m,
  // below the 4.05 m that the tolerance allows. The two accepted ranges, 4.05 to 4.95 and 7.2 to
  // 8.8, do not overlap.
  struct Case {
    float forward;
    PlayerState state;
  };
  for (Case c : {Case{1, PlayerState::Running}, Case{0.8f, PlayerState::Walking}}) {
    SCOPED_TRACE(c.forward);
    CombatRoom room({"Ann"});
    ASSERT_TRUE(room.Meet());
    PlayedPlayer ann(room, 0);
    ann.pilot->Touch(true);
    ann.pilot->Move(c.forward, 0);
    Vector3 from = ann.position();
    room.StepSeconds(1);
    EXPECT_EQ(ann.controller().State, c.state);
    float expected = c.state == PlayerState::Running ? 8 : 4.5f;
    EXPECT_NEAR(math::Distance(from, ann.position()), expected, expected * 0.1f) << "a second of moving";
  }
}

TEST(Movement, TwoJumpPressesWithinTheMinimumRateJumpOnce) {
  CombatRoom room({"Ann"});
  ASSERT_TRUE(room.Meet());
  PlayedPlayer ann(room, 0);
  ann.pilot->Jump();
  room.StepSeconds(0.5f);
  ann.pilot->Jump();  // 0.5 s after the first
  room.StepSeconds(1.0f);
  // Jumps are counted by their sound, a full second after the second press, so one that was merely
  // delayed would show up too.
  EXPECT_EQ(ann.Sounds("jump"), 1u);
  ann.pilot->Jump();  // 1.5 s after the first
  room.StepSeconds(0.5f);
  EXPECT_EQ(ann.Sounds("jump"), 2u);
}

TEST(Movement, CrouchingSlidesOnlyFromARunAndOncePerCooldown) {
  CombatRoom room({"Ann"});
  ASSERT_TRUE(room.Meet());
  PlayedPlayer ann(room, 0);
  kz_FirstPersonController& c = ann.controller();
  ann.pilot->Move(1, 0);
  room.StepSeconds(0.5f);
  ann.pilot->Crouch(true);
  room.Step(2);
  EXPECT_EQ(c.State, PlayerState::Crouching) << "walking speed does not slide";
  ann.pilot->Crouch(false);
  // Forward is still held, so this turns the walk into a run. Run stays on to the end of the test,
  // which leaves the cooldown as the only thing that can prevent a later slide.
  ann.pilot->Run(true);
  room.StepSeconds(0.5f);
  ASSERT_EQ(c.State, PlayerState::Running);
  ann.pilot->Crouch(true);
  room.Step(2);
  EXPECT_EQ(c.State, PlayerState::Sliding);
  EXPECT_EQ(PresentationLog::Of(room.world(0)).Count("animation", "slide-start"), 1u);
  // Crouch is still held, so the slide passes into crouching; the cooldown is measured from here.
  ASSERT_TRUE(room.StepUntil([&] { return c.State == PlayerState::Crouching; }, 40)) << "the slide ends";
  // Within 0.9 s of that end a running crouch does not slide again...
  ann.pilot->Crouch(false);
  room.StepSeconds(0.3f);
  ann.pilot->Crouch(true);
  room.Step(2);
  EXPECT_EQ(c.State, PlayerState::Crouching);
  // ...afterwards it does.
  ann.pilot->Crouch(false);
  // 0.3 + 0.7 s puts this crouch about 1 s after the slide ended, past the 0.9 s. It is only 0.7 s
  // after the refused one, so a refused crouch must not start the cooldown anew.
  room.StepSeconds(0.7f);
  ann.pilot->Crouch(true);
  room.Step(2);
  EXPECT_EQ(c.State, PlayerState::Sliding);
}

TEST(Movement, NoMoveWithoutPlayInput) {
  struct Case {
    const char* what;
    // A plain function pointer is enough, since none of the lambdas below captures anything.
    void (*cut)(World&);
  };
  const Case cases[] = {
      {"after the round end", [](World& w) { kz_EventHandler::Of(w).OnRoundEndEvent(); }},
      {"while typing in the chat", [](World& w) { w.Instance<kz_ChatRoom>()->isChatting = true; }},
      {"with the cursor free", [](World& w) { LockCursor(w, false); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CombatRoom room({"Ann"});
    ASSERT_TRUE(room.Meet());
    {
      World::Scope scope(room.world(0));
      // Loaded for every case, as the chat case reaches for this object and the others then differ
      // only in their cut.
      LoadScene(room.world(0), R"({"objects": [{"name": "Chat", "components": [{"type": "kz_ChatRoom"}]}]})");
    }
    PlayedPlayer ann(room, 0);
    ann.pilot->Move(1, 0);
    room.StepSeconds(0.3f);
    Vector3 moving = ann.position();
    // Shows that the input works at all; otherwise standing still after the cut would prove
    // nothing.
    EXPECT_GT(moving.z, 0.5f) << "moves while playing";
    c.cut(room.world(0));
    // Two steps let the cut take effect before the resting place is noted.
    room.Step(2);
    Vector3 stopped = ann.position();
    room.StepSeconds(1);
    EXPECT_NEAR(math::Distance(stopped, ann.position()), 0, 1e-3f);
  }
}

TEST(Ladder, TheBottomStartsTheClimbAndTheTopCarriesTheClimberOut) {
  CombatRoom room({"Ann"});
  ASSERT_TRUE(room.Meet());
  {
    World::Scope scope(room.world(0));
    // The roof spans y 4 to 5 and z 4 to 6. The ladder stands just before it at z 3.6, its
    // triggers reaching from z 3.3 to 3.9, one at the ground and one from y 5 to 5.6. "Out" ends
    // up at y 5.2, z 5: just above the middle of the roof.
    LoadScene(room.world(0), R"({"objects": [
      {"name": "Roof", "position": [0, 4.5, 5], "components": [{"type": "BoxCollider", "size": [4, 1, 2]}]},
      {"name": "Ladder", "position": [0, 0, 3.6], "components": [{"type": "kz_Ladder", "Bottom": "Ladder/Foot",
        "Exit": "Ladder/Out"}],
       "children": [
        {"name": "Foot", "position": [0, 0.1, 0]},
        {"name": "Out", "position": [0, 5.2, 1.4]},
        {"name": "BottomTrigger", "position": [0, 0.5, 0],
         "components": [{"type": "BoxCollider", "size": [1, 1, 0.6], "isTrigger": true}]},
        {"name": "TopTrigger", "position": [0, 5.3, 0],
         "components": [{"type": "BoxCollider", "size": [1, 0.6, 0.6], "isTrigger": true}]}]}]})");
  }
  PlayedPlayer ann(room, 0);
  kz_FirstPersonController& c = ann.controller();
  c.climbSpeed = 3;
  ann.pilot->Move(1, 0);
  // The start is awaited first, because isClimbing is also false before the climb and the wait for
  // the top would end at once. Forward stays held for the approach and the whole climb.
  ASSERT_TRUE(room.StepUntil([&] { return c.isClimbing; }, 120));
  EXPECT_EQ(c.State, PlayerState::Climbing);
  ASSERT_TRUE(room.StepUntil([&] { return !c.isClimbing; }, 300)) << "reaches the top";
  ann.pilot->Move(0, 0);
  // Time to settle from the exit point onto the roof at y 5; with no input left, the state must
  // come back to Idle.
  room.StepSeconds(1);
  EXPECT_NEAR(ann.position().z, 5, 0.3f) << "carried onto the roof";
  EXPECT_GT(ann.position().y, 4.9f);
  EXPECT_EQ(c.State, PlayerState::Idle);
}

}  // namespace
}  // namespace vekt::test
