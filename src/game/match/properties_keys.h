// Room and player property keys and network event codes of a match. They travel on the wire: spell
// them exactly. Mode-specific keys live with their modes.
#pragma once

#include <cstdint>

namespace vekt {

struct PropertiesKeys {
  // Room properties (written by the lobby when it creates the room, unless noted).
  static constexpr const char* TimeRoomKey = "rTr";       // int32 seconds, match duration
  static constexpr const char* GameModeKey = "rGm";       // string, GameMode member name
  static constexpr const char* SceneNameKey = "rLn";      // string, map scene name
  static constexpr const char* CustomSceneName = "rCsn";  // string, map display name
  static constexpr const char* RoomRoundKey = "rGpr";     // RoundStyle
  static constexpr const char* RoomGoal = "rG";           // int32, kills to win / round counter
  static constexpr const char* TeamSelectionKey = "rAt";  // bool, automatic team selection
  static constexpr const char* RoomFriendlyFire = "rFf";  // bool
  static constexpr const char* Team1Score = "rTs1";       // int32, reset between rounds
  static constexpr const char* Team2Score = "rTs2";       // int32
  static constexpr const char* MaxPing = "rMp";           // int32
  static constexpr const char* RoomPassword = "rPsw";     // string; empty: public
  static constexpr const char* WithBotsKey = "rWb";       // bool
  static constexpr const char* TimeState = "rTs";         // int32 RoomTimeState, written by the master
  // string array, the battle royale's dead, latest first, as the master placed them (for late joiners)
  static constexpr const char* PlacementKey = "rPl";

  // Player properties (each client writes its own).
  static constexpr const char* TeamKey = "Team";  // string, Team member name
  static constexpr const char* KillsKey = "Kills";
  static constexpr const char* DeathsKey = "Deaths";
  static constexpr const char* ScoreKey = "Score";
  static constexpr const char* UserRole = "UserRole";
  static constexpr const char* PlayerID = "playerID";
  static constexpr const char* WaitingState = "WaitingState";

  // Local preference flag set when the player was kicked.
  static constexpr const char* KickKey = "Kick";

  // Network event codes.
  static constexpr uint8_t KickPlayerEvent = 101;
  static constexpr uint8_t WaitingPlayerReadyEvent = 102;
  static constexpr uint8_t WaitingInitialSyncEvent = 103;
  static constexpr uint8_t WaitingStartGame = 104;
  static constexpr uint8_t ChatEvent = 105;
  static constexpr uint8_t KillFeedEvent = 106;
  static constexpr uint8_t DemolitionEvent = 107;
  static constexpr uint8_t DMBombEvent = 108;
  static constexpr uint8_t KillStreakEvent = 109;
};

}  // namespace vekt
