// The transport airplane on the battle-royale map: the players' flight and its throw, crate flights
// for the first zone stages, late joiners, and a master who leaves while the airplane is flying.
#include <gtest/gtest.h>

#include "game/loot/drops.h"
#include "game/match/airplane.h"
#include "match/match_fixture.h"

namespace vekt::test {
namespace {

AirplaneFunction& Plane(MatchRoom& m, int i) {
  return *m.world(i).FindObjectOfType<AirplaneFunction>(true);
}

int Bodies(World& w) {
  return static_cast<int>(w.FindGameObjectsWithTag("Player").size());
}

// Island with `inRoom` of `clients` in the room, every airplane at `speed`, the zone held back.
void Fly(MatchRoom& m, int inRoom, float speed, bool autoTeams = true) {
  ASSERT_TRUE(m.Meet(RoomFor("Island", GameMode::FFA, autoTeams), "Island", inRoom));
  for (int i = 0; i < inRoom; ++i) {
    Plane(m, i).Speed = speed;
    m.world(i).Find("SafeZone")->SetActive(false);
  }
}

// Client i joins and, as the lobby does, holds messages back from the moment it is in until the map
// is loaded, so that what the room buffered reaches the map.
void JoinPausedAndLoad(MatchRoom& m, int i) {
  struct PauseOnJoin : NetCallbacks {
    NetworkService* service = nullptr;
    void OnJoinedRoom() override { service->SetMessageQueueRunning(false); }
  } pause;
  pause.service = &m.client(i);
  m.client(i).AddCallbackTarget(&pause);
  ASSERT_TRUE(m.net.Join(i, "match"));
  m.client(i).RemoveCallbackTarget(&pause);
  m.LoadMap(i, "Island");
  ASSERT_TRUE(m.client(i).IsMessageQueueRunning());
}

// Deliveries that client i has started, counted as they begin.
struct DeliveryCount {
  int crates = 0;
  explicit DeliveryCount(MatchRoom& m, int i) {
    m.world(i).FindObjectOfType<kz_DropDispacher>()->onDelivery.AddListener(
        [this](const Vector3&, int32_t kit, bool) { crates += kit >= 2 ? 1 : 0; });
  }
};

TEST(AirplaneFlight, CrossesThroughTheCentreThrowsEveryoneOnceAndALateJoinerAsItChoosesItsTeam) {
  MatchRoom m(3);
  Fly(m, 2, 0.05f);
  AirplaneFunction& master = Plane(m, 0);
  ASSERT_TRUE(m.StepUntil([&] { return master.Iinitialized; }, 200)) << "the team choice starts the flight";
  EXPECT_FALSE(Plane(m, 1).m_PlayerSpawned);
  EXPECT_NEAR(math::Length(master.initialPoint), 600, 1e-2f);
  EXPECT_NEAR(math::Distance(master.initialPoint, -master.FinalPoint), 0, 1e-3f);
  EXPECT_NEAR(master.transform().position().y, 350, 1e-3f) << "the parent sets the altitude";
  Vector3 heading = master.transform().localEulerAngles();
  EXPECT_NEAR(heading.x, 0, 1e-3f);
  EXPECT_NEAR(heading.z, 0, 1e-3f);

  int frames = 0;
  while (master.Iinitialized && frames < 700) {
    m.Step();
    ++frames;
    if (master.Iinitialized) {
      EXPECT_FALSE(m.manager(0).LocalPlayer) << "nobody out before the end";
    }
  }
  EXPECT_NEAR(frames, 600, 1) << "20 s at 0.05 of the flight per second";
  EXPECT_GT(master.DistanceCovered, 1.0f);
  EXPECT_LE(master.DistanceCovered - 0.05f / 30, 1.0f) << "the first frame past the end";
  EXPECT_FALSE(master.gameObject().activeSelf());

  ASSERT_TRUE(m.StepUntil([&] { return m.manager(0).LocalPlayer && m.manager(1).LocalPlayer; }, 10));
  Vector3 out = m.manager(1).LocalPlayer->transform().position();
  EXPECT_LT(math::Distance(out, master.transform().position()), 3.0f) << "client 1 flew along";
  m.Step(10);
  EXPECT_EQ(Bodies(m.world(0)), 2);
  EXPECT_EQ(Bodies(m.world(1)), 2);

  // Entering after the throw: the buffered throw brings the player out as soon as it has a team (the
  // automatic choice, 3 s after the map loaded), and the team choice keeps the body it brought out.
  JoinPausedAndLoad(m, 2);
  kz_GameManager& late = *m.world(2).Instance<kz_GameManager>();
  ASSERT_TRUE(m.StepUntil([&] { return bool(late.LocalPlayer); }, 150)) << Dump(m.world(2).log());
  EXPECT_EQ(late.LocalPlayerTeam, Team::All);
  EXPECT_TRUE(Plane(m, 2).m_PlayerSpawned);
  GameObject* body = late.LocalPlayer.get();
  m.Step(60);
  EXPECT_EQ(late.LocalPlayer.get(), body);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Bodies(m.world(i)), 3) << "client " << i;
}

TEST(AirplaneFlight, AMasterWhoLeavesMidFlightStillHasEveryoneThrownOnce) {
  MatchRoom m(4);
  Fly(m, 3, 0.05f);
  ASSERT_TRUE(m.StepUntil([&] { return Plane(m, 0).Iinitialized; }, 200));
  m.Step(300);  // half way
  EXPECT_TRUE(Plane(m, 1).Iinitialized) << "the others fly along";
  EXPECT_NEAR(Plane(m, 1).DistanceCovered, Plane(m, 0).DistanceCovered, 0.01f);
  m.net.RemoveClient(0);

  int frames = 0;
  while (!(m.manager(1).LocalPlayer && m.manager(2).LocalPlayer) && frames < 600) {
    m.Step();
    ++frames;
  }
  EXPECT_GT(frames, 270) << "thrown at the end of the line, not when the master left";
  EXPECT_LT(frames, 320);
  m.Step(30);
  EXPECT_EQ(Bodies(m.world(1)), 2);
  EXPECT_EQ(Bodies(m.world(2)), 2);
  EXPECT_FALSE(Plane(m, 1).Iinitialized);
  EXPECT_FALSE(Plane(m, 2).Iinitialized);

  // The old master's buffered calls left with it; the throw is still there for a late joiner (who goes
  // out with its team choice).
  JoinPausedAndLoad(m, 3);
  ASSERT_TRUE(m.StepUntil([&] { return bool(m.world(3).Instance<kz_GameManager>()->LocalPlayer); }, 150));
  m.Step(10);
  EXPECT_EQ(Bodies(m.world(1)), 3);
}

// The master is lost (killed) in the room before its map starts, while the others' maps start: the new
// master starts the players' flight its players wait for.
TEST(AirplaneFlight, AMasterLostBeforeItsMapStartedLeavesTheFlightToTheNewOne) {
  MatchRoom m(3);
  ASSERT_TRUE(m.MeetWithoutTheMaster(RoomFor("Island", GameMode::FFA, true), "Island"));
  for (int i = 1; i < 3; ++i) {
    Plane(m, i).Speed = 0.05f;
    m.world(i).Find("SafeZone")->SetActive(false);
  }
  m.Step(200);
  ASSERT_FALSE(Plane(m, 1).Iinitialized) << "no flight without the master";
  m.net.RemoveClient(0);
  ASSERT_TRUE(m.StepUntil([&] { return m.client(1).IsMasterClient(); }));

  ASSERT_TRUE(m.StepUntil([&] { return Plane(m, 1).Iinitialized && Plane(m, 2).Iinitialized; }, 10));
  ASSERT_TRUE(m.StepUntil([&] { return m.manager(1).LocalPlayer && m.manager(2).LocalPlayer; }, 700));
  m.Step(30);
  EXPECT_EQ(Bodies(m.world(1)), 2);
  EXPECT_EQ(Bodies(m.world(2)), 2);
  EXPECT_EQ(m.world(1).log().CountFragment("the new master, starts it"), 1u);
}

TEST(CrateFlight, AMasterWhoLeavesBeforeTheDropStillHasTheCrateDroppedOnce) {
  MatchRoom m(3);
  Fly(m, 3, 0.05f);
  m.Step(1);
  DeliveryCount seen1(m, 1), seen2(m, 2);
  {
    World::Scope scope(m.world(0));
    Plane(m, 0).DropCrateInitialized(1);  // the drop comes between 5 s and 15 s
  }
  m.Step(30);
  EXPECT_TRUE(Plane(m, 2).DropCrate);
  m.net.RemoveClient(0);
  ASSERT_TRUE(m.StepUntil([&] { return seen1.crates > 0 && seen2.crates > 0; }, 600));
  m.Step(400);
  EXPECT_EQ(seen1.crates, 1);
  EXPECT_EQ(seen2.crates, 1);
  EXPECT_FALSE(Plane(m, 1).DropCrate) << "the flight ended";
  EXPECT_FALSE(Plane(m, 1).gameObject().activeSelf());
}

TEST(CrateFlight, StagesOneToFourFlyWithTheirWindowsLaterStagesAndOthersDoNothing) {
  MatchRoom m(2);
  Fly(m, 2, 0.05f);
  struct Case {
    int32_t zone;
    bool flies;
    float from, to;
  };
  for (Case c :
       {Case{1, true, 0.25f, 0.75f}, Case{2, true, 0.375f, 0.625f}, Case{3, true, 0.45f, 0.55f},
        Case{4, true, 0.475f, 0.525f}, Case{5, false, 0, 0}, Case{6, false, 0, 0}, Case{7, false, 0, 0}}) {
    for (int i = 0; i < 2; ++i) {
      Plane(m, i).DropCrate = false;
      Plane(m, i).gameObject().SetActive(false);
    }
    for (int i = 0; i < 2; ++i) {
      World::Scope scope(m.world(i));
      Plane(m, i).DropCrateInitialized(c.zone);  // the zone calls it on every client
    }
    AirplaneFunction& master = Plane(m, 0);
    EXPECT_EQ(master.DropCrate, c.flies) << "stage " << c.zone;
    EXPECT_EQ(master.gameObject().activeSelf(), c.flies) << "stage " << c.zone;
    EXPECT_FALSE(Plane(m, 1).DropCrate) << "only the master decides";
    if (!c.flies) continue;
    EXPECT_GE(master.RandomTime, c.from) << "stage " << c.zone;
    EXPECT_LE(master.RandomTime, c.to) << "stage " << c.zone;
    EXPECT_EQ(master.DistanceCovered, 0.0f);
  }
}

TEST(CrateFlight, TheFourthStagesCrateFallsNearTheMiddleOfTheLine) {
  MatchRoom m(2);
  Fly(m, 2, 0.05f, false);  // no players' flight on the same line
  Vector3 dropped;
  bool seen = false;
  m.world(1).FindObjectOfType<kz_DropDispacher>()->onDelivery.AddListener(
      [&](const Vector3& at, int32_t, bool) { dropped = at, seen = true; });
  {
    World::Scope scope(m.world(0));
    Plane(m, 0).DropCrateInitialized(4);
  }
  ASSERT_TRUE(m.StepUntil([&] { return seen; }, 700));
  // One frame of flight (2 units at this speed) may pass the drop point.
  EXPECT_LE(std::hypot(dropped.x, dropped.z), 30.0f + 2.1f);
  EXPECT_LT(dropped.y, 100) << "on the ground below the airplane";
}

}  // namespace
}  // namespace vekt::test
