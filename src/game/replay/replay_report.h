// The match report of a replay: per participant kills, deaths, damage dealt and taken, hits and
// headshots per weapon, distance travelled, time alive and placement; who killed whom; and the
// recording player's summary lines (coins and experience as the summary panel showed them).
//
// Everything is counted from the replay's events and samples, so the report of a file is the same
// wherever it is made. Shots that miss are not recorded, so there is no accuracy figure.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "game/replay/replay_format.h"

namespace vekt {

struct WeaponTally {
  int32_t hits = 0, headshots = 0, damage = 0, kills = 0;
};

struct ParticipantReport {
  std::string name;
  bool bot = false;
  std::string team;
  int32_t kills = 0, deaths = 0, headshotKills = 0;
  int32_t damageDealt = 0, damageTaken = 0, hitsDealt = 0, hitsTaken = 0;
  std::map<std::string, WeaponTally> weapons;  // by weapon name, as dealer
  double distance = 0;                         // metres over the ground while alive
  double timeAlive = 0;                        // seconds from the first sample to the death or the end
  int32_t placement = 0;          // by the order of deaths, 1 the one left standing; 0 while undecided
  std::vector<std::string> loot;  // weapons taken, in order
};

struct MatchReport {
  std::string map, mode, viewer, winner;
  double duration = 0;
  bool complete = false;
  std::vector<ParticipantReport> participants;                    // in join order
  std::map<std::string, std::map<std::string, int>> killsMatrix;  // killer → killed → kills
  std::vector<std::string> summary;                               // the viewer's summary panel lines
};

MatchReport BuildReplayReport(const Replay& replay);
// The report as JSON text (the file beside the replay).
std::string ReplayReportJson(const MatchReport& report);
// Writes ReplayReportJson of the replay to `path` (atomically); false with the reason.
bool WriteReplayReport(const Replay& replay, const std::filesystem::path& path, std::string& error);
// What `vekt replay FILE` prints: the match line, the placement, the kill feed with times, the
// report table and the summary.
std::string FormatReplaySummary(const Replay& replay);

// Writes `text` to `path` through a temporary file and a rename; false with the reason.
bool WriteTextFileAtomically(const std::filesystem::path& path, const std::string& text, std::string& error);

}  // namespace vekt
