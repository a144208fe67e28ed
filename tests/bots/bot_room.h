// The bots' tests' room: clients of one relay that meet in a room with bots ("rWb") before any of
// them loads the map, so that the master's roster counts them all.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "game/bots/ai_manager.h"
#include "game/bots/ai_shooter_agent.h"
#include "game/match/player_rank.h"
#include "game/match/properties_keys.h"
#include "game/match/safe_distance_mapper.h"
#include "match/match_fixture.h"
#include "support/harness.h"

namespace vekt::test {

inline NetTable WithBots(NetTable props) {
  props.Set(PropertiesKeys::WithBotsKey, true);
  return props;
}

// `inRoom` clients meet in a room of `maxPlayers` before any loads the map (the master first).
struct BotRoom {
  MatchRoom m;
  // With `asScene`, the map is loaded under that name instead (a copy of `scene`'s file).
  // With `realClock`, the map keeps its own match clock instead of the stand-in.
  BotRoom(int clients, int inRoom, int maxPlayers, const NetTable& props, std::string scene,
          const std::string& asScene = {}, bool realClock = false)
      : m(clients) {
    m.realClock = realClock;
    if (!asScene.empty() && asScene != scene) {
      std::ifstream file(m.world(0).contentDir() / "scenes" / (scene + ".json"));
      std::stringstream text;
      text << file.rdbuf();
      for (int i = 0; i < clients; ++i)
        m.world(i).RegisterScene(asScene, [json = text.str()](World& w) { LoadScene(w, json); });
      scene = asScene;
    }
    EXPECT_TRUE(m.net.ConnectAll());
    RoomOptions options;
    options.customRoomProperties = WithBots(props);
    options.maxPlayers = maxPlayers;
    EXPECT_TRUE(m.client(0).CreateRoom("match", options));
    EXPECT_TRUE(m.StepUntil([&] { return m.client(0).InRoom(); }));
    for (int i = 1; i < inRoom; ++i) EXPECT_TRUE(m.net.Join(i, "match"));
    EXPECT_TRUE(m.StepUntil([&] { return static_cast<int>(m.client(0).PlayerList().size()) == inRoom; }));
    for (int i = 0; i < inRoom; ++i) m.LoadMap(i, scene);
    m.Step(3);
  }
  kz_AIMananger& roster(int i = 0) { return *m.world(i).FindObjectOfType<kz_AIMananger>(); }
  // The room's people out of the running on every client, as if each had died before: they stand no
  // more, and the bots' deaths alone can leave one participant standing. (Without it the people, who
  // stay aboard the airplane here, stand for good.)
  void PeopleDown() {
    for (int i = 0; i < static_cast<int>(m.net.size()); ++i) {
      World::Scope scope(m.world(i));
      auto* registry = m.world(i).FindObjectOfType<SafeDistanceMapper>();
      PlayerRank* rank = PlayerRank::instance(m.world(i));
      if (!registry || !rank) continue;
      for (const NetPlayer& player : m.client(i).PlayerList()) {
        auto record = std::make_shared<VektPlayer>();
        record->Name = player.NickName();
        record->isAlive = false;
        registry->OthersActorsInScene.push_back(record);
        rank->AddEarlierDeath(record);
      }
    }
  }
  std::vector<kz_AIShooterAgent*> agents(int i) { return m.world(i).FindObjectsOfType<kz_AIShooterAgent>(); }
  // Client i's copy of the bot named `name`.
  kz_AIShooterAgent* Bot(int i, const std::string& name) {
    for (kz_AIShooterAgent* a : agents(i))
      if (a->AIName == name) return a;
    return nullptr;
  }
};

}  // namespace vekt::test
