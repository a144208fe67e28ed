/*
 * Builds the two payloads of the kill feed event and reads them back. Writers and decoder share
 * the key constants below, so a key changes on both sides at once. The decoder checks the message
 * type, then the fields both kinds share, then those of the one kind, and derives the colours
 * last.
 */
#include "game/combat/kill_feed_payload.h"

namespace vekt {

namespace {
constexpr const char* kKiller = "killer";
constexpr const char* kKilled = "killed";
constexpr const char* kGunId = "gunid";
constexpr const char* kTeam = "team";
constexpr const char* kHeadshot = "headshot";
constexpr const char* kMessage = "message";
constexpr const char* kType = "mt";
}  // namespace

Color TeamColor(Team team) {
  switch (team) {
    case Team::Team1:
      return {0.25f, 0.55f, 1.0f, 1};
    case Team::Team2:
      return {1.0f, 0.3f, 0.25f, 1};
    default:
      return Color::White();
  }
}

NetTable WeaponKillPayload(const std::string& killer, const std::string& killed, int32_t gunID, Team team,
                           bool headshot) {
  return NetTable{{kKiller, killer}, {kKilled, killed},     {kGunId, gunID},
                  {kTeam, team},     {kHeadshot, headshot}, {kType, KillFeedMessageType::WeaponKillEvent}};
}

NetTable HighlightPayload(const std::string& killer, const std::string& message, Team team) {
  return NetTable{{kKiller, killer},
                  {kMessage, message},
                  {kTeam, team},
                  {kType, KillFeedMessageType::TeamHighlightMessage}};
}

// Fills a local entry and moves it to the output only at the end, so a refused payload leaves the
// caller's entry untouched.
bool DecodeKillFeed(const NetTable& payload, KillFeed& out, std::string& error) {
  int32_t type = -1;
  if (!payload.TryGet(kType, type)) {
    error = "no message type";
    return false;
  }
  KillFeed e;
  int32_t team = -1;
  if (!payload.TryGet(kKiller, e.Killer)) {
    error = "no killer";
    return false;
  }
  // The range is checked on the integer before the cast, so a number from the network outside 0 to
  // Team::All never becomes a Team.
  if (!payload.TryGet(kTeam, team) || team < 0 || team > static_cast<int32_t>(Team::All)) {
    error = "no team";
    return false;
  }
  e.KillerTeam = static_cast<Team>(team);
  if (type == static_cast<int32_t>(KillFeedMessageType::WeaponKillEvent)) {
    if (!payload.TryGet(kKilled, e.Killed) || !payload.TryGet(kGunId, e.GunID) ||
        !payload.TryGet(kHeadshot, e.HeadShot)) {
      error = "a weapon kill needs killed, gunid and headshot";
      return false;
    }
    e.messageType = KillFeedMessageType::WeaponKillEvent;
  } else if (type == static_cast<int32_t>(KillFeedMessageType::TeamHighlightMessage)) {
    if (!payload.TryGet(kMessage, e.Message)) {
      error = "a highlight needs a message";
      return false;
    }
    e.messageType = KillFeedMessageType::TeamHighlightMessage;
  } else {
    // KillFeedMessageType::Message ends here too: those lines are made locally by AddMessage, so a
    // payload with type 2 is refused.
    error = "unknown message type " + std::to_string(type);
    return false;
  }
  e.KillerColor = TeamColor(e.KillerTeam);
  // The payload carries only the killer's team, so the victim gets the opposing colour: a Team1
  // killer gives a victim in Team2's colour, and a killer of neither team gives white.
  e.KilledColor = e.KillerTeam == Team::Team1   ? TeamColor(Team::Team2)
                  : e.KillerTeam == Team::Team2 ? TeamColor(Team::Team1)
                                                : Color::White();
  out = std::move(e);
  return true;
}

}  // namespace vekt
