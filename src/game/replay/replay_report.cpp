/*
 * Folds a replay's events and position samples into one MatchReport, then renders it as JSON or as
 * a plain text table. BuildReplayReport does the counting: events give hits, kills, placement and
 * time of death, samples give distance and first appearance, and a last loop derives the time
 * alive. Both outputs start from it and so agree on the numbers; the text form also reads the kill
 * feed and recording date straight from the replay. Events are taken in stored order, which
 * decides the placements.
 */
#include "game/replay/replay_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <unordered_map>

#include "platform/json.h"

namespace vekt {
namespace {

constexpr double kTeleport = 60;  // m between two samples: a spawn or a throw, not a walk

// Negative times become 00:00 and fractions are dropped, so 125.9 gives 02:05. Minutes do not roll
// over into hours: 3661 gives 61:01.
std::string Clock(double t) {
  char buf[32];
  const int s = static_cast<int>(std::max(0.0, t));
  std::snprintf(buf, sizeof buf, "%02d:%02d", s / 60, s % 60);
  return buf;
}

}  // namespace

MatchReport BuildReplayReport(const Replay& replay) {
  MatchReport r;
  r.map = replay.header.map;
  r.mode = replay.header.mode;
  r.viewer = replay.header.viewer;
  r.duration = replay.duration();
  r.complete = replay.complete;
  std::unordered_map<std::string, size_t> byName;
  for (const ReplayParticipant& p : replay.participants) {
    // emplace keeps the first index for a name. If two participants share one, events count for
    // the earlier; samples go by index and still reach both.
    byName.emplace(p.name, r.participants.size());
    ParticipantReport pr;
    pr.name = p.name;
    pr.bot = p.bot;
    pr.team = p.team;
    r.participants.push_back(std::move(pr));
  }
  // Null for a name that matches no participant, and that side of the event is then skipped. The
  // pointers lead into r.participants, so nothing may be added to it from here on.
  auto find = [&](const std::string& name) -> ParticipantReport* {
    auto it = byName.find(name);
    return it == byName.end() ? nullptr : &r.participants[it->second];
  };

  // -1 means no death seen. Each further death overwrites the time, though placement keeps to the
  // first.
  std::vector<double> diedAt(r.participants.size(), -1);
  int32_t dead = 0;
  for (const ReplayEvent& e : replay.events) {
    if (e.kind == "hit") {
      if (ParticipantReport* victim = find(e.who)) {
        victim->damageTaken += e.n;
        victim->hitsTaken++;
      }
      // Self-inflicted hits count as damage taken but not as damage dealt, and open no weapon
      // tally.
      if (ParticipantReport* dealer = find(e.by); dealer && e.by != e.who) {
        dealer->damageDealt += e.n;
        dealer->hitsDealt++;
        // Without a weapon name the cause is the key. The death branch chooses its key the same
        // way, so hits and kills meet in one entry.
        WeaponTally& w = dealer->weapons[e.weapon.empty() ? e.cause : e.weapon];
        w.hits++;
        w.damage += e.n;
        w.headshots += e.head ? 1 : 0;
      }
    } else if (e.kind == "death") {
      ParticipantReport* victim = find(e.who);
      if (victim) {
        // Placed by the order of deaths: the first of N to die is N-th, the last one standing first.
        if (victim->deaths == 0) victim->placement = static_cast<int32_t>(r.participants.size()) - dead++;
        // With 4 participants the first deaths place 4, 3, 2 and 1. The test above needs the count
        // from before this increment, so a second death of the same participant uses up no place.
        victim->deaths++;
        diedAt[static_cast<size_t>(victim - r.participants.data())] = e.t;
      }
      if (ParticipantReport* killer = find(e.by); killer && e.by != e.who) {
        killer->kills++;
        killer->headshotKills += e.head ? 1 : 0;
        killer->weapons[e.weapon.empty() ? e.cause : e.weapon].kills++;
        r.killsMatrix[e.by][e.who]++;
      }
    } else if (e.kind == "loot") {
      if (ParticipantReport* p = find(e.who)) p->loot.push_back(e.weapon);
    } else if (e.kind == "banner") {
      r.winner = e.text2;
    } else if (e.kind == "summary") {
      r.summary = e.lines;
    }
  }

  // Distance and time alive from the samples.
  std::vector<double> first(r.participants.size(), -1), last(r.participants.size(), -1);
  std::vector<const ParticipantState*> previous(r.participants.size(), nullptr);
  for (const ReplaySample& s : replay.samples)
    for (const ParticipantState& st : s.states) {
      // A negative index turns into a huge size_t here, so the one bounds check covers both ends.
      const size_t i = static_cast<size_t>(st.i);
      if (i >= r.participants.size()) continue;
      if (first[i] < 0) first[i] = s.t;
      if (st.alive) last[i] = s.t;
      // Both ends of a step must be alive, so moves into or out of a dead sample add nothing.
      if (const ParticipantState* p = previous[i]; p && p->alive && st.alive) {
        // Height is left out: 3 m along x and 4 m along z add 5 m, whatever the climb.
        const double dx = st.position.x - p->position.x, dz = st.position.z - p->position.z;
        const double d = std::sqrt(dx * dx + dz * dz);
        if (d < kTeleport) r.participants[i].distance += d;
      }
      previous[i] = &st;
    }
  const double end = r.duration;
  int32_t alive = 0;
  for (size_t i = 0; i < r.participants.size(); ++i) {
    ParticipantReport& p = r.participants[i];
    // Without any sample the time stays 0. First seen at 2 s and dead at 95 s gives 93; without a
    // death the time runs to the end of the replay.
    if (first[i] >= 0) p.timeAlive = (diedAt[i] >= 0 ? diedAt[i] : end) - first[i];
    // A death recorded before the first sample would otherwise give a negative time.
    p.timeAlive = std::max(0.0, p.timeAlive);
    p.distance = std::round(p.distance * 10) / 10;
    if (p.deaths == 0) ++alive;
  }
  // Whoever never died: first when alone (the winner), else unplaced.
  if (alive == 1)
    for (ParticipantReport& p : r.participants)
      if (p.deaths == 0) p.placement = 1;
  return r;
}

std::string ReplayReportJson(const MatchReport& r) {
  Json j = Json::object();
  j["map"] = r.map;
  j["mode"] = r.mode;
  j["viewer"] = r.viewer;
  j["duration"] = std::round(r.duration * 10) / 10;
  j["complete"] = r.complete;
  j["winner"] = r.winner;
  Json people = Json::array();
  for (const ParticipantReport& p : r.participants) {
    Json q = Json::object();
    q["name"] = p.name;
    q["bot"] = p.bot;
    q["team"] = p.team;
    q["placement"] = p.placement;
    q["kills"] = p.kills;
    q["deaths"] = p.deaths;
    q["headshotKills"] = p.headshotKills;
    q["damageDealt"] = p.damageDealt;
    q["damageTaken"] = p.damageTaken;
    q["hitsDealt"] = p.hitsDealt;
    q["hitsTaken"] = p.hitsTaken;
    q["distance"] = p.distance;
    q["timeAlive"] = std::round(p.timeAlive * 10) / 10;
    Json weapons = Json::object();
    for (const auto& [name, w] : p.weapons)
      weapons[name] = {
          {"hits", w.hits}, {"headshots", w.headshots}, {"damage", w.damage}, {"kills", w.kills}};
    q["weapons"] = weapons;
    q["loot"] = p.loot;
    people.push_back(q);
  }
  j["participants"] = people;
  Json matrix = Json::object();
  for (const auto& [killer, row] : r.killsMatrix) {
    Json k = Json::object();
    for (const auto& [killed, n] : row) k[killed] = n;
    matrix[killer] = k;
  }
  j["killsMatrix"] = matrix;
  j["summary"] = r.summary;
  // The replace handler writes U+FFFD for bytes that are not valid UTF-8, where the strict default
  // would throw.
  return j.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

bool WriteTextFileAtomically(const std::filesystem::path& path, const std::string& text, std::string& error) {
  std::filesystem::path temp = path;
  temp += ".part";
  {
    // The stream lives in its own block so that it is closed before the rename.
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) {
      error = "cannot write " + temp.string();
      return false;
    }
    out << text;
    // Pushes buffered bytes out now, so that a failed write such as a full disk shows in the check
    // below.
    out.flush();
    if (!out) {
      error = "writing " + temp.string() + " failed";
      return false;
    }
  }
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  if (ec) {
    error = "cannot rename " + temp.string() + ": " + ec.message();
    return false;
  }
  return true;
}

bool WriteReplayReport(const Replay& replay, const std::filesystem::path& path, std::string& error) {
  return WriteTextFileAtomically(path, ReplayReportJson(BuildReplayReport(replay)), error);
}

std::string FormatReplaySummary(const Replay& replay) {
  const MatchReport r = BuildReplayReport(replay);
  std::string out;
  char buf[256];
  std::snprintf(buf, sizeof buf, "match: %s %s, %zu participants, %s%s\n", r.map.c_str(), r.mode.c_str(),
                r.participants.size(), Clock(r.duration).c_str(), r.complete ? "" : " (unfinished)");
  out += buf;
  if (!replay.header.recorded.empty()) out += "recorded: " + replay.header.recorded + "\n";
  if (!r.winner.empty()) out += "banner: " + r.winner + "\n";
  // The feed comes from kill events, which carry ready text; the kill counts in the table come
  // from death events.
  for (const ReplayEvent& e : replay.events)
    if (e.kind == "kill") out += "kill " + Clock(e.t) + ": " + e.text + "\n";
  out += "placement  name                  kills deaths damage taken  headshots  alive  distance\n";
  std::vector<const ParticipantReport*> order;
  for (const ParticipantReport& p : r.participants) order.push_back(&p);
  std::stable_sort(order.begin(), order.end(), [](const ParticipantReport* a, const ParticipantReport* b) {
    // Unplaced participants (0) sort as 1 << 30, behind the real places, and the stable sort
    // leaves them in join order.
    const int pa = a->placement > 0 ? a->placement : 1 << 30, pb = b->placement > 0 ? b->placement : 1 << 30;
    return pa < pb;
  });
  for (const ParticipantReport* p : order) {
    // Names are padded or cut to 20 bytes to hold the columns. The temporary strings behind c_str
    // live until snprintf has returned.
    std::snprintf(buf, sizeof buf, "%9s  %-20.20s %6d %6d %6d %5d %10d  %5s %8.0f m\n",
                  p->placement > 0 ? std::to_string(p->placement).c_str() : "-", p->name.c_str(), p->kills,
                  p->deaths, p->damageDealt, p->damageTaken, p->headshotKills, Clock(p->timeAlive).c_str(),
                  p->distance);
    out += buf;
  }
  for (const std::string& line : r.summary) {
    std::string flat = line;
    for (char& c : flat)
      if (c == '\n') c = ' ';
    out += "summary: " + flat + "\n";
  }
  return out;
}

}  // namespace vekt
