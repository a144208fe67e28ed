// Elimination rounds and their HUD, with several clients in the Arena: team wipes, points, the break,
// the rounds of "rG", the last round's winner, the late joiner and the dead player's kill camera.
#include <memory>
#include <string>
#include <vector>

#include "game/match/event_handler.h"
#include "game/match/hud.h"
#include "game/match/properties_keys.h"
#include "game/match/room_props.h"
#include "game/match/room_settings.h"
#include "game/modes/elimination/elimination.h"
#include "game/modes/elimination/elimination_ui.h"
#include "game/player/kill_camera.h"
#include "match/match_fixture.h"
#include "support/harness.h"

namespace vekt::test {
namespace {

bool SameColor(const Color& a, const Color& b) {
  return a.r == b.r && a.g == b.g && a.b == b.b;
}

// Clients in an elimination room on the Arena; `teams[i]` is client i's team, chosen on its room menu.
struct ElimRoom {
  MatchRoom m;
  std::vector<Team> teams;

  ElimRoom(std::vector<Team> t, int rounds, int inRoom = -1)
      : m(static_cast<int>(t.size())), teams(std::move(t)) {
    EXPECT_TRUE(
        m.Meet(RoomFor("Arena", GameMode::ELIM, false, RoundStyle::OneMacht, rounds), "Arena", inRoom));
    const int n = inRoom < 0 ? static_cast<int>(teams.size()) : inRoom;
    for (int i = 0; i < n; ++i) Join(i);
    EXPECT_TRUE(m.StepUntil([&] {
      for (int i = 0; i < n; ++i)
        for (const NetPlayer& p : m.client(i).PlayerList())
          if (PlayerTeam(p) == Team::None) return false;
      return true;
    }));
    // The round began on the master once both teams had a player; start it again with everyone in.
    {
      World::Scope scope(m.world(0));
      elim(0).StartRound();
    }
    m.Step(3);
    for (int i = 0; i < n; ++i) {
      EXPECT_TRUE(elim(i).InitializatedRound) << i;
      EXPECT_EQ(elim(i).LivingMembers(Team::Team1) + elim(i).LivingMembers(Team::Team2), n) << i;
    }
  }
  void Join(int i) {
    World::Scope scope(m.world(i));
    m.world(i).Instance<kz_RoomSettings>()->JoinTeam(teams[static_cast<size_t>(i)]);
  }
  int size() const { return static_cast<int>(m.net.size()); }
  kz_Elimination& elim(int i) { return *m.world(i).FindObjectOfType<kz_Elimination>(true); }
  kz_EliminationUI& hud(int i) { return *m.world(i).FindObjectOfType<kz_EliminationUI>(true); }
  int32_t Room(int i, const char* key) {
    return m.client(i).CurrentRoom()->CustomProperties().Get<int32_t>(key, -1);
  }
  std::string Actor(int j) { return std::to_string(m.client(j).LocalPlayer().ActorNumber()); }
  // Client i's local player dies: the death event of its own copy.
  void Die(int i) {
    World::Scope scope(m.world(i));
    m.manager(i).LocalActor->isAlive = false;
    kz_EventHandler::Of(m.world(i)).PlayerLocalDeathEvent();
  }
  // Every client of `clients` dies, then the messages settle.
  void Wipe(std::vector<int> clients) {
    for (int i : clients) Die(i);
    m.Step(5);
  }
  bool IconDead(int viewer, int owner) {
    GameObject* icon = hud(viewer).Icon(Actor(owner));
    return icon && SameColor(kz_EliminationUI::ColorOf(*icon), kz_EliminationUI::DeadColor());
  }
  void WaitForBreak() {
    EXPECT_TRUE(m.StepUntil(
        [&] {
          for (int i = 0; i < size(); ++i)
            if (elim(i).breakRunning()) return false;
          return true;
        },
        400));
    m.Step(3);
  }
};

const std::vector<Team> kTwoByThree{Team::Team1, Team::Team1, Team::Team1,
                                    Team::Team2, Team::Team2, Team::Team2};

TEST(Elimination, AWipedTeamEndsTheRoundEverywhereAndTheLastRoundsWinnerTakesTheMatch) {
  ElimRoom r(kTwoByThree, 1);  // "rG" 1: three rounds
  for (int i = 0; i < r.size(); ++i) {
    EXPECT_EQ(r.elim(i).NumberOfRounds, 2);
    EXPECT_EQ(r.hud(i).cacheHolders.size(), 6u) << "one icon per player";
    EXPECT_NE(r.m.manager(i).LocalPlayer.get(), nullptr) << "spawned for the round";
  }

  // Round 1: Team1 falls. Two deaths leave the round running; the third ends it on every client.
  r.Wipe({0, 1});
  for (int i = 0; i < r.size(); ++i) {
    EXPECT_FALSE(r.elim(i).breakRunning()) << i;
    EXPECT_TRUE(r.IconDead(i, 0) && r.IconDead(i, 1)) << i;
    EXPECT_FALSE(r.IconDead(i, 2)) << i;
  }
  const int32_t before = r.m.manager(4).LocalPlayer->GetComponent<NetworkView>()->viewId();
  r.Wipe({2});
  for (int i = 0; i < r.size(); ++i) {
    EXPECT_TRUE(r.elim(i).breakRunning()) << i;
    EXPECT_EQ(r.Room(i, PropertiesKeys::Team2Score), 1) << i;
    EXPECT_EQ(r.Room(i, PropertiesKeys::Team1Score), 0) << i;
    EXPECT_EQ(TextOf(r.m.world(i), "Elimination/HUD/Score/Team2Score"), "1") << i;
    EXPECT_EQ(r.m.manager(i).GameMatchState, MatchState::Waiting) << i;
  }
  EXPECT_EQ(r.Room(0, PropertiesKeys::RoomGoal), 1);
  EXPECT_FALSE(r.m.client(0).CurrentRoom()->IsOpen()) << "closed to newcomers before the last rounds";
  // The break counts down from 5 and everyone spawns again, with every icon back to its picture.
  EXPECT_EQ(TextOf(r.m.world(3), "Elimination/HUD/RoundState"), "NEXT ROUND IN: 5");
  r.WaitForBreak();
  for (int i = 0; i < r.size(); ++i) {
    EXPECT_FALSE(r.m.world(i).Find("Elimination/HUD/RoundState")) << "hidden after the break";
    EXPECT_EQ(r.elim(i).LivingMembers(Team::Team1), 3);
    EXPECT_FALSE(r.IconDead(i, 0));
    EXPECT_NE(r.m.manager(i).LocalPlayer.get(), nullptr);
  }
  EXPECT_NE(r.m.manager(4).LocalPlayer->GetComponent<NetworkView>()->viewId(), before)
      << "a survivor spawns again too";

  // Round 2: Team1 falls again (2 : 0 for Team2); round 3 goes to Team1 and with it the match.
  r.Wipe({0, 1, 2});
  r.WaitForBreak();
  EXPECT_EQ(r.Room(0, PropertiesKeys::Team2Score), 2);
  EXPECT_FALSE(r.elim(0).finalized);
  r.Wipe({3, 4, 5});
  for (int i = 0; i < r.size(); ++i) {
    EXPECT_TRUE(r.elim(i).finalized) << i;
    EXPECT_FALSE(r.elim(i).breakRunning()) << i;
    EXPECT_EQ(TextOf(r.m.world(i), "HUD/Final/Winner"), "DELTA WON THIS ROUND!") << "the last round's winner";
    EXPECT_EQ(r.m.manager(i).isLocalPlayerWinner(), r.teams[static_cast<size_t>(i)] == Team::Team1) << i;
  }
  EXPECT_EQ(r.Room(0, PropertiesKeys::Team2Score), 2) << "the last round adds no point";
}

TEST(Elimination, ATimeOutScoresNothingAndALateDeathEndsNoSecondRound) {
  ElimRoom r({Team::Team1, Team::Team2, Team::Team2}, 3);
  for (int i = 0; i < r.size(); ++i) {
    World::Scope scope(r.m.world(i));
    EXPECT_TRUE(r.elim(i).TakeTimeUp()) << "the clock waits for the next round";
  }
  r.m.Step(3);
  for (int i = 0; i < r.size(); ++i) {
    EXPECT_EQ(r.elim(i).NumberOfRounds, 3);
    EXPECT_EQ(r.Room(i, PropertiesKeys::Team1Score) + r.Room(i, PropertiesKeys::Team2Score), 0);
  }
  // Deaths in the break change nothing: the round is over already.
  r.Wipe({0});
  for (int i = 0; i < r.size(); ++i) EXPECT_EQ(r.elim(i).NumberOfRounds, 3) << i;
  EXPECT_EQ(r.Room(0, PropertiesKeys::Team2Score), 0);
  r.WaitForBreak();
  // The next round: with Team2's two deaths in one frame the master ends it once.
  r.Wipe({1, 2});
  for (int i = 0; i < r.size(); ++i) EXPECT_EQ(r.elim(i).NumberOfRounds, 2) << i;
  EXPECT_EQ(r.Room(0, PropertiesKeys::Team1Score), 1);
}

TEST(Elimination, APlayerWhoJoinsDuringARoundWaitsAndSeesTheDead) {
  ElimRoom r({Team::Team1, Team::Team1, Team::Team2, Team::Team2}, 3, 3);
  r.Wipe({1});
  ASSERT_TRUE(r.m.JoinAndLoad(3, "Arena"));
  r.m.Step(10);
  kz_EliminationUI& hud = r.hud(3);
  ASSERT_EQ(hud.cacheHolders.size(), 3u) << "the icons of the players who have a team";
  EXPECT_TRUE(r.IconDead(3, 1));
  EXPECT_FALSE(r.IconDead(3, 0));
  EXPECT_FALSE(r.IconDead(3, 2));

  r.Join(3);
  r.m.Step(3);
  EXPECT_TRUE(r.m.world(3).Find("Elimination/HUD/Waiting")) << "the waiting panel";
  EXPECT_TRUE(r.m.world(3).Find("Elimination/SpectatorCamera"));
  EXPECT_EQ(r.m.manager(3).LocalPlayer.get(), nullptr) << "no body until the next round";
  EXPECT_EQ(r.elim(0).LivingMembers(Team::Team2), 1) << "not alive in this round";

  r.Wipe({2});
  r.WaitForBreak();
  EXPECT_NE(r.m.manager(3).LocalPlayer.get(), nullptr) << "spawned with everyone else";
  EXPECT_FALSE(r.m.world(3).Find("Elimination/HUD/Waiting"));
  EXPECT_FALSE(r.m.world(3).Find("Elimination/SpectatorCamera"));
  EXPECT_EQ(r.elim(0).LivingMembers(Team::Team2), 2);
  EXPECT_EQ(r.hud(3).cacheHolders.size(), 4u);
}

TEST(Elimination, ADeadPlayerWatchesALivingTeamMateAndTheCameraGoesAtTheNextRound) {
  ElimRoom r({Team::Team1, Team::Team1, Team::Team2}, 3);
  World& w = r.m.world(0);
  World::Scope scope(w);
  kz_GameManager& manager = r.m.manager(0);
  // The mate's copy as the match manager's participant record of client 0.
  auto mate = std::make_shared<VektPlayer>();
  GameObject* copy = FindCopyOwnedBy<FakeGuns>(w, r.m.client(1).LocalPlayer().ActorNumber());
  ASSERT_NE(copy, nullptr);
  mate->Actor = &copy->transform();
  mate->ActorView = copy->GetComponent<NetworkView>();
  manager.OthersActorsInScene.push_back(mate);

  r.Die(0);
  GameObject* camera = w.Instantiate("KillCamera", {0, 5, 0}, math::Identity());
  ASSERT_NE(camera, nullptr);
  r.elim(0).OnLocalDeath(camera);
  EXPECT_EQ(camera->GetComponent<kz_KillCam>()->target.get(), &copy->transform());

  r.Die(1);
  r.m.Step(3);
  GameObject* second = w.Instantiate("KillCamera", {0, 5, 0}, math::Identity());
  camera->GetComponent<kz_KillCam>()->target.reset();
  r.elim(0).OnLocalDeath(second);
  EXPECT_EQ(second->GetComponent<kz_KillCam>()->target.get(), nullptr);
  EXPECT_TRUE(w.log().Has("Any friend available to spectate"));

  r.WaitForBreak();
  EXPECT_FALSE(r.elim(0).LocalKillCamera) << "the kill camera goes when the next round starts";
}

TEST(Elimination, InAnotherModeTheRoundsSwitchThemselvesOff) {
  MatchRoom m(1);
  ASSERT_TRUE(m.Meet(RoomFor("Arena", GameMode::TDM, true), "Arena"));
  kz_Elimination* elim = m.world(0).FindObjectOfType<kz_Elimination>(true);
  ASSERT_NE(elim, nullptr);
  EXPECT_FALSE(elim->enabled());
  EXPECT_FALSE(m.world(0).Find("Elimination/Content")) << "the mode's content stays hidden";
  EXPECT_FALSE(m.world(0).Find("Elimination/HUD/Score"));
}

}  // namespace
}  // namespace vekt::test
