// A headless battle royale on the island, on one core, as fast as the machine steps it: one offline
// client (the master) from the first frame to the last survivor (or a cap on simulated time), with
//   - 10, 50 and 100 bot participants while the local player watches from the airplane, and
//   - the headline match: the local player flown by the autopilot (through the same controller and gun
//     input as a person) and 49 bots, 50 participants.
//
// Printed per size: simulated seconds, wall seconds, simulated seconds per wall second (× real time),
// the wall cost of one frame and of one participant alive in one frame (the wall time over the
// participants alive summed over the frames, since the field thins out as the match goes on); then the
// cost per participant at 50 and 100 over the cost at 10, measured in the same run (the goal: within
// 20 %). The map load (scene,
// navigation mesh, spawning) is timed apart and not part of the match figures. Every match is played
// `--repeat` times (the same seed plays the same match); the figures are the median run's, with the
// range of × real time beside them, as the machine may be shared.
//
//   vekt_bench_bots [--max-seconds S] [--sizes 10,50,100] [--dt 0.0333] [--repeat 3] [--autopilot 1|0]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "game/bots/ai_manager.h"
#include "game/bots/autopilot.h"
#include "game/match/collaborators.h"
#include "game/match/match_setup.h"
#include "game/match/match_time_manager.h"
#include "game/match/properties_keys.h"
#include "game/match/safe_distance_mapper.h"
#include "platform/engine.h"
#include "platform/navigation.h"
#include "platform/network.h"
#include "support/goals.h"
#include "support/offline_battle.h"

namespace vekt {
namespace {

using Clock = std::chrono::steady_clock;

// The match clock's one duty here: hear that the round is over.
class FinishLine : public Component, public IMatchClock {
 public:
  int finishes = 0;
  bool Initialized() const override { return true; }
  void Init() override {}
  void InitAfterWait() override {}
  void SetTimeState(RoomTimeState, bool) override {}
  void FinishRound() override { ++finishes; }
};

struct Result {
  int participants = 0;
  bool autopilot = false;
  const char* pilotEnd = "";  // how the autopilot's match ended
  double loadSeconds = 0, simSeconds = 0, wallSeconds = 0;
  long frames = 0;
  double participantFrames = 0;  // the participants alive, summed over the frames
  bool finished = false;
  int alive = 0;
  int navTiles = 0, navPolygons = 0;
};

double Since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// `bots` bots, and with `autopilot` the local player flown by it (one more participant).
Result Battle(int bots, bool autopilot, float dt, double maxSeconds) {
  Result r;
  r.participants = bots + (autopilot ? 1 : 0);
  r.autopilot = autopilot;
  WorldOptions options;
  options.name = "bench";
  options.seed = 7;
  options.echoLog = std::getenv("VEKT_BENCH_LOG") != nullptr;
  World w(options);
  SetUpGameClient(w);
  World::Scope scope(w);
  // The local player joins the match on a team of its own choosing, as a person taking the room's
  // automatic team does.
  bench::EnterOfflineBattleRoom(w, bots, autopilot, dt);
  // Without the autopilot a stand-in clock hears the round end (and the local player stays out of the
  // match); with it the map's own clock runs the match, which puts the local player in the airplane.
  FinishLine* line = nullptr;
  if (!autopilot) {
    line = &w.CreateObject("Clock").AddComponent<FinishLine>();
    w.DontDestroyOnLoad(line->gameObject());
  }
  std::unique_ptr<Autopilot> pilot = autopilot ? std::make_unique<Autopilot>(w) : nullptr;

  Clock::time_point t0 = Clock::now();
  if (!w.LoadSceneNow("Island")) {
    std::fprintf(stderr, "the island does not load\n");
    std::exit(1);
  }
  w.Step(dt);  // the roster's start: navigation mesh and the first spawn
  r.loadSeconds = Since(t0);
  r.navTiles = NavMesh::Of(w).stats().tiles;
  r.navPolygons = NavMesh::Of(w).stats().polygons;

  SafeDistanceMapper* registry = w.FindObjectOfType<SafeDistanceMapper>();
  kz_MatchTimeManager* clock = w.FindObjectOfType<kz_MatchTimeManager>();
  auto finished = [&] { return line ? line->finishes > 0 : clock && clock->isFinish; };
  auto alive = [&] {
    int n = 0;
    if (registry)
      for (const VektPlayerPtr& p : registry->OthersActorsInScene) n += p && p->isAlive ? 1 : 0;
    return n;
  };
  const double start = w.time().timeAsDouble;
  double counting = 0;  // wall time spent counting, taken off the match
  t0 = Clock::now();
  while (!finished() && w.time().timeAsDouble - start < maxSeconds) {
    w.Step(dt);
    ++r.frames;
    Clock::time_point c = Clock::now();
    r.participantFrames += alive();
    counting += Since(c);
  }
  r.wallSeconds = Since(t0) - counting;
  r.simSeconds = w.time().timeAsDouble - start;
  r.finished = finished();
  r.alive = alive();
  if (pilot)
    r.pilotEnd = pilot->jumps() == 0                        ? "never left the airplane"
                 : pilot->phase() == Autopilot::Phase::Dead ? "died"
                                                            : "alive at the end";
  pilot.reset();
  w.Shutdown();
  return r;
}

double RealTime(const Result& r) {
  return r.wallSeconds > 0 ? r.simSeconds / r.wallSeconds : 0;
}

// Wall time per participant alive in a frame.
double CostPerParticipant(const Result& r) {
  return r.participantFrames > 0 ? r.wallSeconds / r.participantFrames : 0;
}

// The median of `repeat` runs of one match by × real time, and the range of × real time.
struct Measured {
  Result median;
  double lowest = 0, highest = 0;
};

Measured Measure(int bots, bool autopilot, float dt, double maxSeconds, int repeat) {
  std::vector<Result> runs;
  for (int i = 0; i < repeat; ++i) runs.push_back(Battle(bots, autopilot, dt, maxSeconds));
  std::sort(runs.begin(), runs.end(),
            [](const Result& a, const Result& b) { return RealTime(a) < RealTime(b); });
  return {runs[runs.size() / 2], RealTime(runs.front()), RealTime(runs.back())};
}

void Print(const Measured& m) {
  const Result& r = m.median;
  const double perFrame = r.frames ? r.wallSeconds * 1e6 / static_cast<double>(r.frames) : 0;
  char who[32];
  if (r.autopilot)
    std::snprintf(who, sizeof who, "pilot+%d", r.participants - 1);
  else
    std::snprintf(who, sizeof who, "%d", r.participants);
  std::printf("%-12s %8.2f %9.1f %9.2f %11.0f %13s %12.1f %14.2f %9s %7d %s\n", who, r.loadSeconds,
              r.simSeconds, r.wallSeconds, RealTime(r),
              (std::to_string(static_cast<int>(m.lowest)) + "-" + std::to_string(static_cast<int>(m.highest)))
                  .c_str(),
              perFrame, CostPerParticipant(r) * 1e6, r.finished ? "yes" : "no", r.alive,
              r.autopilot ? (std::string("autopilot ") + r.pilotEnd).c_str() : "");
  std::fflush(stdout);
}

}  // namespace
}  // namespace vekt

int main(int argc, char** argv) {
  double maxSeconds = 1800;
  float dt = 1.0f / 30.0f;
  int repeat = 3;
  bool autopilot = true;
  std::vector<int> sizes{10, 50, 100};
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--max-seconds")) maxSeconds = std::atof(argv[i + 1]);
    if (!std::strcmp(argv[i], "--dt")) dt = static_cast<float>(std::atof(argv[i + 1]));
    if (!std::strcmp(argv[i], "--repeat")) repeat = std::max(1, std::atoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--autopilot")) autopilot = std::atoi(argv[i + 1]) != 0;
    if (!std::strcmp(argv[i], "--sizes")) {
      sizes.clear();
      for (char* p = argv[i + 1]; *p;) {
        sizes.push_back(static_cast<int>(std::strtol(p, &p, 10)));
        if (*p == ',') ++p;
      }
    }
  }
  std::printf("%-12s %8s %9s %9s %11s %13s %12s %14s %9s %7s\n", "participants", "load s", "sim s", "wall s",
              "x real time", "(range)", "us / frame", "us / alive p.", "finished", "alive");
  std::vector<vekt::Measured> results;
  for (int n : sizes) {
    results.push_back(vekt::Measure(n, false, dt, maxSeconds, repeat));
    vekt::Print(results.back());
  }
  vekt::bench::Goals& goals = vekt::bench::ProgramGoals();
  // Ratios against the smallest size measured in this run.
  for (size_t i = 1; i < results.size(); ++i) {
    const double base = vekt::CostPerParticipant(results[0].median);
    const double ratio = base > 0 ? vekt::CostPerParticipant(results[i].median) / base : 0;
    goals.Check("cost per participant at " + std::to_string(results[i].median.participants) + " / at " +
                    std::to_string(results[0].median.participants),
                ratio, vekt::bench::Want::AtMost, 1.2);
  }
  if (autopilot) {
    const vekt::Measured headline = vekt::Measure(49, true, dt, maxSeconds, repeat);
    vekt::Print(headline);
    goals.Check("x real time, autopilot + 49 bots", vekt::RealTime(headline.median),
                vekt::bench::Want::AtLeast, 1000);
  }
  for (const vekt::Measured& m : results)
    if (m.median.participants == 50)
      goals.Check("x real time, 50 bots", vekt::RealTime(m.median), vekt::bench::Want::AtLeast, 1000);
  if (!results.empty())
    std::printf("navigation mesh: %d tiles, %d polygons\n", results.front().median.navTiles,
                results.front().median.navPolygons);
  return goals.Summarize("vekt_bench_bots");
}
