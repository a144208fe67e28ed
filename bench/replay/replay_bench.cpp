// What recording a match costs: the same offline battle royale on the island (one client, the master,
// its player flown by the autopilot, `--bots` bots, the same seed, so the same match) played without
// and with the replay recorder, on
// one core, as fast as the machine steps it. Printed: the wall cost of one frame each way and their
// ratio (the goal: at most 1.05), and the replay's size per participant-minute (the goal: at most
// 20 KB). The runs alternate, `--repeat` times each; the figures are the medians, as the machine may
// be shared. The map load is not timed.
//
//   vekt_bench_replay [--bots 20] [--max-seconds 240] [--dt 0.0333] [--repeat 3]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "game/bots/autopilot.h"
#include "game/match/match_setup.h"
#include "game/match/match_time_manager.h"
#include "game/match/properties_keys.h"
#include "game/match/safe_distance_mapper.h"
#include "game/replay/replay_recorder.h"
#include "platform/engine.h"
#include "platform/network.h"
#include "support/goals.h"
#include "support/offline_battle.h"

namespace vekt {
namespace {

using Clock = std::chrono::steady_clock;

struct Result {
  double wallSeconds = 0, simSeconds = 0;
  long frames = 0;
  size_t bytes = 0;
  int participants = 0;
  double perFrame() const { return frames ? wallSeconds / static_cast<double>(frames) : 0; }
};

Result Battle(int bots, bool record, float dt, double maxSeconds, const std::filesystem::path& folder) {
  Result r;
  WorldOptions options;
  options.name = "bench";
  options.seed = 11;
  World w(options);
  SetUpGameClient(w);
  World::Scope scope(w);
  ReplayRecorder* recorder = nullptr;
  if (record) recorder = &ReplayRecorder::Start(w, {folder, options.seed, "", 10, false});
  // The local player joins the match on a team of its own choosing and the autopilot flies it; the
  // map's own clock runs the match.
  bench::EnterOfflineBattleRoom(w, bots, true, dt);
  Autopilot pilot(w);
  if (!w.LoadSceneNow("Island")) {
    std::fprintf(stderr, "the island does not load\n");
    std::exit(1);
  }
  w.Step(dt);  // the roster's start: navigation mesh and the first spawn
  const double start = w.time().timeAsDouble;
  const Clock::time_point t0 = Clock::now();
  kz_MatchTimeManager* clock = w.FindObjectOfType<kz_MatchTimeManager>();
  while (!(clock && clock->isFinish) && w.time().timeAsDouble - start < maxSeconds) {
    w.Step(dt);
    ++r.frames;
  }
  r.wallSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
  r.simSeconds = w.time().timeAsDouble - start;
  if (SafeDistanceMapper* registry = w.FindObjectOfType<SafeDistanceMapper>())
    r.participants = static_cast<int>(registry->OthersActorsInScene.size());
  w.Shutdown();  // ends the recording: the file is closed
  if (recorder == nullptr) return r;
  for (const auto& f : std::filesystem::directory_iterator(folder)) r.bytes += f.file_size();
  std::filesystem::remove_all(folder);
  return r;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace
}  // namespace vekt

int main(int argc, char** argv) {
  using namespace vekt;
  int bots = 20, repeat = 3;
  double maxSeconds = 240;
  float dt = 1.0f / 30.0f;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--bots")) bots = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--max-seconds")) maxSeconds = std::atof(argv[i + 1]);
    if (!std::strcmp(argv[i], "--dt")) dt = static_cast<float>(std::atof(argv[i + 1]));
    if (!std::strcmp(argv[i], "--repeat")) repeat = std::max(1, std::atoi(argv[i + 1]));
  }
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("vekt-bench-replay-" + std::to_string(::getpid()));
  std::vector<double> plain, recorded, sizes;
  Result last;
  for (int i = 0; i < repeat; ++i) {
    plain.push_back(Battle(bots, false, dt, maxSeconds, folder).perFrame());
    last = Battle(bots, true, dt, maxSeconds, folder);
    recorded.push_back(last.perFrame());
    const double minutes = last.simSeconds / 60;
    if (last.participants > 0 && minutes > 0)
      sizes.push_back(last.bytes / 1024.0 / last.participants / minutes);
  }
  const double without = Median(plain), with = Median(recorded), size = Median(sizes);
  std::printf("match: %d participants, %.0f simulated s, %ld frames\n", last.participants, last.simSeconds,
              last.frames);
  std::printf("frame without the recorder  %10.1f us\n", without * 1e6);
  std::printf("frame with the recorder     %10.1f us\n", with * 1e6);
  std::printf("replay size                 %10.2f KB per participant-minute (%zu bytes)\n", size, last.bytes);
  bench::Goals& goals = bench::ProgramGoals();
  goals.Check("recorded frame / plain frame, same match", without > 0 ? with / without : 0,
              bench::Want::AtMost, 1.05);
  goals.Check("replay, KB per participant-minute", size, bench::Want::AtMost, 20);
  return goals.Summarize("vekt_bench_replay");
}
