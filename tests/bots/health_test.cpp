// A bot's health and death: hits sent to every client, the death on every copy, the kill credit of the
// player who shot it, and a bot's kill of a bot counted by the master.
#include <string>
#include <utility>
#include <vector>

#include "bots/bot_room.h"
#include "game/bots/ai_manager.h"
#include "game/bots/ai_shooter_agent.h"
#include "game/bots/ai_shooter_health.h"
#include "game/combat/kill_feed.h"
#include "game/match/event_handler.h"
#include "game/match/game_finish.h"
#include "game/match/match_time_manager.h"
#include "game/match/player_rank.h"
#include "game/match/properties_keys.h"
#include "game/match/room_props.h"
#include "game/match/safe_distance_mapper.h"
#include "platform/physics.h"
#include "support/harness.h"

namespace vekt::test {
namespace {

// A crate system with one crate that holds a gun until a bot comes by.
class FakeCrates : public Component, public ICrateSystem {
 public:
  Vector3 crate{0, 0, 0};
  int32_t gun = 11;
  int takes = 0;
  int32_t TakeGunForBot(const Vector3& at, float reach) override {
    if (gun < 0 || math::Distance(at, crate) > reach) return -1;
    ++takes;
    return std::exchange(gun, -1);
  }
};

// Holds the room's messages back from the moment of the join until the map is loaded, as the lobby does.
struct HoldOnJoin : NetCallbacks {
  NetworkService* n = nullptr;
  void OnJoinedRoom() override { n->SetMessageQueueRunning(false); }
};

// Two people and two bots on the island; both people joined before the map loaded.
struct TwoBots : BotRoom {
  TwoBots() : BotRoom(2, 2, 4, RoomFor("Island", GameMode::FFA, false), "Island") {}
};

TEST(BotHealth, APlayersShotsKillABotOnEveryClientAndTheShooterIsCredited) {
  struct Case {
    const char* weapon;  // as the hit names it
    bool headShot;       // the killing hit's
    int32_t feedGun;     // what the kill feed shows
    const char* method;  // the local kill's
    int32_t score;
  };
  // A catalogue gun by its id; a scripted weapon ("cmd:") by the negated index of its feed icon.
  for (const Case& c : {Case{"AK", true, 1, "AK", 75}, Case{"cmd:Airstrike", false, -1, "Airstrike", 50}}) {
    SCOPED_TRACE(c.weapon);
    TwoBots r;
    ASSERT_EQ(r.roster().BotsStatistics.size(), 2u);
    const std::string name = r.roster().BotsStatistics[0].Name;
    World& shooter = r.m.world(1);
    const int32_t shooterView = 4242;  // the shooter's player object (it never left the airplane here)
    kz_GameManager::shared(shooter).LocalPlayerViewID = shooterView;
    shooter.FindObjectOfType<kz_KillFeed>()->CustomIcons = {"", "Airstrike"};
    std::vector<KillInfo> kills;
    kz_EventHandler::Of(shooter).onLocalKill.Subscribe(&kills,
                                                       [&](const KillInfo& k) { kills.push_back(k); });

    for (int hit = 0; hit < 2; ++hit) {
      World::Scope scope(shooter);
      r.Bot(1, name)->GetComponent<kz_AIShooterHealth>()->DoDamage(
          60, c.weapon, {0, 0, 0}, shooterView, false, Team::All, hit == 1 && c.headShot, 3);
      r.m.Step(3);
    }
    for (int i = 0; i < 2; ++i) {
      kz_AIShooterAgent* bot = r.Bot(i, name);
      ASSERT_NE(bot, nullptr) << "client " << i;
      EXPECT_TRUE(bot->death) << "client " << i;
      EXPECT_EQ(bot->gameObject().name(), name + " (die)") << "client " << i;
      EXPECT_FALSE(bot->Record->isAlive) << "client " << i;
      EXPECT_FALSE(bot->GetComponentInChildren<CapsuleCollider>(true)->enabled()) << "shots pass the body";
      ASSERT_EQ(r.m.world(i).FindObjectOfType<PlayerRank>()->Rank.size(), 1u) << "client " << i;
      bool fed = false;
      for (const KillFeed& e : r.m.world(i).FindObjectOfType<kz_KillFeed>()->entries())
        fed = fed ||
              (e.Killer == "client1" && e.Killed == name && e.HeadShot == c.headShot && e.GunID == c.feedGun);
      EXPECT_TRUE(fed) << "client " << i;
    }
    ASSERT_EQ(kills.size(), 1u);
    EXPECT_EQ(kills[0].Killer, "client1");
    EXPECT_EQ(kills[0].Killed, name);
    EXPECT_EQ(kills[0].KillMethod, c.method);
    EXPECT_EQ(kills[0].byHeadShot, c.headShot);
    NetPlayer credited = r.m.client(0).PlayerByActor(r.m.client(1).LocalPlayer().ActorNumber());
    EXPECT_EQ(PlayerInt(credited, PropertiesKeys::KillsKey), 1);
    EXPECT_EQ(PlayerInt(credited, PropertiesKeys::ScoreKey), c.score);
    EXPECT_EQ(r.roster().FindStats(name)->Deaths, 1);
    EXPECT_EQ(r.roster().SpawningBots.size(), 1u);
  }
}

TEST(BotHealth, ABotsKillOfABotIsTheMastersToCount) {
  TwoBots r;
  ASSERT_EQ(r.roster().BotsStatistics.size(), 2u);
  const std::string victim = r.roster().BotsStatistics[0].Name, killer = r.roster().BotsStatistics[1].Name;
  const int32_t killerView = r.Bot(0, killer)->ViewID();
  r.Bot(0, killer)->Target = &r.Bot(0, victim)->transform();
  {
    World::Scope scope(r.m.world(0));
    r.Bot(0, victim)->GetComponent<kz_AIShooterHealth>()->DoDamage(150, "AK", {0, 0, 0}, killerView, true,
                                                                   Team::None, false, 3);
  }
  r.m.Step(3);
  EXPECT_EQ(r.roster().FindStats(killer)->Kills, 1);
  EXPECT_EQ(r.roster().FindStats(killer)->Score, 50);
  EXPECT_EQ(r.roster().GetBotWithMoreKills().Name, killer);
  EXPECT_FALSE(r.Bot(0, killer)->Target) << "the killer let go of its dead target";
  EXPECT_TRUE(r.Bot(1, victim)->death) << "the death reaches the other client";
  bool fed = false;
  for (const KillFeed& e : r.m.world(1).FindObjectOfType<kz_KillFeed>()->entries())
    fed = fed || (e.Killer == killer && e.Killed == victim);
  EXPECT_TRUE(fed);
}

TEST(BotHealth, TheKillThatEndsTheRoundIsInTheShootersSummary) {
  // Two bots registered and the people down: the first death is the last but one, and the round ends
  // inside the bot's death, on the map's own clock and summary.
  BotRoom r(2, 2, 4, RoomFor("Island", GameMode::FFA, false), "Island", {}, true);
  ASSERT_EQ(r.roster().BotsStatistics.size(), 2u);
  r.PeopleDown();
  const std::string name = r.roster().BotsStatistics[0].Name;
  World& shooter = r.m.world(1);
  const int32_t shooterView = 4242;
  kz_GameManager::shared(shooter).LocalPlayerViewID = shooterView;
  {
    World::Scope scope(shooter);
    r.Bot(1, name)->GetComponent<kz_AIShooterHealth>()->DoDamage(150, "AK", {0, 0, 0}, shooterView, false,
                                                                 Team::All, true, 3);
  }
  r.m.Step(3);
  ASSERT_TRUE(shooter.FindObjectOfType<kz_MatchTimeManager>()->isFinish) << Dump(shooter.log());
  const kz_GameFinish& summary = *shooter.FindObjectOfType<kz_GameFinish>(true);
  EXPECT_EQ(summary.KillsText->text(), "KILLS: <b>1</b>");
  EXPECT_EQ(summary.HeadshotsText->text(), "HEADSHOT! <b>1</b> +25");
  EXPECT_EQ(summary.ScoreText->text(), "SCORE: <b>50</b>") << "75 for the head-shot kill, less the bonus";
  EXPECT_EQ(r.m.world(0).FindObjectOfType<kz_GameFinish>(true)->KillsText->text(), "KILLS: <b>0</b>");
}

TEST(BotHealth, TheZoneHitsABotOnceHoweverManyClientsCheckIt) {
  TwoBots r;
  ASSERT_EQ(r.roster().BotsStatistics.size(), 2u);
  const std::string name = r.roster().BotsStatistics[0].Name;
  // A zone one unit wide at the origin: every bot stands outside it on both clients.
  std::vector<SafeDistanceMapper*> checks;
  for (int i = 0; i < 2; ++i) {
    SafeDistanceMapper* check = r.m.world(i).FindObjectOfType<SafeDistanceMapper>();
    check->transform().setLocalScale({1, 1000, 1});
    check->Damage = 7;
    check->Second = 1;
    checks.push_back(check);
  }
  r.m.Step(31 + 3);  // one check on each client, and the hits delivered
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE("client " + std::to_string(i));
    EXPECT_EQ(checks[static_cast<size_t>(i)]->checksDone(), 1);
    EXPECT_FALSE(r.Bot(i, name)->GetComponent<kz_AIShooterHealth>()->InSafeArea);
    EXPECT_EQ(r.Bot(i, name)->GetComponent<kz_AIShooterHealth>()->Health, 100 - 7);
  }
}

TEST(BotHealth, TheTeamModesSpareABotTheShotsOfItsOwnTeam) {
  struct Case {
    const char* map;
    GameMode mode;
    bool spared;  // a hit from the bot's own team
  };
  for (const Case& c : {Case{"Island", GameMode::FFA, false}, Case{"Arena", GameMode::TDM, true},
                        Case{"Arena", GameMode::ELIM, true}}) {
    SCOPED_TRACE(EnumName(c.mode));
    BotRoom r(2, 2, 6, RoomFor(c.map, c.mode, false), c.map);
    ASSERT_GE(r.roster().AllBots.size(), 2u);
    kz_AIShooterAgent* victim = r.roster().AllBots.front().get();
    const std::string name = victim->AIName;
    const Team own = victim->AITeam;
    const Team other = own == Team::Team1 ? Team::Team2 : Team::Team1;
    kz_AIShooterAgent* mate = nullptr;
    for (const auto& bot : r.roster().AllBots)
      if (bot.get() != victim && bot->AITeam == own) mate = bot.get();
    ASSERT_NE(mate, nullptr) << "a second bot of the victim's team";
    // From client 1: a team-mate bot's shot, then one from the other side.
    auto hit = [&](Team team, int32_t view) {
      World::Scope scope(r.m.world(1));
      r.Bot(1, name)->GetComponent<kz_AIShooterHealth>()->DoDamage(30, "AK", {0, 0, 0}, view, true, team,
                                                                   false, 3);
      r.m.Step(3);
    };
    hit(own, mate->ViewID());
    for (int i = 0; i < 2; ++i)
      EXPECT_EQ(r.Bot(i, name)->GetComponent<kz_AIShooterHealth>()->Health, c.spared ? 100 : 70)
          << "client " << i << ", the team mate's shot";
    hit(other, 0);
    for (int i = 0; i < 2; ++i)
      EXPECT_EQ(r.Bot(i, name)->GetComponent<kz_AIShooterHealth>()->Health, c.spared ? 70 : 40)
          << "client " << i << ", the other side's shot";
  }
}

TEST(BotRoster, ABotReachingTheKillGoalEndsTheRoundOnEveryClient) {
  // Client 1 comes in after the map loaded and so holds the master's statistics; a kill goal of 2.
  BotRoom r(2, 1, 4, RoomFor("Island", GameMode::FFA, false, RoundStyle::OneMacht, 2), "Island");
  ASSERT_EQ(r.roster().BotsStatistics.size(), 3u);
  ASSERT_TRUE(r.m.JoinAndLoad(1, "Island"));
  ASSERT_TRUE(r.m.StepUntil([&] { return r.roster(1).hasMasterInfo; }));
  const std::string killer = r.roster().BotsStatistics[1].Name;
  for (int kill = 1; kill <= 2; ++kill) {
    {
      World::Scope scope(r.m.world(0));
      r.roster(0).SetBotKill(killer);
    }
    r.m.Step(3);
    for (int i = 0; i < 2; ++i) {
      SCOPED_TRACE("client " + std::to_string(i) + ", kill " + std::to_string(kill));
      EXPECT_EQ(r.roster(i).FindStats(killer)->Kills, kill);
      EXPECT_EQ(r.m.clock(i).finishes > 0, kill == 2);
    }
  }
}

TEST(BotHealth, ALateJoinerCountsABotThatDiedBeforeItCameAsDead) {
  BotRoom r(3, 2, 5, RoomFor("Island", GameMode::FFA, false), "Island");
  ASSERT_EQ(r.roster().BotsStatistics.size(), 3u);
  const std::string name = r.roster().BotsStatistics[0].Name;
  {
    World::Scope scope(r.m.world(0));
    r.Bot(0, name)->GetComponent<kz_AIShooterHealth>()->DoDamage(150, "AK", {0, 0, 0}, 0, false, Team::All,
                                                                 false, 3);
  }
  r.m.Step(3);
  ASSERT_TRUE(r.Bot(1, name)->death);
  // In before the master removes the body (the map keeps its dead bots for the respawn time), holding
  // the room's buffered calls back from the moment of the join until the map is loaded, as the lobby does.
  HoldOnJoin hold;
  hold.n = &r.m.client(2);
  hold.n->AddCallbackTarget(&hold);
  ASSERT_TRUE(r.m.JoinAndLoad(2, "Island"));
  hold.n->RemoveCallbackTarget(&hold);
  ASSERT_TRUE(r.m.StepUntil([&] { return r.agents(2).size() == 3u && r.Bot(2, name)->Record; }, 90));
  r.m.Step(2);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE("client " + std::to_string(i));
    kz_AIShooterAgent* bot = r.Bot(i, name);
    ASSERT_NE(bot, nullptr);
    EXPECT_TRUE(bot->death);
    ASSERT_NE(bot->Record, nullptr);
    EXPECT_FALSE(bot->Record->isAlive);
    int alive = 0;
    for (const VektPlayerPtr& p : r.m.world(i).FindObjectOfType<SafeDistanceMapper>()->OthersActorsInScene)
      alive += p && p->isAlive ? 1 : 0;
    EXPECT_EQ(alive, 2);
  }
}

TEST(BotHealth, AClientWhoseMapLoadsAfterBotDeathsCountsThemAndFinishesWithTheOthers) {
  // Client 2's messages are held back from its join until its map is loaded, as the lobby does; it
  // joins before the first two of four bots die (its map loading the while) or after them.
  for (const bool inBeforeTheDeaths : {true, false}) {
    SCOPED_TRACE(inBeforeTheDeaths ? "in the room before the deaths" : "in the room after the deaths");
    BotRoom r(3, 2, 6, RoomFor("Island", GameMode::FFA, false), "Island");
    ASSERT_EQ(r.roster().BotsStatistics.size(), 4u);
    std::vector<std::string> names;
    for (const BotsStats& s : r.roster().BotsStatistics) names.push_back(s.Name);
    HoldOnJoin hold;
    hold.n = &r.m.client(2);
    hold.n->AddCallbackTarget(&hold);
    auto join = [&] {
      ASSERT_TRUE(r.m.net.Join(2, "match"));
      hold.n->RemoveCallbackTarget(&hold);
    };
    auto kill = [&](const std::string& name) {
      World::Scope scope(r.m.world(0));
      r.Bot(0, name)->GetComponent<kz_AIShooterHealth>()->DoDamage(150, "AK", {0, 0, 0}, 0, false, Team::None,
                                                                   false, 3);
    };
    if (inBeforeTheDeaths) join();
    kill(names[0]);
    r.m.Step(3);
    kill(names[1]);
    r.m.Step(3);
    if (!inBeforeTheDeaths) join();
    ASSERT_FALSE(r.m.client(2).IsMessageQueueRunning());
    r.m.LoadMap(2, "Island");
    ASSERT_TRUE(r.m.StepUntil(
        [&] {
          for (const std::string& name : names)
            if (!r.Bot(2, name) || !r.Bot(2, name)->Record) return false;
          return true;
        },
        90));
    r.m.Step(2);
    ASSERT_EQ(r.m.clock(0).finishes, 0);
    r.PeopleDown();
    kill(names[2]);
    r.m.Step(3);
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE("client " + std::to_string(i));
      // The three people, down, beside the bots.
      EXPECT_EQ(PlayerRank::instance(r.m.world(i))->Rank.size(), 3u + 3u);
      EXPECT_EQ(r.m.world(i).FindObjectOfType<SafeDistanceMapper>()->OthersActorsInScene.size(), 4u + 3u);
      int alive = 0;
      for (const VektPlayerPtr& p : r.m.world(i).FindObjectOfType<SafeDistanceMapper>()->OthersActorsInScene)
        alive += p && p->isAlive ? 1 : 0;
      EXPECT_EQ(alive, 1);
      EXPECT_EQ(r.m.clock(i).finishes, 1) << "the last but one death ends the round here too";
    }
  }
}

TEST(BotHealth, TwoDeathsFoundAtOnceOnTwoClientsReachThePlacementListInOneOrder) {
  TwoBots r;
  const std::string first = r.roster().BotsStatistics[0].Name, second = r.roster().BotsStatistics[1].Name;
  for (auto [client, name] : {std::pair{0, first}, std::pair{1, second}}) {
    World::Scope scope(r.m.world(client));
    r.Bot(client, name)
        ->GetComponent<kz_AIShooterHealth>()
        ->DoDamage(150, "AK", {0, 0, 0}, 0, false, Team::None, false, 3);
  }
  r.m.Step(5);
  std::vector<std::string> order[2];
  for (int i = 0; i < 2; ++i)
    for (const VektPlayerPtr& p : PlayerRank::instance(r.m.world(i))->Rank) order[i].push_back(p->Name);
  EXPECT_EQ(order[0].size(), 2u);
  EXPECT_EQ(order[0], order[1]);
}

TEST(BotHealth, ANegativeDamageIsDroppedOnEveryClientWithItsSenderNamed) {
  TwoBots r;
  const std::string name = r.roster().BotsStatistics[0].Name;
  {
    World::Scope scope(r.m.world(1));
    r.Bot(1, name)->GetComponent<kz_AIShooterHealth>()->DoDamage(-400, "AK", {0, 0, 0}, 0, false, Team::None,
                                                                 false, 3);
  }
  r.m.Step(3);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(r.Bot(i, name)->GetComponent<kz_AIShooterHealth>()->Health, 100) << "client " << i;
    EXPECT_TRUE(r.m.world(i).log().Has("A \"RpcDoDamage\" of -400 for " + name +
                                       " from client1 was dropped: damage is never negative"))
        << Dump(r.m.world(i).log());
  }
}

}  // namespace
}  // namespace vekt::test

namespace vekt::test {
namespace {

TEST(BotLoot, ABotTakesTheGunOfACrateItPasses) {
  TwoBots r;
  World& w = r.m.world(0);
  // The map's own crate system makes way for the stand-in.
  for (ICrateSystem* real : w.FindObjectsOfType<ICrateSystem>(true))
    w.DestroyImmediate(&dynamic_cast<Component*>(real)->gameObject());
  FakeCrates& crates = w.CreateObject("Crates").AddComponent<FakeCrates>();
  kz_AIShooterAgent& bot = *r.roster().AllBots.front();
  crates.crate = bot.transform().position() + Vector3(50, 0, 0);  // out of reach
  r.m.Step(75);
  EXPECT_EQ(crates.takes, 0);
  EXPECT_NE(bot.GunID, 11);
  crates.crate = bot.transform().position();
  r.m.Step(75);  // the roster looks for a crate system every 2 s
  EXPECT_EQ(crates.takes, 1);
  EXPECT_EQ(bot.GunID, 11) << "the crate's sniper rifle replaces its gun";
}

}  // namespace
}  // namespace vekt::test
