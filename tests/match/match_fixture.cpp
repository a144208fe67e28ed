/*
 * Builds rooms of game clients over one in-process relay. The constructor registers the characters
 * and sets up the worlds; gathering then connects every client, lets client 0 create the room, and
 * has the others join and load the map one after another. It succeeds only once each client in the
 * room lists the same number of players. Look-ups that depend on the current world run inside a
 * World::Scope, so tests can switch between clients freely.
 */
#include "match/match_fixture.h"

#include "game/combat/kill_feed.h"
#include "game/match/match_setup.h"
#include "game/match/properties_keys.h"

namespace vekt::test {

NetTable RoomFor(const std::string& map, GameMode mode, bool autoTeams, RoundStyle style, int goal) {
  return NetTable{
      {PropertiesKeys::GameModeKey, EnumName(mode)}, {PropertiesKeys::SceneNameKey, map},
      {PropertiesKeys::CustomSceneName, map},        {PropertiesKeys::TeamSelectionKey, autoTeams},
      {PropertiesKeys::RoomRoundKey, style},         {PropertiesKeys::RoomGoal, int32_t{goal}},
      {PropertiesKeys::TimeRoomKey, int32_t{600}}};
}

MatchRoom::MatchRoom(int clients) {
  for (const char* name : {"Player1", "Player2", "Alex", "Legion", "Jazz"}) {
    std::string character = name;
    net.RegisterTemplate(character, [character](GameObject& root) {
      root.setTag("Player");
      root.AddComponent<NetworkView>();
      root.AddComponent<FakeGuns>();
      root.AddComponent<FakeAim>();
      // FakeAim looks this child up by name and falls back to the root's transform, so the name
      // must stay the same in both places.
      root.world().CreateObject("AimPosition", &root.transform()).transform().setLocalPosition({0, 1.35f, 0});
    });
  }
  for (int i = 0; i < clients; ++i) {
    int index = net.AddClient();
    EXPECT_TRUE(SetUpGameClient(net.world(index))) << Dump(net.world(index).log());
  }
}

kz_GameManager& MatchRoom::manager(int i) {
  World::Scope scope(world(i));
  kz_GameManager* m = world(i).Instance<kz_GameManager>();
  EXPECT_NE(m, nullptr) << "client " << i << " has no map loaded";
  return *m;
}

FakeClock& MatchRoom::clock(int i) {
  return *world(i).FindObjectOfType<FakeClock>();
}

void MatchRoom::LoadMap(int i, const std::string& scene) {
  World& w = world(i);
  World::Scope scope(w);
  ASSERT_TRUE(w.LoadSceneNow(scene)) << Dump(w.log());
  if (realClock) return;
  // The map's own clock makes way for the stand-in.
  if (GameObject* real = w.Find("MatchClock")) w.DestroyImmediate(real);
  w.CreateObject("MatchClock").AddComponent<FakeClock>();
}

bool MatchRoom::JoinAndLoad(int i, const std::string& scene) {
  if (!net.Join(i, room_)) return false;
  client(i).SetMessageQueueRunning(false);  // the lobby holds messages back while the map loads
  LoadMap(i, scene);
  // Nothing here resumes the queue, so true means that the loaded scene switched it on again by
  // itself.
  return client(i).IsMessageQueueRunning();
}

bool MatchRoom::Gather(const NetTable& props, const std::string& scene, int inRoom, int maxPlayers,
                       bool masterLoads) {
  if (!net.ConnectAll()) return false;
  RoomOptions options;
  options.customRoomProperties = props;
  options.maxPlayers = maxPlayers;
  if (!client(0).CreateRoom(room_, options)) return false;
  if (!StepUntil([&] { return client(0).InRoom(); })) return false;
  if (masterLoads) LoadMap(0, scene);
  // A negative inRoom means everyone. With 3 clients and inRoom 2, client 1 joins and client 2
  // stays connected outside, free to join later.
  int count = inRoom < 0 ? static_cast<int>(net.size()) : inRoom;
  for (int i = 1; i < count; ++i)
    if (!JoinAndLoad(i, scene)) return false;
  // A finished join says nothing about what the others have heard, so every client's own player
  // list must reach the count.
  return StepUntil([&] {
    for (int i = 0; i < count; ++i)
      if (static_cast<int>(client(i).PlayerList().size()) != count) return false;
    return true;
  });
}

bool MatchRoom::Meet(const NetTable& props, const std::string& scene, int inRoom) {
  return Gather(props, scene, inRoom, 16, true);
}

bool MatchRoom::MeetWithoutTheMaster(const NetTable& props, const std::string& scene, int maxPlayers) {
  return Gather(props, scene, -1, maxPlayers, false);
}

std::vector<std::string> FeedLines(World& w) {
  std::vector<std::string> lines;
  World::Scope scope(w);
  // A world without a kill feed gives an empty list, not a failure.
  if (kz_KillFeed* feed = w.FindObjectOfType<kz_KillFeed>())
    for (const KillFeed& e : feed->entries())
      lines.push_back(feed->Line(e) + " [" + EnumName(e.KillerTeam) + "]");
  return lines;
}

}  // namespace vekt::test
