// The kill feed's entries and the payloads of its networked event (code 106), apart from the feed
// component so that the decoder of what other clients send stands on its own.
#pragma once

#include <cstdint>
#include <string>

#include "game/match/types.h"
#include "platform/math.h"
#include "platform/network_value.h"

namespace vekt {

enum class KillFeedMessageType : int32_t { WeaponKillEvent = 0, TeamHighlightMessage = 1, Message = 2 };

// One entry of the feed.
struct KillFeed {
  std::string Killer;
  std::string Killed;
  std::string Message;
  bool HeadShot = false;
  int32_t GunID = 0;
  Team KillerTeam = Team::None;
  Color KillerColor = Color::White();
  Color KilledColor = Color::White();
  float TimeToShow = 5;  // seconds the entry stays
  KillFeedMessageType messageType = KillFeedMessageType::WeaponKillEvent;
};

// {"killer", "killed", "gunid", "team", "headshot", "mt" 0}
NetTable WeaponKillPayload(const std::string& killer, const std::string& killed, int32_t gunID, Team team,
                           bool headshot);
// {"killer", "message", "team", "mt" 1}
NetTable HighlightPayload(const std::string& killer, const std::string& message, Team team);
// Reads one payload into an entry (colours from the killer's team); false and `error` set when a key
// is missing, has another type, or the team or message type is unknown.
bool DecodeKillFeed(const NetTable& payload, KillFeed& out, std::string& error);

// The colour a team is shown in.
Color TeamColor(Team team);

}  // namespace vekt
