// Team death match with two clients in the Arena: kills score for the killer's team (a bot's through
// the roster), the goal ends the round on every client, the clock's end names the team ahead.
#include <string>

#include "game/bots/ai_manager.h"
#include "game/match/event_handler.h"
#include "game/match/game_data.h"
#include "game/match/properties_keys.h"
#include "game/match/room_settings.h"
#include "game/modes/tdm/team_death_match.h"
#include "game/player/kill_camera.h"
#include "game/ui/team_look.h"
#include "match/match_fixture.h"
#include "support/harness.h"

namespace vekt::test {
namespace {

// Client 0 in Team1, client 1 in Team2.
struct TdmRoom {
  MatchRoom m{2};
  // The checks here are EXPECTs because gtest's ASSERT macros return from the function and so
  // cannot be used in a constructor; a failed join is recorded but the test goes on.
  explicit TdmRoom(int goal) {
    EXPECT_TRUE(m.Meet(RoomFor("Arena", GameMode::TDM, false, RoundStyle::OneMacht, goal), "Arena"));
    for (int i = 0; i < 2; ++i) {
      World::Scope scope(m.world(i));
      m.world(i).Instance<kz_RoomSettings>()->JoinTeam(i == 0 ? Team::Team1 : Team::Team2);
    }
    m.Step(5);
  }
  kz_TeamDeathMatch& tdm(int i) { return *m.world(i).FindObjectOfType<kz_TeamDeathMatch>(true); }
  std::string Scores(int i) {
    return TextOf(m.world(i), "TeamDeathMatch/HUD/Team1/Score") + ":" +
           TextOf(m.world(i), "TeamDeathMatch/HUD/Team2/Score");
  }
  // Writes both scores in one property update through client 0, overwriting whatever the kills had
  // made, so a test can start one point short of a goal. The three steps carry the change to
  // client 1.
  void SetScores(int32_t team1, int32_t team2) {
    m.client(0).CurrentRoom()->SetCustomProperties(
        {{PropertiesKeys::Team1Score, team1}, {PropertiesKeys::Team2Score, team2}});
    m.Step(3);
  }
};

TEST(TeamDeathMatch, KillsScoreForTheKillersTeamAndTheGoalEndsTheRoundEverywhere) {
  TdmRoom r(4);
  for (int i = 0; i < 2; ++i) {
    World::Scope scope(r.m.world(i));
    EXPECT_EQ(r.Scores(i), "0:0");
    auto* panel = r.m.world(i).FindObjectOfType<kz_TeamDeathMatchUI>();
    ASSERT_NE(panel, nullptr) << "the score panel is shown";
    EXPECT_EQ(panel->Team1UI->color, TeamLook::Of(r.m.world(i)).GetTeamColor(1));
    EXPECT_EQ(panel->Team2UI->color, TeamLook::Of(r.m.world(i)).GetTeamColor(2));
  }
  {
    // A player's kill, a point for a team, a point for nobody.
    World::Scope scope(r.m.world(0));
    // Client 0 plays for Team1, so this kill makes the score 1:0. The point for Team::None after
    // it must leave both teams as they are.
    r.m.manager(0).OnLocalPlayerKill();
    r.m.manager(0).SetPoint(1, GameMode::TDM, Team::None);
  }
  r.m.Step(3);
  {
    // A bot of Team2 scores through its roster, on the client that credits the kill.
    World::Scope scope(r.m.world(1));
    kz_AIMananger& roster = *r.m.world(1).FindObjectOfType<kz_AIMananger>();
    // SetBotKill is given only a name, so the record with the bot's team has to be in this roster
    // before the call.
    BotsStats bot;
    bot.Name = "Sarah";
    bot.Team = Team::Team2;
    roster.BotsStatistics.push_back(bot);
    roster.SetBotKill("Sarah");
  }
  r.m.Step(3);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(r.Scores(i), "1:1") << i;

  // With a goal of 4, 3:1 must leave both clocks running; the one kill that follows makes it 4:1
  // and ends the round.
  r.SetScores(3, 1);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(r.m.clock(i).finishes, 0) << "one short of the goal";
  {
    World::Scope scope(r.m.world(0));
    r.m.manager(0).OnLocalPlayerKill();
  }
  r.m.Step(3);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(r.Scores(i), "4:1");
    EXPECT_GE(r.m.clock(i).finishes, 1) << "the goal ends the round on client " << i;
  }
}

TEST(TeamDeathMatch, AtTheEndOfTimeTheTeamAheadWinsAndATieNamesNoOne) {
  struct Case {
    int32_t team1, team2;
    std::string banner;
    bool team1Wins, team2Wins;
  };
  for (const Case& c :
       {Case{5, 2, "DELTA WON THIS ROUND!", true, false}, Case{2, 5, "RECON WON THIS ROUND!", false, true},
        Case{3, 3, "NO ONE WON THIS ROUND!", false, false}}) {
    SCOPED_TRACE(c.banner);
    // A fresh room for each case, so neither the scores nor the finished state of one case reaches
    // the next.
    TdmRoom r(0);  // no goal: only the clock ends this match
    r.SetScores(c.team1, c.team2);
    for (int i = 0; i < 2; ++i) {
      World::Scope scope(r.m.world(i));
      EXPECT_EQ(r.m.clock(i).finishes, 0);
      // The end of time is called by hand on each client, so the test need not step through a
      // whole match.
      r.m.manager(i).OnGameTimeFinish(true);
      EXPECT_EQ(TextOf(r.m.world(i), "HUD/Final/Winner"), c.banner);
      EXPECT_EQ(r.m.manager(i).isLocalPlayerWinner(), i == 0 ? c.team1Wins : c.team2Wins);
    }
  }
}

TEST(TeamDeathMatch, ADeadPlayerComesBackAfterTheRespawnTime) {
  TdmRoom r(10);
  World& w = r.m.world(0);
  World::Scope scope(w);
  ASSERT_TRUE(r.m.manager(0).LocalPlayer);
  // The view id tells one body from the next: it stays the same while the old body is there and
  // differs once a new one has been spawned.
  const int32_t first = r.m.manager(0).LocalPlayer->GetComponent<NetworkView>()->viewId();
  r.m.manager(0).LocalActor->isAlive = false;
  kz_EventHandler::Of(w).PlayerLocalDeathEvent();
  w.Instantiate("KillCamera", {0, 5, 0}, math::Identity());
  // Thirty steps make a second. With a respawn time of 5, for example, this runs 140 steps, ten
  // short of the 150 needed, and the 15 steps after the check end five past it.
  r.m.Step(static_cast<int>(kz_GameData::Of(w).PlayerRespawnTime * 30) - 10);
  EXPECT_EQ(r.m.manager(0).LocalPlayer->GetComponent<NetworkView>()->viewId(), first);
  r.m.Step(15);
  EXPECT_NE(r.m.manager(0).LocalPlayer->GetComponent<NetworkView>()->viewId(), first);
  EXPECT_FALSE(w.FindObjectOfType<kz_KillCam>()) << "the kill camera goes with the respawn";
}

}  // namespace
}  // namespace vekt::test
