// The long run of the consistency checker: many seeded battle royales of N clients on a laggy, lossy
// in-process network, each compared across its clients. One line per match, then the figure: the
// divergences found in the fields that must never differ (placement, survivors, winner, crate
// contents, health at death, kills), every divergence, and the matches per minute of wall time.
//
//   vekt_soak [--matches 100] [--clients 4] [--room-size 8] [--first-seed 1] [--lag 100±30]
//             [--loss 5] [--jobs 4] [--round-seconds 600] [--late-joins 20,90,300] [--verbose]
//
// With --late-joins one more client joins each match under way at each of those seconds after the maps
// loaded (the room stays open to newcomers until 30 s before the end).
//
// Exit 0 when no match diverged in those fields and every match finished, 1 otherwise, 2 on bad usage.
// Matches run on `--jobs` threads, each its own relay and Worlds.
#include <fmt/core.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "consistency/checker.h"
#include "net/link_conditions.h"

namespace {

using vekt::test::ConsistencyOptions;
using vekt::test::Divergence;
using vekt::test::MatchReport;

bool Goal(const std::string& field) {
  return field == "placement" || field == "survivors" || field == "winner" || field.starts_with("crate ") ||
         field.starts_with("death drop ") || field.ends_with(" health at death") ||
         field.ends_with(" kills deaths score") || field.starts_with("summary ");
}

// "20,90,300": seconds from 1 to 3600, in any order.
bool LateJoins(const char* text, std::vector<double>& out) {
  out.clear();
  std::string s = text;
  for (size_t at = 0; at <= s.size();) {
    size_t comma = s.find(',', at);
    if (comma == std::string::npos) comma = s.size();
    const std::string part = s.substr(at, comma - at);
    char* end = nullptr;
    const double t = std::strtod(part.c_str(), &end);
    if (part.empty() || *end || !(t >= 1 && t <= 3600)) return false;
    out.push_back(t);
    at = comma + 1;
  }
  return !out.empty();
}

int Usage(const char* why) {
  std::fprintf(stderr,
               "vekt_soak: %s\nusage: vekt_soak [--matches N] [--clients N] [--room-size N] [--first-seed N] "
               "[--lag MS[+-JITTER]] [--loss PCT] [--jobs N] [--round-seconds S] [--late-joins S,S,...] "
               "[--verbose]\n",
               why);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int matches = 100, jobs = 4;
  uint64_t firstSeed = 1;
  bool verbose = false;
  ConsistencyOptions base;
  double lagMs = 100, jitterMs = 30, lossPct = 5;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    auto number = [&](int low, int high, int& out) {
      const char* v = value();
      if (!v) return false;
      char* end = nullptr;
      long n = std::strtol(v, &end, 10);
      if (*end || n < low || n > high) return false;
      out = static_cast<int>(n);
      return true;
    };
    std::string error;
    int n = 0;
    if (a == "--matches") {
      if (!number(1, 100000, matches)) return Usage("--matches takes 1 to 100000");
    } else if (a == "--clients") {
      if (!number(2, 10, base.clients)) return Usage("--clients takes 2 to 10");
    } else if (a == "--room-size") {
      if (!number(2, 20, base.roomSize)) return Usage("--room-size takes 2 to 20");
    } else if (a == "--first-seed") {
      if (!number(0, 1 << 30, n)) return Usage("--first-seed takes 0 to 2^30");
      firstSeed = static_cast<uint64_t>(n);
    } else if (a == "--jobs") {
      if (!number(1, 64, jobs)) return Usage("--jobs takes 1 to 64");
    } else if (a == "--round-seconds") {
      if (!number(30, 3600, base.roundSeconds)) return Usage("--round-seconds takes 30 to 3600");
    } else if (a == "--lag") {
      const char* v = value();
      if (!v || !vekt::net::ParseFakeLag(v, lagMs, jitterMs, error)) return Usage(error.c_str());
    } else if (a == "--loss") {
      const char* v = value();
      if (!v || !vekt::net::ParseFakeLoss(v, lossPct, error)) return Usage(error.c_str());
    } else if (a == "--late-joins") {
      const char* v = value();
      if (!v || !LateJoins(v, base.lateJoins)) return Usage("--late-joins takes seconds, comma-separated");
    } else if (a == "--verbose") {
      verbose = true;
    } else {
      return Usage(("unknown option " + a).c_str());
    }
  }
  base.link = {lagMs / 1000, jitterMs / 1000, lossPct / 100, 0, 0};
  base.timeLimit = base.roundSeconds + 300.0;
  if (base.roomSize < base.clients) base.roomSize = base.clients;

  std::atomic<int> next{0};
  std::mutex out;
  int goalDivergences = 0, allDivergences = 0, diverged = 0, unfinished = 0;
  double simulated = 0;
  const auto started = std::chrono::steady_clock::now();
  auto worker = [&] {
    for (int m; (m = next++) < matches;) {
      ConsistencyOptions o = base;
      o.seed = firstSeed + static_cast<uint64_t>(m);
      MatchReport r = vekt::test::RunConsistencyMatch(o);
      std::lock_guard<std::mutex> lock(out);
      int goal = 0;
      for (const Divergence& d : r.divergences) goal += Goal(d.field) ? 1 : 0;
      goalDivergences += goal;
      allDivergences += static_cast<int>(r.divergences.size());
      diverged += r.divergences.empty() ? 0 : 1;
      unfinished += r.finished ? 0 : 1;
      simulated += r.simulated;
      std::printf(
          "seed %llu: %s, %.0f s, %d participants, %d dead, %d feed lines, %zu divergences (%d in the "
          "goal)%s%s\n",
          static_cast<unsigned long long>(o.seed),
          r.failure.empty() ? (r.finished ? "finished" : "NOT FINISHED") : r.failure.c_str(), r.simulated,
          r.participants, r.deaths, r.feedLines, r.divergences.size(), goal, r.winner.empty() ? "" : ", ",
          r.winner.c_str());
      if (verbose)
        for (const std::string& line : r.feed) std::printf("  kill feed: %s\n", line.c_str());
      for (size_t i = 0; i < r.divergences.size() && (verbose || i < 3); ++i)
        std::printf("  %s\n", r.divergences[i].ToString().c_str());
      std::fflush(stdout);
    }
  };
  std::vector<std::thread> threads;
  for (int j = 0; j < std::min(jobs, matches); ++j) threads.emplace_back(worker);
  for (std::thread& t : threads) t.join();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf(
      "\n%d clients x %d seeded battle royales at %g %% loss and %g +- %g ms one way: %d divergences in "
      "placement, "
      "winner, crate contents, health at death, kills and summaries; %d divergences in all, in %d matches; "
      "%d "
      "not finished; %.1f matches per minute (%d threads, %.0f simulated s in %.0f wall s)\n",
      base.clients, matches, lossPct, lagMs, jitterMs, goalDivergences, allDivergences, diverged, unfinished,
      matches / wall * 60, std::min(jobs, matches), simulated, wall);
  return goalDivergences == 0 && unfinished == 0 ? 0 : 1;
}
