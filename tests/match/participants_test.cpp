// Participant records, their look-ups, and the bound mode.
#include <gtest/gtest.h>

#include "game/match/event_handler.h"
#include "match/match_fixture.h"

namespace vekt::test {
namespace {

VektPlayerPtr Record(const std::string& name, Team team, bool real = true, Transform* actor = nullptr) {
  auto p = std::make_shared<VektPlayer>();
  p->Name = name;
  p->Team = team;
  p->isRealPlayer = real;
  p->Actor = actor;
  return p;
}

TEST(Participants, RecordsFollowTheRemoteActorEvents) {
  MatchRoom m(2);
  ASSERT_TRUE(m.Meet(RoomFor("Arena", GameMode::TDM, false), "Arena"));
  World& w = m.world(0);
  World::Scope scope(w);
  kz_GameManager& gm = m.manager(0);
  auto& hub = kz_EventHandler::Of(w);

  // client1's body appears here: a networked copy with client1 as owner.
  World::Scope other(m.world(1));
  ASSERT_TRUE(m.manager(1).SpawnPlayer(Team::Team2));
  ASSERT_TRUE(m.StepUntil([&] { return w.FindWithTag("Player") != nullptr; }));
  World::Scope back(w);
  GameObject* body = w.FindWithTag("Player");
  body->setName("client1");

  hub.RemoteActorChangeEvent("ghost", nullptr, true);
  EXPECT_TRUE(w.log().Has("Actor data for ghost has not been build yet."));
  EXPECT_TRUE(gm.OthersActorsInScene.empty());

  VektPlayerPtr remote = Record("client1", Team::Team2, true, &body->transform());
  hub.RemoteActorChangeEvent("client1", remote, true);
  ASSERT_EQ(gm.OthersActorsInScene.size(), 1u);
  EXPECT_TRUE(remote->ActorView) << "the view is taken from the object";
  VektPlayerPtr bot = Record("Bruno", Team::Team1, false);
  hub.RemoteActorChangeEvent("Bruno", bot, true);

  // Look-ups by owner, view, object name and nick name; the local player is found last.
  EXPECT_EQ(gm.FindActor(m.client(0).PlayerList()[1]), &body->transform());
  EXPECT_EQ(gm.FindActor(remote->ActorView->viewId()), &body->transform());
  EXPECT_EQ(gm.FindActor(std::string("client1")), remote);
  EXPECT_EQ(gm.FindActor(std::string("nobody")), nullptr);
  EXPECT_EQ(gm.GetVektPlayer("client1"), remote);
  EXPECT_EQ(gm.GetVektPlayer("client0"), gm.LocalActor) << "the local name answers the local record";
  EXPECT_EQ(gm.GetVektPlayer("nobody"), nullptr);
  ASSERT_TRUE(gm.SpawnPlayer(Team::Team1));
  EXPECT_EQ(gm.FindActor(gm.LocalPlayer->GetComponent<NetworkView>()->viewId()),
            &gm.LocalPlayer->transform());
  EXPECT_EQ(gm.FindActor(m.client(0).LocalPlayer()), &gm.LocalPlayer->transform());

  // Not in the local team: real players, and bots when asked.
  EXPECT_EQ(gm.GetNonTeamMatePlayers(false), std::vector<VektPlayerPtr>{remote});
  gm.LocalPlayerTeam = Team::Team2;
  EXPECT_EQ(gm.GetNonTeamMatePlayers(true), std::vector<VektPlayerPtr>{bot});
  EXPECT_TRUE(gm.GetNonTeamMatePlayers(false).empty());

  // Disappearing marks dead only once the object is gone; appearing again revives or replaces.
  hub.RemoteActorChangeEvent("client1", nullptr, false);
  EXPECT_TRUE(remote->isAlive);
  hub.RemoteActorChangeEvent("Bruno", nullptr, false);
  EXPECT_FALSE(bot->isAlive);
  hub.RemoteActorChangeEvent("Bruno", nullptr, true);
  EXPECT_TRUE(bot->isAlive);
  VektPlayerPtr reborn = Record("Bruno", Team::Team2, false);
  hub.RemoteActorChangeEvent("Bruno", reborn, true);
  EXPECT_EQ(gm.OthersActorsInScene.size(), 2u);
  EXPECT_EQ(gm.OthersActorsInScene[1], reborn);
}

// Without teams nobody is a team mate: a shared team value (everyone `All`, bots `None`) hides no one.
TEST(Participants, InAModeWithoutTeamsEveryOtherParticipantIsAnEnemy) {
  MatchRoom m(1);
  ASSERT_TRUE(m.Meet(RoomFor("Arena", GameMode::FFA, false), "Arena"));
  World::Scope scope(m.world(0));
  kz_GameManager& gm = m.manager(0);
  VektPlayerPtr ann = Record("Ann", Team::All), ben = Record("Ben", Team::None),
                bot = Record("Bruno", Team::All, false);
  gm.OthersActorsInScene = {ann, bot, ben};
  for (Team mine : {Team::All, Team::None}) {
    gm.LocalPlayerTeam = mine;
    EXPECT_EQ(gm.GetNonTeamMatePlayers(false), (std::vector<VektPlayerPtr>{ann, ben})) << EnumName(mine);
    EXPECT_EQ(gm.GetNonTeamMatePlayers(true), (std::vector<VektPlayerPtr>{ann, bot, ben})) << EnumName(mine);
  }
}

TEST(Participants, OneModeBindsAndHearsTheMatch) {
  MatchRoom m(2);
  // A map without a mode logic of its own (the battle-royale map binds the free-for-all rules).
  ASSERT_TRUE(m.Meet(RoomFor("Arena", GameMode::FFA, false), "Arena", 1));
  World& w = m.world(0);
  World::Scope scope(w);
  kz_GameManager& gm = m.manager(0);
  m.Step(2);
  EXPECT_TRUE(w.log().Has("No Game Mode has been assigned yet!"));
  EXPECT_FALSE(gm.isLocalPlayerWinner());

  FakeMode& other = w.CreateObject("Elim").AddComponent<FakeMode>(GameMode::ELIM);  // binds on wake
  EXPECT_FALSE(other.bound) << "not the room's mode";
  EXPECT_FALSE(w.log().HasFragment("A GameMode has been assigned before"));
  FakeMode& ffa = w.CreateObject("FFA").AddComponent<FakeMode>();
  EXPECT_TRUE(ffa.bound);
  EXPECT_TRUE(w.log().Has("Game Mode: Free For All"));
  FakeMode& second = w.CreateObject("FFA2").AddComponent<FakeMode>();
  EXPECT_FALSE(second.bound);
  EXPECT_TRUE(
      w.log().Has("A GameMode has been assigned before, only 1 game mode can be assigned per match."));
  EXPECT_EQ(gm.GameModeLogic(), &ffa);
  EXPECT_TRUE(gm.isLocalPlayerWinner());

  gm.SetPoint(2, GameMode::TDM, Team::Team1);  // another mode's point: dropped
  gm.SetPoint(3, GameMode::FFA, Team::Team2);
  gm.SetPointFromLocalPlayer(1, GameMode::FFA);
  gm.OnLocalPlayerKill();
  kz_EventHandler::Of(w).PlayerLocalDeathEvent();
  ASSERT_TRUE(m.net.Join(1, "match"));
  m.Step(3);
  gm.OnGameTimeFinish(true);
  EXPECT_TRUE(gm.GameFinish);
  EXPECT_EQ(ffa.calls, (std::vector<std::string>{"point 3 Team2", "point 1 None", "kill", "death",
                                                 "enter client1", "finish over"}));
  EXPECT_TRUE(second.calls.empty());

  // A disabled manager unhooks the mode.
  gm.setEnabled(false);
  kz_EventHandler::Of(w).PlayerLocalDeathEvent();
  m.client(1).LeaveRoom();
  m.Step(4);
  ASSERT_FALSE(ffa.calls.empty());
  EXPECT_EQ(ffa.calls.back(), "finish over");
}

}  // namespace
}  // namespace vekt::test
