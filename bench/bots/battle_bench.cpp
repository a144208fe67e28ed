// A headless battle royale of bots on the island, on one core, as fast as the machine steps it: one
// offline client (the master, whose local player watches from the airplane) and 10, 50 and 100 bot
// participants, from the first frame to the last survivor (or a cap on simulated time).
//
// Printed per size: simulated seconds, wall seconds, simulated seconds per wall second (× real time),
// the wall cost of one frame and of one participant alive in one frame (the wall time over the
// participants alive summed over the frames, since the field thins out as the match goes on); then the
// cost per participant at 50 and 100 over the cost at 10, measured in the same run (the goal: within
// 20 %). The map load (scene,
// navigation mesh, spawning) is timed apart and not part of the match figures.
//
//   vekt_bench_bots [--max-seconds S] [--sizes 10,50,100] [--dt 0.0333]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "game/bots/ai_manager.h"
#include "game/match/collaborators.h"
#include "game/match/match_setup.h"
#include "game/match/properties_keys.h"
#include "game/match/safe_distance_mapper.h"
#include "platform/engine.h"
#include "platform/navigation.h"
#include "platform/network.h"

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

Result Battle(int bots, float dt, double maxSeconds) {
  Result r;
  r.participants = bots;
  WorldOptions options;
  options.name = "bench";
  options.seed = 7;
  options.echoLog = std::getenv("VEKT_BENCH_LOG") != nullptr;
  World w(options);
  SetUpGameClient(w);
  World::Scope scope(w);
  NetworkService& net = *NetworkService::Of(w);
  net.SetNickName("watcher");
  net.SetOfflineMode(true);
  for (int i = 0; i < 10 && !net.IsConnected(); ++i) w.Step(dt);
  RoomOptions room;
  room.maxPlayers = bots + 1;
  room.customRoomProperties = {
      {PropertiesKeys::GameModeKey, "FFA"},      {PropertiesKeys::SceneNameKey, "Island"},
      {PropertiesKeys::RoomGoal, int32_t{1000}}, {PropertiesKeys::TimeRoomKey, int32_t{3600}},
      {PropertiesKeys::WithBotsKey, true},       {PropertiesKeys::RoomRoundKey, int32_t{1}}};
  net.CreateRoom("bench", room);
  for (int i = 0; i < 10 && !net.InRoom(); ++i) w.Step(dt);
  if (!net.InRoom()) {
    std::fprintf(stderr, "no offline room\n");
    std::exit(1);
  }
  FinishLine& line = w.CreateObject("Clock").AddComponent<FinishLine>();
  w.DontDestroyOnLoad(line.gameObject());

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
  auto alive = [&] {
    int n = 0;
    if (registry)
      for (const VektPlayerPtr& p : registry->OthersActorsInScene) n += p && p->isAlive ? 1 : 0;
    return n;
  };
  const double start = w.time().timeAsDouble;
  double counting = 0;  // wall time spent counting, taken off the match
  t0 = Clock::now();
  while (line.finishes == 0 && w.time().timeAsDouble - start < maxSeconds) {
    w.Step(dt);
    ++r.frames;
    Clock::time_point c = Clock::now();
    r.participantFrames += alive();
    counting += Since(c);
  }
  r.wallSeconds = Since(t0) - counting;
  r.simSeconds = w.time().timeAsDouble - start;
  r.finished = line.finishes > 0;
  r.alive = alive();
  w.Shutdown();
  return r;
}

}  // namespace
}  // namespace vekt

int main(int argc, char** argv) {
  double maxSeconds = 1800;
  float dt = 1.0f / 30.0f;
  std::vector<int> sizes{10, 50, 100};
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--max-seconds")) maxSeconds = std::atof(argv[i + 1]);
    if (!std::strcmp(argv[i], "--dt")) dt = static_cast<float>(std::atof(argv[i + 1]));
    if (!std::strcmp(argv[i], "--sizes")) {
      sizes.clear();
      for (char* p = argv[i + 1]; *p;) {
        sizes.push_back(static_cast<int>(std::strtol(p, &p, 10)));
        if (*p == ',') ++p;
      }
    }
  }
  std::printf("%-12s %8s %9s %9s %11s %12s %14s %9s %7s\n", "participants", "load s", "sim s", "wall s",
              "x real time", "us / frame", "us / alive p.", "finished", "alive");
  std::vector<vekt::Result> results;
  for (int n : sizes) {
    vekt::Result r = vekt::Battle(n, dt, maxSeconds);
    const double perFrame = r.frames ? r.wallSeconds * 1e6 / static_cast<double>(r.frames) : 0;
    const double perParticipant = r.participantFrames > 0 ? r.wallSeconds * 1e6 / r.participantFrames : 0;
    std::printf("%-12d %8.2f %9.1f %9.2f %11.0f %12.1f %14.2f %9s %7d\n", r.participants, r.loadSeconds,
                r.simSeconds, r.wallSeconds, r.wallSeconds > 0 ? r.simSeconds / r.wallSeconds : 0, perFrame,
                perParticipant, r.finished ? "yes" : "no", r.alive);
    std::fflush(stdout);
    results.push_back(r);
  }
  if (!results.empty())
    std::printf("navigation mesh: %d tiles, %d polygons\n", results.front().navTiles,
                results.front().navPolygons);
  // Ratios against the smallest size measured in this run.
  if (results.size() > 1) {
    // Wall time per participant alive in a frame.
    auto cost = [](const vekt::Result& r) {
      return r.participantFrames > 0 ? r.wallSeconds / r.participantFrames : 0;
    };
    for (size_t i = 1; i < results.size(); ++i) {
      double ratio = cost(results[0]) > 0 ? cost(results[i]) / cost(results[0]) : 0;
      std::printf("cost per participant at %d over %d: %.2f (goal <= 1.20: %s)\n", results[i].participants,
                  results[0].participants, ratio, ratio <= 1.2 ? "met" : "missed");
    }
  }
  for (const vekt::Result& r : results)
    if (r.participants == 50)
      std::printf("x real time at 50 participants: %.0f (goal >= 1000: %s)\n",
                  r.wallSeconds > 0 ? r.simSeconds / r.wallSeconds : 0,
                  r.wallSeconds > 0 && r.simSeconds / r.wallSeconds >= 1000 ? "met" : "missed");
  return 0;
}
