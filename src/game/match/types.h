// Types every match subsystem shares: teams, modes, states, the participant record, and the small
// records that travel through the event hub.
//
// Enumerations travel over the network by member name where the room or a player property stores
// them ("Team" = "Team1", "rGm" = "FFA"), and as their int32 value in remote-call arguments.
// EnumName / EnumFromName convert between the two forms; a name that is not a member is refused.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/engine.h"

namespace vekt {

class NetworkView;

enum class Team : int32_t { None = 0, Team1 = 1, Team2 = 2, All = 3 };
enum class GameMode : int32_t {
  TDM = 0,
  FFA = 1,
  CTF = 2,
  SND = 3,
  CP = 4,
  GR = 5,
  LSM = 6,
  ELIM = 7,
  DM = 8
};
enum class MatchState : int32_t { Starting = 0, Playing = 1, Waiting = 2, Finishing = 3 };
enum class LobbyJoinMethod : int32_t { DirectToMap = 1, WaitingRoom = 2 };
// Per-mode spawn rules (GameModesEnabled in game/match/game_data.h).
enum class OnRoundStartedSpawn : int32_t { SpawnAfterSelectTeam = 0, WaitUntilRoundFinish = 1 };
enum class OnPlayerDie : int32_t { SpawnAfterDelay = 0, SpawnAfterRoundFinish = 1 };
// One match or rounds ("rGpr"); the member name is spelled so on purpose.
enum class RoundStyle : int32_t { Rounds = 0, OneMacht = 1 };
// State of the match clock ("rTs").
enum class RoomTimeState : int32_t { None = 0, Started = 1, Countdown = 2, Waiting = 3 };

// ---------------------------------------------------------------------------------------------
// Member names

template <class E>
struct EnumMember {
  const char* name;
  E value;
};

template <class E>
struct EnumMembers;  // specialised below: a static `list` of every member in value order

template <>
struct EnumMembers<Team> {
  static constexpr EnumMember<Team> list[] = {
      {"None", Team::None}, {"Team1", Team::Team1}, {"Team2", Team::Team2}, {"All", Team::All}};
};
template <>
struct EnumMembers<GameMode> {
  static constexpr EnumMember<GameMode> list[] = {
      {"TDM", GameMode::TDM}, {"FFA", GameMode::FFA},   {"CTF", GameMode::CTF},
      {"SND", GameMode::SND}, {"CP", GameMode::CP},     {"GR", GameMode::GR},
      {"LSM", GameMode::LSM}, {"ELIM", GameMode::ELIM}, {"DM", GameMode::DM}};
};
template <>
struct EnumMembers<MatchState> {
  static constexpr EnumMember<MatchState> list[] = {{"Starting", MatchState::Starting},
                                                    {"Playing", MatchState::Playing},
                                                    {"Waiting", MatchState::Waiting},
                                                    {"Finishing", MatchState::Finishing}};
};
template <>
struct EnumMembers<LobbyJoinMethod> {
  static constexpr EnumMember<LobbyJoinMethod> list[] = {{"DirectToMap", LobbyJoinMethod::DirectToMap},
                                                         {"WaitingRoom", LobbyJoinMethod::WaitingRoom}};
};
template <>
struct EnumMembers<OnRoundStartedSpawn> {
  static constexpr EnumMember<OnRoundStartedSpawn> list[] = {
      {"SpawnAfterSelectTeam", OnRoundStartedSpawn::SpawnAfterSelectTeam},
      {"WaitUntilRoundFinish", OnRoundStartedSpawn::WaitUntilRoundFinish}};
};
template <>
struct EnumMembers<OnPlayerDie> {
  static constexpr EnumMember<OnPlayerDie> list[] = {
      {"SpawnAfterDelay", OnPlayerDie::SpawnAfterDelay},
      {"SpawnAfterRoundFinish", OnPlayerDie::SpawnAfterRoundFinish}};
};
template <>
struct EnumMembers<RoundStyle> {
  static constexpr EnumMember<RoundStyle> list[] = {{"Rounds", RoundStyle::Rounds},
                                                    {"OneMacht", RoundStyle::OneMacht}};
};
template <>
struct EnumMembers<RoomTimeState> {
  static constexpr EnumMember<RoomTimeState> list[] = {{"None", RoomTimeState::None},
                                                       {"Started", RoomTimeState::Started},
                                                       {"Countdown", RoomTimeState::Countdown},
                                                       {"Waiting", RoomTimeState::Waiting}};
};

// The member name of `value`; a value outside the enumeration reads as its number.
template <class E>
std::string EnumName(E value) {
  for (const auto& m : EnumMembers<E>::list)
    if (m.value == value) return m.name;
  return std::to_string(static_cast<int32_t>(value));
}

// The first member whose name equals `name` exactly; nothing when there is none.
template <class E>
std::optional<E> EnumFromName(std::string_view name) {
  for (const auto& m : EnumMembers<E>::list)
    if (name == m.name) return m.value;
  return std::nullopt;
}

// Every member as (name, value), for content fields (ContentRegistry::Builder::Enum).
template <class E>
std::vector<std::pair<std::string, E>> EnumTable() {
  std::vector<std::pair<std::string, E>> out;
  for (const auto& m : EnumMembers<E>::list) out.emplace_back(m.name, m.value);
  return out;
}

// The team stored as a text (a player's "Team" property): one of the four names, else `None`.
inline Team TeamFromProperty(std::string_view text) {
  return EnumFromName<Team>(text).value_or(Team::None);
}

// The display name of a mode from the text table ("Free For All"); a mode without an entry shows its
// member name.
std::string GameModeDisplayName(GameMode mode);

// Modes played in two teams; the others are one-team modes (everyone on their own).
inline bool IsTeamMode(GameMode mode) {
  return mode == GameMode::TDM || mode == GameMode::CTF || mode == GameMode::SND || mode == GameMode::CP ||
         mode == GameMode::ELIM;
}

// ---------------------------------------------------------------------------------------------
// Records

// One participant, a player or a bot. Kept by shared pointer in the lists of the match manager and
// the subsystems that mirror them, so a change through one list shows in every other.
struct VektPlayer {
  std::string Name;  // nick name of a player, object name of a bot
  int32_t PlayerRank = 0;
  Ref<Transform> Actor;  // the participant's object; empty while not spawned
  Ref<NetworkView> ActorView;
  bool isRealPlayer = true;
  bool isAlive = true;
  ::vekt::Team Team = ::vekt::Team::None;
  Ref<Transform> AimPosition;  // the point that others aim at
};
using VektPlayerPtr = std::shared_ptr<VektPlayer>;

// A kill credited to the local player, fired through the event hub.
struct KillInfo {
  std::string Killer;
  std::string Killed;
  std::string KillMethod;  // weapon name or cause name
  bool byHeadShot = false;
};

// Hands a taken gun to the local gun manager.
struct GunPickUpData {
  int32_t ID = 0;  // weapon catalogue identifier
  Ref<GameObject> ItemObject;
  float Value1 = 0;
  int32_t Clips = 0;
  int32_t Bullets = 0;
};

// A pick-up taken on this client's copy of the world (every client applies every take).
struct LootTaken {
  std::string Taker;  // the sender's nick name; for a bot's take, the bot nearest the pick-up
  bool byBot = false;
  int32_t GunID = 0;
  Vector3 At{0, 0, 0};
};

}  // namespace vekt
