/*
 * Checks the kill camera and its panel in two settings. The simpler tests build a bare world,
 * place a target, wall or match manager by hand and call the camera or panel directly, so a result
 * depends on nothing but the objects set up there. The suicide test uses a room of two connected
 * clients, where a lethal hit in one world has to bring up the camera and the panel texts in the
 * other. Time passes only through the step calls, so input or a hit takes effect in the steps that
 * follow it.
 */
#include "game/player/kill_camera.h"
#include <memory>
#include <string>

#include "game/combat/health_manager.h"
#include "game/combat/links.h"
#include "game/match/game_manager.h"
#include "platform/input.h"
#include "platform/ui.h"
#include "player/player_fixture.h"
#include "support/harness.h"

namespace vekt::test {
namespace {

TEST(KillCam, TheOrbitFollowsTheAxesAndTheScrollStopsAtTheFloor) {
  auto w = MakeWorld();
  World::Scope scope(*w);
  kz_GameData::Mutable(*w).killCameraType = KillCameraType::OrbitTarget;
  GameObject& target = w->CreateObject("Target");
  target.transform().setPosition({4, 0, 2});
  kz_KillCam& cam = w->CreateObject("Cam").AddComponent<kz_KillCam>();
  cam.SpectPlayer(&target.transform());
  StepSeconds(*w, 1.1f);  // the pull-back from the target
  ScriptedInput& in = *w->input().scripted();
  // The scripted axis holds its value until it is set again, so the three further steps keep
  // scrolling in and run into the floor of 0.5.
  in.SetAxis("Mouse ScrollWheel", 1);
  Step(*w, 1);
  EXPECT_FLOAT_EQ(cam.distance, 5);
  Step(*w, 3);
  EXPECT_FLOAT_EQ(cam.distance, 0.5f) << "never closer than distanceMin";
  // With the scroll back at 0 the distance stays at 0.5, which the position check at the end
  // relies on.
  in.SetAxis("Mouse ScrollWheel", 0);
  in.SetAxis("Mouse X", 1);
  // Far more than one frame needs to reach the limit, so the result is the clamp itself, 80. A
  // negative Mouse Y raises the pitch value.
  in.SetAxis("Mouse Y", -100);
  Step(*w, 1);
  EXPECT_NEAR(cam.x, 120 * 0.5f * 0.02f, 1e-4f);
  EXPECT_FLOAT_EQ(cam.y, 80) << "pitch clamped to yMaxLimit";
  // The orbit turns about a point 1 above the target's origin, here (4, 1, 2). Whatever the angles
  // are, the camera has to be 0.5 from that point.
  Vector3 pivot = target.transform().position() + Vector3{0, 1, 0};
  EXPECT_NEAR(math::Distance(cam.transform().position(), pivot), 0.5f, 1e-4f);
}

TEST(KillCam, ObservingTheDeathStopsAtAWallBehindTheBody) {
  struct Case {
    bool wall;
    Vector3 expected;
  };
  // In the open the camera ends 2.5 behind the bone and 0.6 below it. The wall is 1 thick and
  // centred at z = -1.5, so its near face is at z = -1, and the camera stops there at the bone's
  // own height.
  for (Case c : {Case{false, {0, 0.4f, -2.5f}}, Case{true, {0, 1, -1}}}) {
    SCOPED_TRACE(c.wall);
    // A new world for each case keeps the wall of one out of the other.
    auto w = MakeWorld();
    World::Scope scope(*w);
    if (c.wall)
      LoadScene(*w, R"({"objects": [{"name": "Wall", "position": [0, 1, -1.5],
        "components": [{"type": "BoxCollider", "size": [4, 4, 1]}]}]})");
    GameObject& bone = w->CreateObject("Pelvis");
    bone.transform().setPosition({0, 1, 0});
    kz_KillCam& cam = w->CreateObject("Cam").AddComponent<kz_KillCam>();
    cam.PositionedAndLookAt(&bone.transform());
    Vector3 at = cam.transform().position();
    EXPECT_NEAR(at.x, c.expected.x, 1e-3f);
    EXPECT_NEAR(at.y, c.expected.y, 1e-3f);
    EXPECT_NEAR(at.z, c.expected.z, 1e-3f);
  }
}

TEST(KillCam, TheDeadPlayerWatchesTheKillerButASuicideHasNoTarget) {
  CombatRoom room({"Ann", "Ben"});
  ASSERT_TRUE(room.Meet());
  // Each client has its own world and its own game data, so the camera type is set in both.
  for (int i = 0; i < 2; ++i)
    kz_GameData::Mutable(room.world(i)).killCameraType = KillCameraType::OrbitTarget;
  room.Spawn(0, {0, 0, 0});
  room.Spawn(1, {0, 0, 8}, 180);
  room.Unprotect();
  {
    World::Scope scope(room.world(1));
    // Ben's client deals the damage to its copy of Ann. The death has to travel to Ann's client
    // before a camera appears in her world, hence the wait below.
    room.Health(1, 0).GetDamage(Hit(100, room.manager(1).LocalActor, DamageCause::Player, false, 1));
  }
  ASSERT_TRUE(room.StepUntil([&] { return room.world(0).FindObjectOfType<kz_KillCam>() != nullptr; }, 30));
  kz_KillCam& cam = *room.world(0).FindObjectOfType<kz_KillCam>();
  EXPECT_TRUE(cam.canManipulate);
  ASSERT_TRUE(cam.target);
  EXPECT_EQ(cam.target->gameObject().name(), "Ben");
  // Long enough for the pull-back to finish.
  room.StepSeconds(1.5f);
  EXPECT_FALSE(cam.pullingBack());
  EXPECT_EQ(TextOf(room.world(0), "CombatHUD/KillCam/KillerName"), "Ben");
  EXPECT_EQ(TextOf(room.world(0), "CombatHUD/KillCam/KillerHealth"), "HEALTH: 100");
  EXPECT_EQ(TextOf(room.world(0), "CombatHUD/KillCam/GunName"), "AK");
  EXPECT_EQ(TextOf(room.world(0), "CombatHUD/KillCam/Spectating"), "<size=8>SPECTATING:</size>\nBen");

  // A suicide: the killer is the local player.
  World::Scope scope(room.world(1));
  kz_KillCam& own = room.world(1).CreateObject("Cam").AddComponent<kz_KillCam>();
  // The camera is made by hand and told that its own client's player is the killer, so no second
  // death has to be played out.
  own.SetTarget(room.client(1).LocalPlayer(), DamageCause::Player, "Ben", nullptr);
  EXPECT_FALSE(own.target);
  EXPECT_FALSE(own.canManipulate);
}

// A participant of the match manager's list with a scene object of the same name.
VektPlayerPtr AddParticipant(World& w, kz_GameManager& manager, const std::string& name, bool real) {
  auto r = std::make_shared<VektPlayer>();
  r->Name = name;
  r->isRealPlayer = real;
  r->Actor = &w.CreateObject(name).transform();
  // The order of these calls is the order in which the camera steps through the list. The entry is
  // shared, so a caller can go on changing it through the returned pointer.
  manager.OthersActorsInScene.push_back(r);
  return r;
}

TEST(KillCam, ChangingTheTargetStepsRoundTheParticipantsBothWays) {
  auto w = MakeWorld();
  World::Scope scope(*w);
  kz_GameManager& manager = w->CreateObject("GameManager").AddComponent<kz_GameManager>();
  kz_KillCam& cam = w->CreateObject("Cam").AddComponent<kz_KillCam>();
  // With an empty list there is no index to wrap to, so both the target and the index must stay as
  // they were.
  cam.ChangeTarget(true);
  EXPECT_FALSE(cam.target) << "nobody to follow";
  EXPECT_EQ(cam.CurrentTarget, 0);
  for (const char* name : {"A", "B", "C"}) AddParticipant(*w, manager, name, true);
  std::string seen;
  // The index starts at 0, which is A, so the first step forward gives B, then C, then A again.
  // From A the steps back give C, B and A.
  for (bool next : {true, true, true, false, false, false}) {
    cam.ChangeTarget(next);
    seen += cam.target ? cam.target->gameObject().name() : "-";
  }
  EXPECT_EQ(seen, "BCACBA") << "forward wraps to the first, back from the first to the last";
}

// A bot's health as the hits see it.
class FakeBotHealth : public Component, public IBotDamageTarget {
 public:
  // An unusual value, so that the panel can show it only by having asked this component.
  int32_t health = 37;
  void DoDamage(int32_t, const std::string&, const Vector3&, int32_t, bool, Team, bool, int32_t) override {}
  Team BotTeam() const override { return Team::None; }
  int32_t BotHealth() const override { return health; }
};

TEST(KillCamPanel, NamesTheKillerWithoutItsDeathMarkAndShowsABotKillersHealth) {
  auto w = MakeWorld();
  World::Scope scope(*w);
  kz_GameManager& manager = w->CreateObject("GameManager").AddComponent<kz_GameManager>();
  VektPlayerPtr bot = AddParticipant(*w, manager, "Sarah", false);
  bot->Actor->gameObject().AddComponent<FakeBotHealth>();
  AddParticipant(*w, manager, "Ghost", true);  // a player whose object has no health component
  kz_KillCamUI& panel = w->CreateObject("Panel").AddComponent<kz_KillCamUI>();
  panel.KillerNameText = &w->CreateObject("Name").AddComponent<Text>();
  panel.KillerHealthText = &w->CreateObject("Health").AddComponent<Text>();
  panel.KillCamSpectatingText = &w->CreateObject("Spectating").AddComponent<Text>();
  struct Case {
    const char* killer;  // as the death names it
    const char* name;
    const char* health;
  };
  // Sarah is found and her bot health is read. For Nobody the mark is cut off and no participant
  // has the name, so the health text is emptied. Ghost is found but has no health to read, so the
  // text is left alone.
  for (const Case& c : {Case{"Sarah", "Sarah", "HEALTH: 37"}, Case{"Nobody (die)", "Nobody", ""},
                        Case{"Ghost", "Ghost", "unchanged"}}) {
    SCOPED_TRACE(c.killer);
    // Reset for each case, so that an untouched text can be told from one the panel emptied or one
    // left by the case before.
    panel.KillerHealthText->setText("unchanged");
    panel.Show(c.killer, 1);
    EXPECT_EQ(panel.KillerNameText->text(), c.name);
    EXPECT_EQ(panel.KillCamSpectatingText->text(), std::string("<size=8>SPECTATING:</size>\n") + c.name);
    EXPECT_EQ(panel.KillerHealthText->text(), c.health);
  }
}

}  // namespace
}  // namespace vekt::test
