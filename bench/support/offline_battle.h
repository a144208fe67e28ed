// The room of the battle benchmarks: an offline free-for-all on the Island with bots filling it, a
// long clock and a kill goal no one reaches, so the match ends by placement.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "game/match/properties_keys.h"
#include "platform/engine.h"
#include "platform/network.h"

namespace vekt::bench {

// Connects `w` offline as "watcher" and enters a room of `bots` bots and one place for the local
// player; with `teamSelection` the local player takes the room's automatic team and plays the match.
// Ends the program when no room comes.
inline void EnterOfflineBattleRoom(World& w, int bots, bool teamSelection, float dt) {
  NetworkService& net = *NetworkService::Of(w);
  net.SetNickName("watcher");
  net.SetOfflineMode(true);
  for (int i = 0; i < 10 && !net.IsConnected(); ++i) w.Step(dt);
  RoomOptions room;
  room.maxPlayers = bots + 1;
  room.customRoomProperties = {
      {PropertiesKeys::GameModeKey, "FFA"},      {PropertiesKeys::SceneNameKey, "Island"},
      {PropertiesKeys::RoomGoal, int32_t{1000}}, {PropertiesKeys::TimeRoomKey, int32_t{3600}},
      {PropertiesKeys::WithBotsKey, true},       {PropertiesKeys::RoomRoundKey, int32_t{1}}};
  if (teamSelection) room.customRoomProperties.Set(PropertiesKeys::TeamSelectionKey, true);
  net.CreateRoom("bench", room);
  for (int i = 0; i < 10 && !net.InRoom(); ++i) w.Step(dt);
  if (!net.InRoom()) {
    std::fprintf(stderr, "no offline room\n");
    std::exit(1);
  }
}

}  // namespace vekt::bench
