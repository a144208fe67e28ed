// A recorded match in memory, and its file: newline-delimited JSON in one gzip stream ("*.vreplay").
//
// Line 1 is the header:
//   {"format":"vekt-replay","version":1,"recorded":"2026-12-25 17:40:02","map":"Island","mode":"FFA",
//    "seed":3,"rate":10,"viewer":"Pilot3"}
// Every further line is one record with its time "t" (simulated seconds since the recording started)
// and its kind "k":
//   "map"     the ground: "terrain" {"at":[x,y,z],"size":[x,y,z],"n":N,"h":[N*N heights, metres]} and
//             "boxes" [[centre x, centre z, size x, size z, yaw°, top y], ...] (buildings, walls)
//   "join"    a participant: "i" (its number in samples), "who", "bot", "team"
//   "s"       a sample of everyone, `rate` times a second: "p" [[i, x, y, z, yaw°, health, alive 0|1,
//             team, gun id], ...]; "zone" [centre x, centre z, diameter] when the zone shows;
//             "plane" [x, y, z] while the airplane flies
//   events    the other kinds below, with only the fields that are set (ReplayEvent names them):
//             "airplane" (at → to), "throw", "zone" (stage, at, size = diameter, wait, n = damage),
//             "crate" (rank = list position, text = kind, at), "drop" (at, n = kit id),
//             "loot" (who, gun, weapon, at), "hit" (who ← by, n = damage, cause, gun, weapon, head,
//             health after), "death" (who ← by, weapon, cause, gun, head), "kill" (text = the feed's
//             line, who ← by, weapon, head), "place" (who, rank, of), "banner" (text, text2),
//             "summary" (lines), "end" (complete)
// Readers skip kinds they do not know, so a newer recorder's additions do not break an older
// reader; a newer "version" is refused.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/math.h"

namespace vekt {

constexpr const char* kReplayFormatName = "vekt-replay";
constexpr int kReplayFormatVersion = 1;
constexpr const char* kReplayExtension = ".vreplay";
// Inflated size past which a file is refused (a two-hour match of twenty is well under it).
constexpr size_t kReplayMaxBytes = size_t{512} << 20;

struct ReplayHeader {
  int version = kReplayFormatVersion;
  std::string recorded;  // the wall clock when it started; the one field that differs run to run
  std::string map, mode;
  uint64_t seed = 0;
  int rate = 10;       // samples per second
  std::string viewer;  // the recording client's player
};

struct ReplayParticipant {
  std::string name;
  bool bot = false;
  std::string team;  // Team member name
};

struct ParticipantState {
  int32_t i = 0;  // index into Replay::participants
  Vector3 position{0, 0, 0};
  float yaw = 0;  // heading in degrees
  float health = 0;
  bool alive = true;
  int32_t team = 0;
  int32_t gun = 0;
};

struct ReplaySample {
  double t = 0;
  std::vector<ParticipantState> states;
  bool zoneShown = false;
  Vector2 zoneCentre{0, 0};  // x, z
  float zoneDiameter = 0;
  bool planeFlying = false;
  Vector3 plane{0, 0, 0};
};

// Every timed event; which fields a kind uses is listed at the top of this file.
struct ReplayEvent {
  double t = 0;
  std::string kind;
  std::string who, by, weapon, cause, text, text2;
  int32_t gun = 0, n = 0, rank = 0, of = 0, stage = 0;
  float health = 0, size = 0, wait = 0;
  bool head = false, complete = false;
  std::optional<Vector3> at, to;
  std::vector<std::string> lines;
};

struct ReplayBox {
  float x = 0, z = 0, sizeX = 0, sizeZ = 0, yaw = 0, top = 0;
};

struct ReplayMap {
  bool present = false;
  Vector3 terrainAt{0, 0, 0}, terrainSize{0, 0, 0};
  int32_t resolution = 0;
  std::vector<float> heights;  // resolution², row by row along z, in metres
  std::vector<ReplayBox> boxes;
};

struct Replay {
  ReplayHeader header;
  ReplayMap map;
  std::vector<ReplayParticipant> participants;
  std::vector<ReplaySample> samples;
  std::vector<ReplayEvent> events;
  bool complete = false;  // the "end" record was read: the recording finished
  double duration() const;
  // The first event of `kind` (null when none).
  const ReplayEvent* Find(std::string_view kind) const;
};

// One record as a line (without the newline).
std::string EncodeReplayHeader(const ReplayHeader& header);
std::string EncodeReplayMap(double t, const ReplayMap& map);
std::string EncodeReplayJoin(double t, int32_t index, const ReplayParticipant& participant);
std::string EncodeReplaySample(const ReplaySample& sample);
std::string EncodeReplayEvent(const ReplayEvent& event);

struct ReplayReadResult {
  std::optional<Replay> replay;
  std::string error;       // why there is none, naming the line
  bool truncated = false;  // the file ended early (an unfinished recording); what was there is kept
};

// Reads the inflated text of a replay. Refuses a missing or foreign header, a newer version, a line
// that is not a JSON object or whose fields have the wrong types, a sample naming a participant not
// joined; skips unknown kinds.
ReplayReadResult ParseReplay(std::string_view text);
// Reads a replay file (gzip, then ParseReplay).
ReplayReadResult ReadReplayFile(const std::filesystem::path& path);

}  // namespace vekt
