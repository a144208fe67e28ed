// Bringing the local player in: team choice, spawn points, the airplane jump, the character template.
#include <gtest/gtest.h>

#include "game/account/player_info.h"
#include "game/match/event_handler.h"
#include "game/match/hud.h"
#include "game/match/room_settings.h"
#include "game/match/spawn_point.h"
#include "match/match_fixture.h"
#include "platform/input.h"

namespace vekt::test {
namespace {

// The character templates set this tag, so the count covers the local body and the networked
// copies of other players alike.
int Players(World& w) {
  return static_cast<int>(w.FindGameObjectsWithTag("Player").size());
}

TEST(Spawning, AtATeamSpawnPointAndSeenByTheOthers) {
  MatchRoom m(2);
  ASSERT_TRUE(m.Meet(RoomFor("Arena", GameMode::TDM, false), "Arena"));
  kz_GameManager& gm = m.manager(0);
  // The scene's points file themselves in these lists as the map loads: one list for each team and
  // one for points without a team.
  ASSERT_EQ(gm.DeltaSpawnPoint.size(), 3u);
  ASSERT_EQ(gm.ReconSpawnPoint.size(), 3u);
  ASSERT_EQ(gm.AllSpawnPoints.size(), 2u);

  World::Scope scope(m.world(0));
  ASSERT_TRUE(gm.SpawnPlayer(Team::Team2));
  ASSERT_TRUE(gm.LocalPlayer);
  Vector3 at = gm.LocalPlayer->transform().position();
  // A body is placed 0.55 above its point, so the Recon points of this map lie at height 0.
  EXPECT_NEAR(at.y, 0.55f, 1e-4f);
  EXPECT_NEAR(at.x, 50.0f, 2.0f + 1e-3f) << "a Recon point with 2 m of scatter";
  EXPECT_EQ(gm.LocalPlayerTeam, Team::Team2);
  EXPECT_EQ(gm.LocalActor->Team, Team::Team2);
  EXPECT_EQ(gm.LocalActor->Actor.get(), &gm.LocalPlayer->transform());
  EXPECT_TRUE(gm.LocalActor->ActorView);
  EXPECT_EQ(m.client(0).LocalPlayer().CustomProperties().Get<std::string>("Team"), "Team2");
  EXPECT_EQ(gm.LocalPlayer->GetComponent<FakeGuns>()->taken.size(), 0u) << "no starting gun at a spawn point";
  EXPECT_EQ(m.world(0).input().cursorLock, CursorLockMode::Locked);
  EXPECT_FALSE(CurrentInstance<kz_RoomCamera>()->isActive());
  EXPECT_TRUE(CurrentInstance<kz_UCrosshair>()->isShown());
  ASSERT_TRUE(m.StepUntil([&] { return Players(m.world(1)) == 1; }));

  // Spawning again replaces the body everywhere.
  ASSERT_TRUE(gm.SpawnPlayer(Team::Team1));
  // Both the removal of the old body and the arrival of the new one must reach client 1. A count
  // of one rules out a leftover as well as a missing body.
  m.Step(6);
  EXPECT_EQ(Players(m.world(0)), 1);
  EXPECT_EQ(Players(m.world(1)), 1);
}

TEST(Spawning, RefusedWhileSpectatingAndAfterTheMatch) {
  MatchRoom m(2);
  ASSERT_TRUE(m.Meet(RoomFor("Arena", GameMode::TDM, false), "Arena"));
  kz_GameManager& gm = m.manager(0);
  World::Scope scope(m.world(0));

  CurrentInstance<kz_RoomMenu>()->SpectatorMode = true;
  EXPECT_FALSE(gm.SpawnPlayer(Team::Team1));
  // The refusal is not silent: it leaves this flag set on the room menu.
  EXPECT_TRUE(CurrentInstance<kz_RoomMenu>()->WaitForSpectator);
  // Spectating is switched off again so that the next refusal can only come from the finished
  // match.
  CurrentInstance<kz_RoomMenu>()->SpectatorMode = false;

  gm.OnGameTimeFinish(true);
  EXPECT_FALSE(gm.SpawnPlayer(Team::Team1));
  EXPECT_FALSE(CurrentInstance<kz_RoomCamera>()->isActive());

  // A body made by mistake would need some frames to show up on client 1, so the zero counts are
  // taken after these steps.
  m.Step(6);
  EXPECT_FALSE(gm.LocalPlayer);
  EXPECT_EQ(Players(m.world(0)), 0);
  EXPECT_EQ(Players(m.world(1)), 0);
  // Team1 was asked for twice, and neither refused spawn may leave it in the player's properties.
  EXPECT_EQ(m.client(0).LocalPlayer().CustomProperties().Get<std::string>("Team"), "None");
}

TEST(Spawning, BattleRoyaleJumpMakesExactlyOnePlayer) {
  MatchRoom m(2);
  ASSERT_TRUE(m.Meet(RoomFor("Island", GameMode::FFA, true), "Island"));
  World& w = m.world(0);
  World::Scope scope(w);
  kz_GameManager& gm = m.manager(0);
  FakeAirplane& plane = w.CreateObject("Airplane").AddComponent<FakeAirplane>();
  gm.Airplane.Set(&plane);
  int spawnEvents = 0;
  kz_EventHandler::Of(w).onLocalPlayerSpawn.Subscribe(&spawnEvents, [&] { ++spawnEvents; });

  // The automatic team choice comes after 3 s: team All, announced, spawn menu up, no body yet.
  m.Step(80);
  // Together with the wait below, this pins the choice between frames 80 and 110: neither at once
  // nor much too late.
  EXPECT_TRUE(FeedLines(w).empty());
  ASSERT_TRUE(m.StepUntil([&] { return !FeedLines(w).empty(); }, 30));
  EXPECT_EQ(FeedLines(w), std::vector<std::string>{"client0 Joined in the match [All]"});
  EXPECT_EQ(m.client(0).LocalPlayer().CustomProperties().Get<std::string>("Team"), "All");
  EXPECT_EQ(plane.initializes, 1);
  EXPECT_TRUE(gm.SpawnMenu->activeSelf());
  // Choosing a team only opens the spawn menu here; the body and the spawn event come with the
  // jump.
  EXPECT_FALSE(gm.LocalPlayer);
  EXPECT_EQ(spawnEvents, 0);

  // The player jumps from the spawn menu; the airplane's later throw changes nothing.
  ASSERT_TRUE(gm.JumpButton->Click());
  // No step lies between the click and this check, so the body is made within the click itself.
  ASSERT_TRUE(gm.LocalPlayer);
  EXPECT_TRUE(plane.PlayerSpawned());
  plane.ThrowPlayers();
  m.Step(6);
  EXPECT_EQ(Players(w), 1);
  EXPECT_EQ(Players(m.world(1)), 1);
  EXPECT_FALSE(gm.SpawnMenu->activeSelf());
  Vector3 at = gm.LocalPlayer->transform().position();
  EXPECT_NEAR(at.y, plane.at.y, 1e-3f);
  // Exactly one gun is handed out on a jump, whereas a spawn at a team point gives none.
  EXPECT_EQ(gm.LocalPlayer->GetComponent<FakeGuns>()->taken, std::vector<int32_t>{22});
  EXPECT_EQ(gm.LocalActor->Team, Team::All);
  ASSERT_TRUE(gm.LocalActor->AimPosition);
  // FakeAim answers the body's own transform if the child is not found, so the name proves that
  // the real aim point was recorded.
  EXPECT_EQ(gm.LocalActor->AimPosition->gameObject().name(), "AimPosition");
  EXPECT_EQ(spawnEvents, 1);
  EXPECT_EQ(CurrentInstance<kz_MatchInformationDisplay>()->timesShown(), 1);
  EXPECT_EQ(CurrentInstance<kz_MatchInformationDisplay>()->MapText->text(), "Island");
  EXPECT_EQ(CurrentInstance<kz_MatchInformationDisplay>()->ModeText->text(), "Free For All");
  EXPECT_TRUE(CurrentInstance<kz_UCrosshair>()->isShown());
  EXPECT_TRUE(w.log().Has("Worked in this :1"));
  EXPECT_FALSE(w.log().Has("MiniMap addon is enabled but not integrated in this scene"))
      << "the island has one";
}

TEST(Spawning, CharacterTemplateByEquippedCharacter) {
  MatchRoom m(1);
  ASSERT_TRUE(m.Meet(RoomFor("Arena", GameMode::TDM, false), "Arena"));
  World& w = m.world(0);
  World::Scope scope(w);
  kz_GameManager& gm = m.manager(0);

  // Without a profile: by team.
  EXPECT_EQ(gm.CharacterTemplate(Team::Team2, true), "Player2");
  EXPECT_EQ(gm.CharacterTemplate(Team::Team1, false), "Player1");
  EXPECT_EQ(gm.CharacterTemplate(Team::All, false), "Player1");
  // This line is logged only when a profile picks the character, so its absence shows that the
  // team decided above.
  EXPECT_FALSE(w.log().Has("Worked in this"));

  // Creating the component is enough: nothing hands it to the manager, which has to find it in the
  // world.
  PlayerInfo& profile = w.CreateObject("Profile").AddComponent<PlayerInfo>();
  struct Case {
    int id;
    Team team;
    const char* want;
  };
  // IDs 0 to 2 pick a character whatever the team. IDs outside that range, 5 and -1, give Player1,
  // even for Team2, which would get Player2 without a profile.
  const Case cases[] = {{0, Team::Team2, "Alex"},
                        {1, Team::Team1, "Legion"},
                        {2, Team::Team2, "Jazz"},
                        {5, Team::Team2, "Player1"},
                        {-1, Team::Team1, "Player1"}};
  for (const Case& c : cases) {
    profile.PlayerEquipedCharacterID = c.id;
    EXPECT_EQ(gm.CharacterTemplate(c.team, true), c.want) << c.id;
  }
  EXPECT_TRUE(w.log().Has("Worked in this"));
}

TEST(Spawning, AutomaticTeamChoiceTakesTheSmallerTeam) {
  MatchRoom m(7);
  // Only client 0 loads the map. The other six merely join, since all that counts here is the team
  // in their properties.
  ASSERT_TRUE(m.Meet(RoomFor("Arena", GameMode::TDM, false), "Arena", 1));
  for (int i = 1; i < 7; ++i) ASSERT_TRUE(m.net.Join(i, "match"));
  // Clients 1, 3 and 5 go to Team1 and clients 2, 4 and 6 to Team2; client 0 has not chosen yet.
  const Team teams[] = {Team::Team1, Team::Team2, Team::Team1, Team::Team2, Team::Team1, Team::Team2};
  for (int i = 1; i < 7; ++i)
    m.client(i).LocalPlayer().SetCustomProperties({{"Team", EnumName(teams[i - 1])}});
  ASSERT_TRUE(m.StepUntil([&] { return m.client(0).PlayerList().size() == 7u; }));
  m.Step(4);
  World::Scope scope(m.world(0));
  kz_RoomSettings* settings = CurrentInstance<kz_RoomSettings>();
  EXPECT_EQ(settings->AutomaticTeam(), Team::Team1) << "3 against 3";
  // Client 6 leaves Team2 without joining Team1, which turns 3 against 3 into 3 against 2.
  m.client(6).LocalPlayer().SetCustomProperties({{"Team", "None"}});
  m.Step(4);
  EXPECT_EQ(settings->AutomaticTeam(), Team::Team2) << "3 against 2";

  // A chosen team is announced with the team's name.
  size_t before = FeedLines(m.world(0)).size();
  settings->SelectTeamAutomatically();
  ASSERT_TRUE(m.StepUntil([&] { return FeedLines(m.world(0)).size() > before; }, 30));
  EXPECT_EQ(FeedLines(m.world(0)).back(), "client0 Join in Recon [Team2]");
  EXPECT_EQ(m.manager(0).LocalPlayerTeam, Team::Team2);
  EXPECT_TRUE(m.manager(0).LocalPlayer);
}

TEST(Spawning, RoundModesHoldANewTeamMemberUntilTheNextRound) {
  MatchRoom m(1);
  ASSERT_TRUE(m.Meet(RoomFor("Arena", GameMode::ELIM, false), "Arena"));
  World::Scope scope(m.world(0));
  kz_GameManager& gm = m.manager(0);
  // The hold concerns a round already under way, so the match must be playing before the team is
  // chosen.
  gm.SetGameState(MatchState::Playing);
  m.Step(2);
  ASSERT_EQ(gm.GameMatchState, MatchState::Playing);
  std::vector<Team> waited;
  CurrentInstance<kz_RoomMenu>()->onWaitRoundFinish.AddListener([&](Team t) { waited.push_back(t); });
  ASSERT_TRUE(CurrentInstance<kz_RoomMenu>()->Team1Button->Click())
      << "the room offers team buttons without auto choice";
  // The menu is told exactly once, with the chosen team. The team is taken at once, and only the
  // body has to wait.
  EXPECT_EQ(waited, std::vector<Team>{Team::Team1});
  EXPECT_FALSE(gm.LocalPlayer);
  EXPECT_EQ(gm.LocalPlayerTeam, Team::Team1);
}

TEST(Spawning, ButtonsThatOutliveTheirComponentDoNothing) {
  struct Case {
    const char* map;
    GameMode mode;
    // Takes the component away and answers the button that called into it.
    std::function<Button*(World&, kz_GameManager&)> remove;
  };
  const Case cases[] = {
      {"Island", GameMode::FFA,
       [](World& w, kz_GameManager& gm) {
         gm.SpawnMenu->SetActive(true);  // as while riding the airplane
         // The pointer is fetched before the manager goes, because the field holding it goes with
         // the manager.
         Button* jump = gm.JumpButton.get();
         w.Destroy(&gm);
         return jump;
       }},
      {"Arena", GameMode::TDM,
       [](World& w, kz_GameManager&) {
         // The button belongs to the room menu, which stays; only the component its click calls
         // into is taken away.
         w.Destroy(CurrentInstance<kz_RoomSettings>());
         return CurrentInstance<kz_RoomMenu>()->Team1Button.get();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.map);
    MatchRoom m(1);
    ASSERT_TRUE(m.Meet(RoomFor(c.map, c.mode, false), c.map));
    World& w = m.world(0);
    World::Scope scope(w);
    Button* button = c.remove(w, m.manager(0));
    ASSERT_NE(button, nullptr);
    // The destruction has to take effect before the click, or the component would still be there
    // to answer it.
    m.Step(2);
    // The button itself is alive and accepts the click; what must be missing is the spawn behind
    // it.
    EXPECT_TRUE(button->Click());
    m.Step(2);
    EXPECT_EQ(Players(w), 0);
  }
}

TEST(SpawnPoints, ScatterHeightCursorsAndEmptyLists) {
  MatchRoom m(1);
  ASSERT_TRUE(m.Meet(RoomFor("Arena", GameMode::TDM, false), "Arena"));
  World& w = m.world(0);
  World::Scope scope(w);
  kz_GameManager& gm = m.manager(0);

  // No scatter: exactly 0.55 above the point, with its rotation.
  GameObject& exact = w.CreateObject("Exact");
  exact.transform().SetPositionAndRotation({3, 7, -2}, math::Euler({0, 90, 0}));
  kz_SpawnPoint& point = exact.AddComponent<kz_SpawnPoint>();
  // Without scatter the position can be predicted: a point at (3, 7, -2) has to give (3, 7.55,
  // -2).
  point.SpawnSpace = 0;
  point.m_Team = Team::None;  // no team: the untyped list
  ASSERT_EQ(gm.AllSpawnPoints.size(), 3u);
  // A list of one leaves nothing to chance in the choice of the point.
  std::vector<Ref<Transform>> one{&exact.transform()};
  Vector3 p;
  Quaternion q;
  ASSERT_TRUE(gm.GetSpawn(one, p, q));
  EXPECT_FLOAT_EQ(p.x, 3);
  EXPECT_FLOAT_EQ(p.y, 7.55f);
  EXPECT_FLOAT_EQ(p.z, -2);
  EXPECT_NEAR(math::Angle(q, exact.transform().rotation()), 0, 1e-3f);

  // Enabled again: filed once.
  exact.SetActive(false);
  exact.SetActive(true);
  // Two points came with the map and one was added above; switching that one off and on must not
  // make it four.
  EXPECT_EQ(gm.AllSpawnPoints.size(), 3u);

  // Sequential choice walks the team's list and wraps.
  std::vector<Transform*> walk;
  // The cursor moves before it is used: from 0 it gives index 1, then 2, wraps to 0 and gives 1
  // again.
  for (int i = 0; i < 4; ++i) walk.push_back(gm.GetAnTeamSpawnPoint(Team::Team1, true));
  EXPECT_EQ(walk[0], gm.DeltaSpawnPoint[1].get());
  EXPECT_EQ(walk[1], gm.DeltaSpawnPoint[2].get());
  EXPECT_EQ(walk[2], gm.DeltaSpawnPoint[0].get());
  EXPECT_EQ(walk[3], gm.DeltaSpawnPoint[1].get());
  EXPECT_EQ(gm.currentDeltaSpawnPoint, 1);
  // Each team has its own cursor, so walking through Team1's points leaves Team2's where it was.
  EXPECT_EQ(gm.currentReconSpawnPoint, 0);

  // A destroyed point is never chosen; an empty list supplies nothing and says so.
  w.DestroyImmediate(&exact);
  // The list still has one entry, but the transform it refers to is destroyed, so it must count as
  // having no point at all.
  std::vector<Ref<Transform>> gone = one;
  EXPECT_FALSE(gm.GetSpawn(gone, p, q));
  EXPECT_TRUE(w.log().HasFragment("No spawn point to spawn at"));
  EXPECT_EQ(gm.GetAnTeamSpawnPoint(Team::All, false) != nullptr, true);
  // The destroyed point has also left the manager's own list, which is back to the two points of
  // the map.
  EXPECT_EQ(gm.AllSpawnPoints.size(), 2u);
}

}  // namespace
}  // namespace vekt::test
