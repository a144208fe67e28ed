// The bots' roster (counts, names, teams, seats, statistics, respawns) and bot health, on clients of
// one relay in the real maps.
#include <set>
#include <string>
#include <vector>

#include "bots/bot_room.h"
#include "game/bots/ai_manager.h"
#include "game/bots/ai_shooter_agent.h"
#include "game/bots/ai_shooter_health.h"
#include "game/match/game_data.h"
#include "game/match/properties_keys.h"
#include "support/harness.h"

namespace vekt::test {
namespace {

TEST(BotRoster, FillsAOneTeamRoomWithNamedBots) {
  BotRoom r(3, 3, 10, RoomFor("Island", GameMode::FFA, false), "Island");
  kz_AIMananger& master = r.roster(0);
  EXPECT_TRUE(master.BotsActive());
  EXPECT_EQ(master.NumberOfBots, 7);
  ASSERT_EQ(master.BotsStatistics.size(), 7u);
  std::set<std::string> names;
  for (const BotsStats& s : master.BotsStatistics) {
    names.insert(s.Name);
    EXPECT_EQ(s.Team, Team::None);
  }
  EXPECT_EQ(names.size(), 7u);
  for (int i = 0; i < 3; ++i) {
    std::set<std::string> seen;
    for (kz_AIShooterAgent* a : r.agents(i)) seen.insert(a->gameObject().name());
    EXPECT_EQ(seen, names) << "client " << i;
    // Only the master spawns; every client that has the bots keeps their records, in the room before
    // they came or not.
    std::set<std::string> recorded;
    for (const BotsStats& s : r.roster(i).BotsStatistics) recorded.insert(s.Name);
    EXPECT_EQ(recorded, names) << "client " << i;
    EXPECT_EQ(r.roster(i).BotsStatistics.size(), 7u) << "client " << i;
  }
}

// The master is lost (killed) in the room before its map starts; the others' maps start without bots
// until the new master spawns them.
TEST(BotRoster, ANewMasterSpawnsTheBotsALostMasterNeverSpawned) {
  MatchRoom m(3);
  ASSERT_TRUE(m.MeetWithoutTheMaster(WithBots(RoomFor("Island", GameMode::FFA, false)), "Island", 6));
  m.Step(30);
  ASSERT_TRUE(m.world(1).FindObjectsOfType<kz_AIShooterAgent>().empty()) << "no bots without the master";
  m.net.RemoveClient(0);
  ASSERT_TRUE(m.StepUntil([&] { return m.client(1).IsMasterClient(); }));
  m.Step(10);

  for (int i = 1; i < 3; ++i) {
    std::set<std::string> seen;
    for (kz_AIShooterAgent* a : m.world(i).FindObjectsOfType<kz_AIShooterAgent>()) seen.insert(a->AIName);
    // The places free when the new master's map started: 6 less the two players in the room then.
    EXPECT_EQ(seen.size(), 4u) << "client " << i;
    EXPECT_EQ(m.world(i).FindObjectOfType<kz_AIMananger>()->BotsStatistics.size(), 4u) << "client " << i;
  }
  // A switch with bots in the scene rebuilds the roster instead of spawning more.
  m.client(1).LeaveRoom();
  ASSERT_TRUE(m.StepUntil([&] { return m.client(2).IsMasterClient(); }));
  m.Step(10);
  EXPECT_EQ(m.world(2).FindObjectsOfType<kz_AIShooterAgent>().size(), 4u);
}

TEST(BotRoster, TwoTeamsGetHalfTheBotsAndSeatsAndAHumanTakesASeat) {
  BotRoom r(2, 1, 6, RoomFor("Arena", GameMode::TDM, false), "Arena");
  kz_AIMananger& master = r.roster(0);
  EXPECT_EQ(master.NumberOfBots, 5);
  ASSERT_EQ(master.BotsStatistics.size(), 4u) << "the odd bot is not spawned";
  int team1 = 0, team2 = 0;
  for (const BotsStats& s : master.BotsStatistics) (s.Team == Team::Team1 ? team1 : team2) += 1;
  EXPECT_EQ(team1, 2);
  EXPECT_EQ(team2, 2);
  ASSERT_EQ(master.Team1PlayersSlots.size(), 2u);
  ASSERT_EQ(master.Team2PlayersSlots.size(), 2u);
  const std::string seated = master.Team1PlayersSlots[0].Bot;
  EXPECT_FALSE(seated.empty());

  // A late joiner gets the statistics, then chooses Team1: the bot in the first free seat goes.
  ASSERT_TRUE(r.m.JoinAndLoad(1, "Arena"));
  ASSERT_TRUE(r.m.StepUntil([&] { return r.roster(1).hasMasterInfo; }));
  EXPECT_EQ(r.roster(1).BotsStatistics.size(), 4u);
  EXPECT_TRUE(r.m.world(1).log().Has("Received bot info count: 4"));
  // Only the master's list counts: a copy from anybody else is dropped.
  r.roster(1).GetComponent<NetworkView>()->RPC("SyncAllBotsStats", Rpc::Others(),
                                               std::string("Evil,99,0,0,0,1|"));
  r.m.Step(3);
  EXPECT_EQ(master.BotsStatistics.size(), 4u);
  EXPECT_EQ(master.FindStats("Evil"), nullptr);
  EXPECT_TRUE(r.m.world(0).log().Has("SyncAllBotsStats not from the master client: dropped"));
  r.m.client(1).LocalPlayer().SetCustomProperties({{PropertiesKeys::TeamKey, "Team1"}});
  r.m.Step(4);
  EXPECT_EQ(master.Team1PlayersSlots[0].Player, "client1");
  EXPECT_TRUE(master.Team1PlayersSlots[0].Bot.empty());
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(r.roster(i).BotsStatistics.size(), 3u) << "client " << i;
    EXPECT_EQ(r.roster(i).FindStats(seated), nullptr) << "client " << i;
  }
}

TEST(BotRoster, DeadBotsReturnWithTheirCountersUnlessTheMapKeepsThemDead) {
  struct Case {
    const char* scene;  // the name the arena is loaded under
    bool respawnBots;   // the scene's setting
    bool returns;
  };
  for (const Case& c : {Case{"Arena", true, true}, Case{"Arena", false, false},
                        Case{kz_AIMananger::kNoRespawnScene, true, false}}) {
    SCOPED_TRACE(std::string(c.scene) + (c.respawnBots ? " respawning" : " keeping them dead"));
    BotRoom r(2, 2, 4, RoomFor("Arena", GameMode::TDM, false), "Arena", c.scene);
    kz_AIMananger& master = r.roster(0);
    master.RespawnBots = c.respawnBots;
    ASSERT_EQ(master.BotsStatistics.size(), 2u);
    kz_AIShooterAgent* victim = master.AllBots.front().get();
    const std::string name = victim->AIName;
    const Team team = victim->AITeam;
    {
      World::Scope scope(r.m.world(0));
      DamageData zone;
      victim->GetComponent<kz_AIShooterHealth>()->DoRepetingDamage(500,
                                                                   zone);  // the zone's hit (the master's)
    }
    r.m.Step(3);
    EXPECT_EQ(master.FindStats(name)->Deaths, 1);
    EXPECT_EQ(master.SpawningBots.size(), 1u);
    r.m.Step(static_cast<int>(kz_GameData::Of(r.m.world(0)).PlayerRespawnTime * 30) + 5);
    int alive = 0;
    for (kz_AIShooterAgent* a : r.agents(1))
      if (a->AIName == name && !a->death) {
        ++alive;
        EXPECT_EQ(a->AITeam, team);
      }
    EXPECT_EQ(alive, c.returns ? 1 : 0);
    EXPECT_TRUE(master.SpawningBots.empty());
    if (c.returns) {
      EXPECT_EQ(master.FindStats(name)->Deaths, 1) << "the record survives the respawn";
      EXPECT_EQ(master.FindStats(name)->ViewID, master.AllBots.back()->ViewID());
      ASSERT_NE(r.roster(1).FindStats(name), nullptr);
      EXPECT_EQ(r.roster(1).FindStats(name)->Deaths, 1) << "the master's count reached the other client";
      EXPECT_EQ(r.roster(1).BotsStatistics.size(), 2u);
    }
  }
}

TEST(BotStatistics, CompileAndParseRoundTripAndTheBestBot) {
  std::vector<BotsStats> two{{"Sarah", 3, 1, 150, Team::Team1, 1001}, {"Lee", 5, 2, 250, Team::Team2, 1002}};
  std::string text = GetCompiledBotsData(two);
  EXPECT_EQ(text, "Sarah,3,1,150,1,1001|Lee,5,2,250,2,1002|");
  std::vector<BotsStats> back = ParseBotsData(text);
  ASSERT_EQ(back.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(back[i].Name, two[i].Name);
    EXPECT_EQ(back[i].Kills, two[i].Kills);
    EXPECT_EQ(back[i].Deaths, two[i].Deaths);
    EXPECT_EQ(back[i].Score, two[i].Score);
    EXPECT_EQ(back[i].Team, two[i].Team);
    EXPECT_EQ(back[i].ViewID, two[i].ViewID);
  }
  EXPECT_EQ(GetCompiledBotsData({}), "");
  size_t skipped = 0;
  EXPECT_EQ(ParseBotsData("Short,1,2|Bad,x,0,0,0,1|Far,0,0,0,9,1||Ok,1,1,1,0,7|", &skipped).size(), 1u);
  EXPECT_EQ(skipped, 3u);

  auto w = MakeWorld();
  World::Scope scope(*w);
  kz_AIMananger& roster = w->CreateObject("Bots").AddComponent<kz_AIMananger>();
  EXPECT_EQ(roster.GetBotWithMoreKills().Name, "None");
  EXPECT_EQ(roster.GetBotWithMoreKills().Kills, 0);
  roster.BotsStatistics = {{"A", 4}, {"B", 6}, {"C", 6}};
  EXPECT_EQ(roster.GetBotWithMoreKills().Name, "B") << "a later record needs strictly more kills";
}

}  // namespace
}  // namespace vekt::test
