// The battle royale's free-for-all rules (kill goal, winner, final banner) and its placement list.
#include <memory>
#include <string>
#include <vector>

#include "game/match/free_for_all.h"
#include "game/match/match_setup.h"
#include "game/match/player_rank.h"
#include "game/match/properties_keys.h"
#include "game/match/safe_distance_mapper.h"
#include "match/match_fixture.h"
#include "support/harness.h"

namespace vekt::test {
namespace {

// The bots' side of the rules: a best bot with some kills.
class FakeBots : public Component, public IBotScoreBoard {
 public:
  int32_t kills = 0;
  bool BotsActive() const override { return true; }
  size_t BotRecordCount() const override { return 1; }
  std::string BestBotName() const override { return "Sarah"; }
  int32_t BestBotKills() const override { return kills; }
};

// One client alone in an offline room with the free-for-all logic, the HUD and a stand-in clock.
struct Solo {
  std::unique_ptr<World> w = MakeWorld("solo");
  NetworkService* net = nullptr;
  FakeClock* clock = nullptr;

  explicit Solo(int goal = 10) {
    EXPECT_TRUE(SetUpGameClient(*w)) << Dump(w->log());
    World::Scope scope(*w);
    net = NetworkService::Of(*w);
    net->SetNickName("me");
    EXPECT_TRUE(net->SetOfflineMode(true));
    EXPECT_TRUE(StepUntil(
        *w, [&] { return net->IsConnected(); }, 10));
    RoomOptions options;
    options.customRoomProperties = RoomFor("Island", GameMode::FFA, false, RoundStyle::OneMacht, goal);
    net->CreateRoom("solo", options);
    EXPECT_TRUE(StepUntil(
        *w, [&] { return net->InRoom(); }, 10));
    clock = &w->CreateObject("Clock").AddComponent<FakeClock>();
    LoadScene(*w, R"({"objects": [
      {"name": "GameManager", "components": [{"type": "NetworkView", "viewId": 1}, {"type": "kz_GameManager"},
                                             {"type": "kz_RoomSettings"}]},
      {"name": "Zone", "components": [{"type": "SafeDistanceMapper"}]},
      {"template": "MatchHUD", "name": "HUD"},
      {"template": "FreeForAll", "name": "FreeForAll"}]})");
  }
  SafeDistanceMapper& registry() { return *w->FindObjectOfType<SafeDistanceMapper>(); }
  PlayerRank& rank() { return *w->FindObjectOfType<PlayerRank>(); }
  kz_FreeForAll& ffa() { return *w->FindObjectOfType<kz_FreeForAll>(); }
  // Fills the registry with `n` participants, the local player ("me") last.
  std::vector<VektPlayerPtr> Register(int n) {
    std::vector<VektPlayerPtr> out;
    for (int i = 0; i < n; ++i) {
      auto r = std::make_shared<VektPlayer>();
      r->Name = i + 1 == n ? "me" : "p" + std::to_string(i);
      registry().OthersActorsInScene.push_back(r);
      out.push_back(r);
    }
    return out;
  }
};

TEST(Placement, EachDeathCountsDownAndTheLastButOneFinishes) {
  struct Case {
    int registered;
    std::vector<std::string> panels;  // the local player's panel when it dies as the last one entered
  };
  for (const Case& c : {Case{10, {"1/11"}}, Case{2, {"1/3"}}}) {
    SCOPED_TRACE(c.registered);
    Solo s;
    World::Scope scope(*s.w);
    std::vector<VektPlayerPtr> all = s.Register(c.registered);
    EXPECT_FALSE(s.rank().Ranking->activeSelf());
    // Everybody but one dies; the local player is the last to die.
    std::vector<VektPlayerPtr> dying(all.begin() + 1, all.end());
    for (size_t d = 0; d < dying.size(); ++d) {
      EXPECT_EQ(s.clock->finishes, 0) << "finished before the last death";
      dying[d]->isAlive = false;
      s.rank().AddToList(dying[d]);
      EXPECT_EQ(s.rank().lastRank(), c.registered - 1 - static_cast<int>(d));
      EXPECT_TRUE(s.w->log().Has("Rank:" + std::to_string(s.rank().lastRank())));
    }
    EXPECT_EQ(s.clock->finishes, 1);
    EXPECT_TRUE(s.rank().Ranking->activeSelf());
    EXPECT_EQ(s.rank().PlayersName->text(), "me");
    EXPECT_EQ(s.rank().PlayersRank->text(), c.panels.front());
    EXPECT_EQ(s.rank().Rank.front(), all.back()) << "the latest death first";
  }
}

TEST(Placement, TheFirstDeathsPanelAndASecondEntryKeepsItsPlace) {
  Solo s;
  World::Scope scope(*s.w);
  std::vector<VektPlayerPtr> all = s.Register(10);
  s.rank().AddToList(all.back());  // the local player dies first
  EXPECT_EQ(s.rank().PlayersRank->text(), "9/11");
  s.rank().AddToList(all[0]);
  s.rank().AddToList(all[1]);
  // all[0] comes back with a new record after a respawn and dies again: its old index (1) counts.
  auto reborn = std::make_shared<VektPlayer>(*all[0]);
  s.rank().AddToList(reborn);
  EXPECT_EQ(s.rank().Rank.size(), 3u);
  EXPECT_EQ(s.rank().lastRank(), 10 + 1 - 3);
  EXPECT_EQ(s.clock->finishes, 0);
}

// While the players are aboard the airplane only the bots are registered: two bots killing each other
// then must not pass for the last but one death, or the round ends before anybody has landed. A player
// without a copy here whose properties count a death (its object went before this client came) is down.
TEST(Placement, PlayersAboardStandUntilTheyAreRegistered) {
  for (const bool downBefore : {false, true}) {
    SCOPED_TRACE(downBefore ? "the local player's death in its properties" : "the local player aboard");
    Solo s;
    World::Scope scope(*s.w);
    if (downBefore) {
      s.net->LocalPlayer().SetCustomProperties({{PropertiesKeys::DeathsKey, 1}});
      s.w->Step(1.0f / 30);
    }
    std::vector<VektPlayerPtr> bots;
    for (const char* name : {"Jani", "Albert", "Jake"}) {
      auto r = std::make_shared<VektPlayer>();
      r->Name = name;
      r->isRealPlayer = false;
      s.registry().OthersActorsInScene.push_back(r);
      bots.push_back(r);
    }
    for (int d = 0; d < 2; ++d) {
      bots[d]->isAlive = false;
      s.rank().AddToList(bots[d]);
    }
    if (downBefore) {
      EXPECT_EQ(s.rank().lastRank(), 1);
      EXPECT_EQ(s.clock->finishes, 1);
      continue;
    }
    EXPECT_EQ(s.rank().lastRank(), 2) << "the local player, still aboard, stands beside the last bot";
    EXPECT_EQ(s.clock->finishes, 0);

    // The local player lands and registers; the last bot's death leaves it alone.
    auto me = std::make_shared<VektPlayer>();
    me->Name = "me";
    s.registry().OthersActorsInScene.push_back(me);
    bots[2]->isAlive = false;
    s.rank().AddToList(bots[2]);
    EXPECT_EQ(s.rank().lastRank(), 1);
    EXPECT_EQ(s.clock->finishes, 1);
    EXPECT_FALSE(s.rank().Ranking->activeSelf()) << "a bot's death shows the local player no placement";
  }
}

// Once the local player has landed, a room player without a copy here (one that came into the match
// under way and never appeared) stands no more: it would hold the last one standing back for good.
TEST(Placement, APlayerWithoutACopyStandsOnlyWhileTheLocalPlayerIsAboard) {
  MatchRoom m(2);
  ASSERT_TRUE(m.Meet(RoomFor("Island", GameMode::FFA, false, RoundStyle::OneMacht, 10), "Island"));
  m.Step(3);
  World::Scope scope(m.world(0));
  auto record = [](const std::string& name, bool player) {
    auto r = std::make_shared<VektPlayer>();
    r->Name = name;
    r->isRealPlayer = player;
    return r;
  };
  SafeDistanceMapper& registry = *m.world(0).FindObjectOfType<SafeDistanceMapper>();
  PlayerRank& rank = *PlayerRank::instance(m.world(0));
  const std::vector<VektPlayerPtr> bots{record("Jani", false), record("Albert", false)};
  registry.OthersActorsInScene = {record(m.client(0).NickName(), true), bots[0], bots[1]};
  ASSERT_EQ(m.client(0).PlayerList().size(), 2u) << "client1 is in the room, without a copy here";
  for (const VektPlayerPtr& bot : bots) {
    bot->isAlive = false;
    rank.AddToList(bot);
  }
  EXPECT_EQ(rank.lastRank(), 1);
  EXPECT_EQ(m.clock(0).finishes, 1);
}

TEST(FreeForAll, KillGoalFinishesTheRoundOnEveryClient) {
  MatchRoom m(3);
  ASSERT_TRUE(m.Meet(RoomFor("Island", GameMode::FFA, false, RoundStyle::OneMacht, 10), "Island"));
  m.Step(3);
  m.client(1).LocalPlayer().SetCustomProperties({{PropertiesKeys::KillsKey, int32_t{9}}});
  m.Step(4);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(m.clock(i).finishes, 0) << "client " << i;
  EXPECT_EQ(TextOf(m.world(0), "FreeForAll/HUD/Best"),
            "PLAYER STAR:\n<size=9><color=black>client1</color></size>");
  m.client(1).LocalPlayer().SetCustomProperties({{PropertiesKeys::KillsKey, int32_t{10}}});
  m.Step(4);
  for (int i = 0; i < 3; ++i) {
    World::Scope scope(m.world(i));
    EXPECT_GE(m.clock(i).finishes, 1) << "client " << i;
    EXPECT_EQ(m.manager(i).isLocalPlayerWinner(), i == 1) << "client " << i;
  }
}

TEST(FreeForAll, OfflineOnlyABotsGoalFinishesAndTheBestBotWins) {
  Solo s;
  World::Scope scope(*s.w);
  FakeBots& bots = s.w->CreateObject("Bots").AddComponent<FakeBots>();
  ASSERT_TRUE(s.ffa().isSub);
  s.net->LocalPlayer().SetCustomProperties({{PropertiesKeys::KillsKey, int32_t{12}}});
  Step(*s.w, 3);
  EXPECT_EQ(s.clock->finishes, 0) << "offline a player's kills never end the round";
  EXPECT_TRUE(s.ffa().isLocalPlayerWinner());
  bots.kills = 10;
  s.ffa().OnLocalPoint(1, Team::All);
  EXPECT_EQ(s.clock->finishes, 1);
  EXPECT_FALSE(s.ffa().isLocalPlayerWinner()) << "the bot's name is compared";
}

// At the end of time several may be alive, and each client filed the participants in its own order
// (its own player when it spawned, the others when it saw them): every order must name the same one,
// the first alive by view id (bots, the room's objects, come before players), viewless ones last.
TEST(FreeForAll, FinalBannerNamesTheSameSurvivorWhateverTheRegistryOrder) {
  struct Participant {
    const char* name;
    int32_t view;  // 0: its object is gone
    bool alive;
  };
  const std::vector<Participant> match{
      {"Sarah", 5, false}, {"Zed", 7, true}, {"Abe", 9, true}, {"Cy", 0, true}};
  for (const std::vector<size_t>& order :
       std::vector<std::vector<size_t>>{{0, 1, 2, 3}, {3, 2, 1, 0}, {2, 0, 3, 1}, {3, 1, 0, 2}}) {
    Solo s;
    World::Scope scope(*s.w);
    std::vector<VektPlayerPtr> filed;
    for (size_t i : order) {
      auto r = std::make_shared<VektPlayer>();
      r->Name = match[i].name;
      r->isAlive = match[i].alive;
      if (match[i].view > 0) {
        World::Batch batch(*s.w);
        GameObject& body = s.w->CreateObject(match[i].name);
        NetworkView& view = body.AddComponent<NetworkView>();
        view.SetSceneViewId(match[i].view);
        r->ActorView = &view;
      }
      s.registry().OthersActorsInScene.push_back(r);
      filed.push_back(r);
    }
    s.ffa().OnFinishTime(true);
    EXPECT_EQ(TextOf(*s.w, "HUD/Final/Winner"), "ZED WON THIS ROUND!")
        << "registry order " << order[0] << order[1] << order[2] << order[3];
    EXPECT_EQ(TextOf(*s.w, "HUD/Final/Title"), "Return to Lobby in");
    // Only viewless ones alive: the first by name.
    for (auto& r : filed) r->isAlive = r->Name == std::string("Cy") || r->Name == std::string("Abe");
    for (auto& r : filed) r->ActorView = {};
    s.ffa().OnFinishTime(true);
    EXPECT_EQ(TextOf(*s.w, "HUD/Final/Winner"), "ABE WON THIS ROUND!");
    for (auto& r : filed) r->isAlive = false;
    s.ffa().OnFinishTime(true);
    EXPECT_EQ(TextOf(*s.w, "HUD/Final/Winner"), " WON THIS ROUND!");
  }
}

}  // namespace
}  // namespace vekt::test
