/*
 * Writes bot records as one text and reads them back. Both directions depend on the same field
 * order, so a change to one needs the same change in the other.
 */
#include "game/bots/bots_stats.h"

#include <charconv>

namespace vekt {

namespace {
std::vector<std::string_view> Split(std::string_view text, char at) {
  std::vector<std::string_view> out;
  size_t start = 0;
  // Runs one step past the end to push the last piece, so "a|" gives "a" and an empty piece.
  for (size_t i = 0; i <= text.size(); ++i)
    if (i == text.size() || text[i] == at) {
      out.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  return out;
}

bool ReadInt(std::string_view s, int32_t& out) {
  if (s.empty()) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // The whole field has to be used up: "12x" stops early and is refused, as is a number too large
  // for 32 bits.
  return ec == std::errc() && end == s.data() + s.size();
}
}  // namespace

std::string GetCompiledBotsData(const std::vector<BotsStats>& stats) {
  std::string out;
  for (const BotsStats& s : stats)
    out += s.Name + "," + std::to_string(s.Kills) + "," + std::to_string(s.Deaths) + "," +
           std::to_string(s.Score) + "," + std::to_string(static_cast<int32_t>(s.Team)) + "," +
           std::to_string(s.ViewID) + "|";
  return out;
}

std::vector<BotsStats> ParseBotsData(std::string_view text, size_t* skipped) {
  std::vector<BotsStats> out;
  size_t bad = 0;
  for (std::string_view piece : Split(text, '|')) {
    if (piece.empty()) continue;
    std::vector<std::string_view> f = Split(piece, ',');
    BotsStats s;
    int32_t team = 0;
    // The field count is tested first because the rest index up to f[5], and the team's range
    // before its cast to the enum.
    bool ok = f.size() == 6 && !f[0].empty() && ReadInt(f[1], s.Kills) && ReadInt(f[2], s.Deaths) &&
              ReadInt(f[3], s.Score) && ReadInt(f[4], team) && ReadInt(f[5], s.ViewID) && team >= 0 &&
              team <= static_cast<int32_t>(Team::All);
    if (!ok) {
      ++bad;
      continue;
    }
    s.Name = std::string(f[0]);
    s.Team = static_cast<Team>(team);
    out.push_back(std::move(s));
  }
  if (skipped) *skipped = bad;
  return out;
}

}  // namespace vekt
