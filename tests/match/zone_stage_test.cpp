// The safe zone's stages on several clients: sizes, the master's choice and broadcast, the per-frame
// move, the master's wait, late joiners and a new master.
#include <gtest/gtest.h>

#include <cmath>

#include "game/match/blue_ray_controller.h"
#include "game/match/safe_distance_mapper.h"
#include "game/match/zone_status.h"
#include "match/match_fixture.h"

namespace vekt::test {
namespace {

constexpr int kFirstStageFrames = 900;  // 30 s at 30 frames per second

class FakeCrateFlights : public Component, public IZoneAirplane {
 public:
  std::vector<int32_t> calls;
  void DropCrateInitialized(int32_t zoneToSet) override { calls.push_back(zoneToSet); }
};

BlueRayController& ZoneOf(MatchRoom& m, int i) {
  auto* z = m.world(i).FindObjectOfType<BlueRayController>();
  EXPECT_NE(z, nullptr) << "client " << i << " has no zone";
  return *z;
}

bool AtTarget(const BlueRayController& z) {
  return z.transform().localScale() == z.CircleRadius && z.transform().position() == z.CircleCenter;
}

// Island on `clients` clients, all in the room, each with a crate-flight stand-in.
struct ZoneRoom {
  explicit ZoneRoom(int clients, int inRoom = -1) : m(clients) {
    EXPECT_TRUE(m.Meet(RoomFor("Island", GameMode::FFA, true), "Island", inRoom));
    for (int i = 0; i < (inRoom < 0 ? clients : inRoom); ++i) AddFlights(i);
  }
  void AddFlights(int i) {
    World::Scope scope(m.world(i));
    BlueRayController& z = ZoneOf(m, i);
    z.Airplane.Set(&m.world(i).CreateObject("Airplane").AddComponent<FakeCrateFlights>());
  }
  FakeCrateFlights& flights(int i) { return *m.world(i).FindObjectOfType<FakeCrateFlights>(); }
  BlueRayController& zone(int i) { return ZoneOf(m, i); }
  // Steps until client 0 (the master) has broadcast and run stage 0.
  bool UntilFirstStage() {
    return m.StepUntil([&] { return zone(0).ZoneToSet == 1; }, kFirstStageFrames + 30);
  }
  MatchRoom m;
};

TEST(ZoneStages, SizesAreTruncatedFractionsOfTheMaxRadius) {
  struct Case {
    int32_t maxRadius;
    std::vector<int32_t> sizes;
  };
  for (const Case& c : {Case{1000, {750, 500, 250, 100, 50, 25, 0}},
                        Case{999, {749, 499, 249, 99, 49, 24, 0}}, Case{0, {0, 0, 0, 0, 0, 0, 0}}})
    EXPECT_EQ(BlueRayController::StageSizes(c.maxRadius), c.sizes) << c.maxRadius;

  // The island's zone takes its size from the map's entry in the game settings.
  ZoneRoom r(1);
  r.m.Step();
  EXPECT_EQ(r.zone(0).MaxRadius, 1000);
  EXPECT_EQ(r.zone(0).Range, BlueRayController::StageSizes(1000));
  EXPECT_EQ(r.zone(0).TimeIndex, -1);
}

TEST(ZoneStages, TheFirstStageReachesEveryClientAndMovesIn2000Frames) {
  ZoneRoom r(3);
  for (int i = 0; i < 3; ++i)
    EXPECT_FALSE(r.zone(i).m_Renderer->enabled()) << "hidden at start, client " << i;
  const Vector3 startScale = r.zone(0).transform().localScale();
  const Vector3 startCentre = r.zone(0).transform().position();
  ASSERT_TRUE(r.UntilFirstStage());
  r.m.Step(2);  // the call reaches the others; their own 30 s timers run out too

  const BlueRayController& master = r.zone(0);
  const Vector3 offset = master.CircleCenter - startCentre;
  EXPECT_EQ(master.CircleRadius, Vector3(750, 1000, 750));
  EXPECT_EQ(offset.y, 0);
  EXPECT_LE(std::fabs(offset.x), 750 * 0.25f) << "a square of at most a quarter of the diameter";
  EXPECT_LE(std::fabs(offset.z), 750 * 0.25f);
  EXPECT_EQ(master.TimeIndex, 0);
  for (int i = 0; i < 3; ++i) {
    const BlueRayController& z = r.zone(i);
    SCOPED_TRACE("client " + std::to_string(i));
    EXPECT_EQ(z.ZoneToSet, 1);
    EXPECT_EQ(z.CircleSlowing, 2);
    EXPECT_EQ(z.CircleCenter, master.CircleCenter);
    EXPECT_EQ(z.CircleRadius, master.CircleRadius);
    EXPECT_FLOAT_EQ(z.ScaleSpeed, math::Distance(Vector3(750, 1000, 750), startScale) / 1000 / 2);
    EXPECT_FLOAT_EQ(z.MoveSpeed, math::Length(offset) / 1000 / 2);
    EXPECT_EQ(z.m_SafeDistanceMapper->Damage, 1);
    EXPECT_EQ(r.flights(i).calls, std::vector<int32_t>{1}) << "every client asks; the airplane decides";
    EXPECT_EQ(z.TimeIndex, i == 0 ? 0 : -1) << "only the master counts chosen stages";
  }

  // Frame by frame, every client's zone lands on the target on the same frame, whatever the distances.
  int frames = 2;  // the master's zone has already moved since the stage was chosen
  while (!AtTarget(r.zone(0)) && frames < 2100) {
    r.m.Step();
    ++frames;
  }
  EXPECT_EQ(frames, 2000);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(AtTarget(r.zone(i))) << i;
    EXPECT_TRUE(r.zone(i).m_Renderer->enabled()) << "shown 30 s after its own start, client " << i;
  }
  r.m.Step();  // the master sees its move done and chooses stage 1 (its wait: 210 s)
  EXPECT_EQ(r.zone(0).ZoneToSet, 2);
  EXPECT_EQ(r.zone(0).TimeIndex, 1);
  EXPECT_FLOAT_EQ(r.zone(0).TimeLeft, 210);
  EXPECT_EQ(r.zone(0).CircleRadius, Vector3(500, 1000, 500));
  r.m.Step();
  EXPECT_EQ(r.zone(1).ZoneToSet, 2);
  EXPECT_EQ(r.zone(1).m_SafeDistanceMapper->Damage, 3);
  EXPECT_EQ(r.flights(1).calls, (std::vector<int32_t>{1, 2}));
}

TEST(ZoneStages, TheMasterWaitsTheStageTimeWhileTheOthersMove) {
  ZoneRoom r(2);
  ASSERT_TRUE(r.UntilFirstStage());
  ASSERT_TRUE(r.m.StepUntil([&] { return r.zone(0).ZoneToSet == 2; }, 2100));
  r.m.Step();
  const Vector3 masterAt = r.zone(0).transform().localScale();

  // The other client reaches stage 1's target in 2000 frames while the master's zone stands still.
  ASSERT_TRUE(r.m.StepUntil([&] { return AtTarget(r.zone(1)); }, 2100));
  r.m.Step();  // the move ends in the frame after the target is reached
  EXPECT_EQ(r.zone(0).transform().localScale(), masterAt);
  EXPECT_GT(r.zone(0).TimeLeft, 0);
  ZoneStatus elsewhere = *ReadZoneStatus(r.m.world(1));
  EXPECT_EQ(elsewhere.stagesReceived, 2);
  EXPECT_FALSE(elsewhere.moving);
  EXPECT_EQ(elsewhere.targetDiameter, 500);

  // 210 s after the stage came, the master starts its own move; it chooses stage 2 2000 frames later.
  const int waitFrames = static_cast<int>(std::ceil(210 * 30.0f));
  ZoneStatus master = *ReadZoneStatus(r.m.world(0));
  EXPECT_TRUE(master.master);
  EXPECT_NEAR(master.secondsToNextStage, r.zone(0).TimeLeft + 2000 / 30.0f, 0.1f);
  EXPECT_NEAR(elsewhere.secondsToNextStage, master.secondsToNextStage, 0.5f)
      << "the other client's estimate follows the master's timing";
  EXPECT_NE(FormatZoneStatus(master).find("zone stage 2/7 waiting, target"), std::string::npos)
      << FormatZoneStatus(master);
  ASSERT_TRUE(r.m.StepUntil([&] { return r.zone(0).transform().localScale() != masterAt; }, waitFrames + 10));
  ASSERT_TRUE(r.m.StepUntil([&] { return r.zone(1).ZoneToSet == 3; }, 2100));
  EXPECT_EQ(r.zone(1).CircleRadius, Vector3(250, 1000, 250));
  EXPECT_EQ(r.zone(1).m_SafeDistanceMapper->Damage, 5);
}

// A late joiner is told the stage under way by the master: its count of stages, the target, and the
// master's zone pose to move on from; the next stage then counts on from there, as everywhere.
TEST(ZoneStages, ALateJoinerTakesTheStageUnderWayAndTheMastersZoneFromTheMaster) {
  ZoneRoom r(2, 1);
  ASSERT_TRUE(r.UntilFirstStage());
  ASSERT_TRUE(r.m.StepUntil([&] { return r.zone(0).ZoneToSet == 2; }, 2100));
  r.m.Step(100);  // the master waits the stage's time, its zone at stage 0's size
  ASSERT_TRUE(r.m.JoinAndLoad(1, "Island"));
  r.AddFlights(1);
  BlueRayController& master = r.zone(0);
  BlueRayController& late = r.zone(1);
  ASSERT_TRUE(r.m.StepUntil([&] { return late.ZoneToSet == 2; }, 30)) << "no stage reached the late joiner";
  EXPECT_EQ(late.CircleRadius, master.CircleRadius);
  EXPECT_EQ(late.CircleCenter, master.CircleCenter);
  EXPECT_EQ(late.m_SafeDistanceMapper->Damage, master.m_SafeDistanceMapper->Damage);
  EXPECT_FLOAT_EQ(late.ScaleSpeed, master.ScaleSpeed);
  EXPECT_TRUE(late.m_Renderer->enabled());
  EXPECT_NEAR(math::Distance(late.transform().localScale(), master.transform().localScale()), late.ScaleSpeed,
              1e-3f)
      << "from the master's zone, moving at once as the others did";
  EXPECT_EQ(r.flights(1).calls, std::vector<int32_t>{2}) << "the count everyone has";
  master.TimeLeft = std::min(master.TimeLeft, 1.0f);  // the rest of the master's wait
  ASSERT_TRUE(r.m.StepUntil([&] { return master.ZoneToSet == 3; }, 2200));
  r.m.Step(2);
  EXPECT_EQ(late.ZoneToSet, 3);
  EXPECT_EQ(late.CircleRadius, master.CircleRadius);
  EXPECT_EQ(r.flights(1).calls, (std::vector<int32_t>{2, 3}));

  // The same call from anyone but the master is dropped.
  World::Scope scope(r.m.world(1));
  late.m_NetworkView->RPC("SyncZoneStage", Rpc::All(), Vector3{0, 0, 0}, Vector3{1, 1000, 1}, 1.0f, 1.0f,
                          int32_t{0}, int32_t{5}, Vector3{0, 0, 0}, Vector3{1, 1000, 1});
  r.m.Step(3);
  EXPECT_EQ(master.ZoneToSet, 3);
  EXPECT_TRUE(r.m.world(0).log().Has("A zone stage from " + r.m.client(1).NickName() +
                                     ", who is not the master client, was dropped"));
}

TEST(ZoneStages, ANewMasterFallsBackToTheFirstStageIndex) {
  ZoneRoom r(3);
  ASSERT_TRUE(r.UntilFirstStage());
  r.m.Step(1000);  // everyone is moving toward stage 0
  r.m.client(0).LeaveRoom();
  ASSERT_TRUE(r.m.StepUntil([&] { return r.m.client(1).IsMasterClient(); }));

  // The new master's zone ends its move and chooses the next size, but with index 0.
  ASSERT_TRUE(r.m.StepUntil([&] { return r.zone(2).ZoneToSet == 2; }, 1100));
  BlueRayController& master = r.zone(1);
  EXPECT_EQ(master.TimeIndex, 0);
  EXPECT_NEAR(master.TimeLeft, 240, 0.1f) << "the first stage's wait";
  for (int i = 1; i < 3; ++i) {
    EXPECT_EQ(r.zone(i).CircleRadius, Vector3(500, 1000, 500)) << i;
    EXPECT_EQ(r.zone(i).m_SafeDistanceMapper->Damage, 1) << "the first stage's damage, client " << i;
  }
}

TEST(ZoneStages, ANewMasterWhoseZoneRestsChoosesTheNextStage) {
  ZoneRoom r(3);
  ASSERT_TRUE(r.UntilFirstStage());
  // The master ends its move and chooses stage 1; the others reach it while the master still waits.
  ASSERT_TRUE(r.m.StepUntil(
      [&] { return r.zone(1).ZoneToSet == 2 && AtTarget(r.zone(1)) && AtTarget(r.zone(2)); }, 4200));
  ASSERT_GT(r.zone(0).TimeLeft, 0);
  r.m.client(0).LeaveRoom();
  ASSERT_TRUE(r.m.StepUntil([&] { return r.m.client(1).IsMasterClient(); }));

  ASSERT_TRUE(r.m.StepUntil([&] { return r.zone(2).ZoneToSet == 3; }, 10)) << "the zone shrinks on";
  EXPECT_EQ(r.zone(2).CircleRadius, Vector3(250, 1000, 250));
  EXPECT_TRUE(r.m.world(1).log().HasFragment("this client, the new master, chooses the next one"));
  EXPECT_EQ(r.m.world(1).log().CountFragment("the new master, chooses"), 1u) << "once, not every frame";
  EXPECT_GT(r.zone(1).TimeLeft, 0) << "the new master waits the stage's time before its own move";
}

// The master is lost before it chooses the first stage (killed; its call never runs), and the relay
// names the next one only after that client's own first-stage call has passed.
TEST(ZoneStages, ANewMasterNamedAfterTheFirstStageWasDueChoosesIt) {
  ZoneRoom r(3);
  {
    World::Scope scope(r.m.world(0));
    r.zone(0).CancelInvoke("SetCircleInMap");
  }
  r.m.Step(kFirstStageFrames + 60);
  ASSERT_EQ(r.zone(1).ZoneToSet, 0);
  r.m.net.RemoveClient(0);
  ASSERT_TRUE(r.m.StepUntil([&] { return r.m.client(1).IsMasterClient(); }));

  ASSERT_TRUE(r.m.StepUntil([&] { return r.zone(2).ZoneToSet == 1; }, 10)) << "the first stage comes";
  r.m.Step(5);
  for (int i = 1; i < 3; ++i) {
    EXPECT_EQ(r.zone(i).ZoneToSet, 1) << "one stage, not one a frame; client " << i;
    EXPECT_EQ(r.zone(i).CircleRadius, Vector3(750, 1000, 750)) << i;
    EXPECT_FALSE(AtTarget(r.zone(i))) << "moving, client " << i;
  }
  EXPECT_EQ(r.zone(1).TimeLeft, 0) << "the first stage moves every zone at once, the master's too";
  EXPECT_EQ(r.m.world(1).log().CountFragment("the new master, chooses it"), 1u);
}

TEST(ZoneStages, StagesFromAnyoneButTheMasterOrOutsideTheTableAreDropped) {
  ZoneRoom r(2);
  ASSERT_TRUE(r.UntilFirstStage());
  r.m.Step();
  const Vector3 radius = r.zone(0).CircleRadius;

  World::Scope scope(r.m.world(1));
  r.zone(1).m_NetworkView->RPC("SetZoneCenter", Rpc::All(), Vector3(0, 0, 0), Vector3(1, 1000, 1), 0.5f, 0.5f,
                               int32_t{6});
  r.m.Step(2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(r.zone(i).ZoneToSet, 1) << i;
    EXPECT_EQ(r.zone(i).CircleRadius, radius) << i;
  }
  EXPECT_TRUE(r.m.world(0).log().Has("A zone stage from client1, who is not the master client, was dropped"));

  World::Scope master(r.m.world(0));
  r.zone(0).m_NetworkView->RPC("SetZoneCenter", Rpc::All(), Vector3(0, 0, 0), Vector3(1, 1000, 1), 0.5f, 0.5f,
                               int32_t{7});
  r.m.Step(2);
  EXPECT_EQ(r.zone(1).ZoneToSet, 1);
  EXPECT_TRUE(r.m.world(1).log().Has("A zone stage with index 7 outside the stage table was dropped"));
}

TEST(ZoneStepper, EndsExactlyOnTheTargetWithoutStalling) {
  struct Case {
    const char* what;
    Vector3 from, to;
    float step;  // 0: the zone's own speed, distance ÷ 1000 ÷ 2
    int64_t steps;
  };
  const Vector3 far(300, 0, -700);
  for (const Case& c : {
           Case{"whole steps", {0, 0, 0}, {4, 0, 0}, 1.0f, 4},
           Case{"a part step at the end", {0, 0, 0}, {4.5f, 0, 0}, 1.0f, 5},
           Case{"the zone's own speed", far, far + Vector3(37.3f, 0, -11.9f), 0, 2000},
           Case{"the scale's own speed", {2000, 1000, 2000}, {750, 1000, 750}, 0, 2000},
           Case{"an infinite step", {0, 0, 0}, {9, 9, 9}, INFINITY, 1},
           Case{"already there", far, far, 1.0f, 0},
       }) {
    SCOPED_TRACE(c.what);
    const float step = c.step > 0 ? c.step : math::Distance(c.from, c.to) / 1000 / 2;
    ASSERT_EQ(ZoneStepper::StepsFor(c.from, c.to, step), c.steps);
    ZoneStepper stepper;
    Vector3 at = c.from;
    int64_t n = 0;
    while (at != c.to && n < c.steps + 10) {
      at = stepper.Step(at, c.to, step);
      ++n;
    }
    EXPECT_EQ(n, c.steps);
  }

  // Steps far below the precision of the coordinates still arrive (a running sum would stand still).
  const Vector3 near = far + Vector3(1e-4f, 0, 0);
  const float tiny = math::Distance(far, near) / 1000 / 2;
  ZoneStepper stepper;
  Vector3 at = far;
  int n = 0;
  while (at != near && n < 2010) {
    at = stepper.Step(at, near, tiny);
    ++n;
  }
  EXPECT_EQ(at, near);
  EXPECT_LE(n, 2000);

  // A step that cannot move leaves the value where it is.
  ZoneStepper still;
  EXPECT_EQ(still.Step(far, far + Vector3(1, 0, 0), 0.0f), far);
}

}  // namespace
}  // namespace vekt::test
