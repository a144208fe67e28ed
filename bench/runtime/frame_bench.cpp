// Frame cost of a World with 2,000 updating components and 200 colliders on moving objects, beside
// the same 2,000 update bodies called in a plain loop (the base: what the work itself costs); and the
// same frame from 500 to 4,000 components (a tenth with colliders), whose cost per component must stay
// flat.
//
// The loops compared run in turns (which goes first rotates), each on its own clock, so that a change
// in the machine's load falls on all of them alike. A turn is a few milliseconds long: the first
// frame of a turn finds its World's memory cold (the other turns used the caches), the
// rest find it as a game's one World finds it, frame after frame.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine.h"
#include "platform/physics.h"
#include "support/goals.h"

namespace vekt {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kComponents = 2000;
constexpr int kColliders = 200;
constexpr float kDt = 1.0f / 30.0f;

// The per-frame work of one component: a small move of its object.
struct Spinner : Component {
  float speed = 1.0f;
  void Update() override { Work(transform(), world().time().deltaTime, speed); }
  static void Work(Transform& t, float dt, float speed) {
    Vector3 p = t.localPosition();
    p.x += speed * dt;
    if (p.x > 50) p.x = -50;
    t.setLocalPosition(p);
  }
};

struct Scene {
  std::unique_ptr<World> world = std::make_unique<World>();
  std::vector<Spinner*> spinners;
  explicit Scene(int components = kComponents, int colliders = kColliders) {
    for (int i = 0; i < components; ++i) {
      GameObject& go = world->CreateObject("Spinner");
      go.transform().setPosition({float(i % 100) - 50, 1, float(i / 100) * 2});
      Spinner& s = go.AddComponent<Spinner>();
      s.speed = 0.5f + float(i % 7);
      spinners.push_back(&s);
      if (i < colliders) go.AddComponent<BoxCollider>();
    }
    world->Step(kDt);
  }
  void Frame() { world->Step(kDt); }
  void PlainLoop() {
    for (Spinner* s : spinners) Spinner::Work(s->transform(), kDt, s->speed);
    benchmark::ClobberMemory();
  }
};

// Loops that take turns: each turn runs one loop `repeat` times on its clock.
struct Turns {
  struct Loop {
    std::function<void()> run;
    int repeat;
    Clock::duration time{};
  };
  std::vector<Loop> loops;
  size_t first = 0;
  int64_t turns = 0;

  void Run() {
    for (size_t k = 0; k < loops.size(); ++k) {
      Loop& l = loops[(first + k) % loops.size()];
      const auto start = Clock::now();
      for (int r = 0; r < l.repeat; ++r) l.run();
      l.time += Clock::now() - start;
    }
    first = (first + 1) % loops.size();
    ++turns;
  }
  // Microseconds of one run of loop `i`.
  double Us(size_t i) const {
    const Loop& l = loops[i];
    return std::chrono::duration<double, std::micro>(l.time).count() / double(turns * l.repeat);
  }
};

// A turn: 40 frames of the World, 40 plain loops.
void BM_FrameOfWorldBesidePlainLoop(benchmark::State& state) {
  Scene world, plain;
  Turns turns;
  turns.loops.push_back({[&] { world.Frame(); }, 40});
  turns.loops.push_back({[&] { plain.PlainLoop(); }, 40});
  for (auto _ : state) turns.Run();
  state.counters["world_us"] = turns.Us(0);
  state.counters["plain_us"] = turns.Us(1);
  std::printf("frame of 2000 components + 200 colliders %.1f us, the plain loop %.1f us\n", turns.Us(0),
              turns.Us(1));
  // The runtime's share of a frame: hooks, scheduler, fixed steps and collider upkeep over the bare work.
  bench::ProgramGoals().Check("frame of 2000 components + 200 colliders / plain loop",
                              turns.Us(0) / turns.Us(1), bench::Want::AtMost, 3);
}
BENCHMARK(BM_FrameOfWorldBesidePlainLoop)->Unit(benchmark::kMillisecond)->Iterations(300);

// Frames of N components, a tenth of them with colliders. A turn is 160,000 component updates at every
// size (40 frames of 4,000, 320 of 500), so the times compare directly as cost per component.
constexpr std::array<int, 4> kSizes{500, 1000, 2000, 4000};
constexpr int kTurnUpdates = 160000;
void BM_FrameSweep(benchmark::State& state) {
  std::vector<std::unique_ptr<Scene>> scenes;
  Turns turns;
  for (int n : kSizes) {
    scenes.push_back(std::make_unique<Scene>(n, n / 10));
    Scene* s = scenes.back().get();
    turns.loops.push_back({[s] { s->Frame(); }, kTurnUpdates / n});
  }
  for (auto _ : state) turns.Run();
  // Per 4,000 component updates.
  auto per4000 = [&](size_t i) { return turns.Us(i) * 4000.0 / kSizes[i]; };
  std::string line = "4000 component updates:";
  for (size_t i = 0; i < kSizes.size(); ++i) {
    state.counters[std::to_string(kSizes[i]) + "_us"] = per4000(i);
    char part[64];
    std::snprintf(part, sizeof part, " %.1f us at %d", per4000(i), kSizes[i]);
    line += part;
  }
  std::printf("%s components\n", line.c_str());
  const double up = per4000(kSizes.size() - 1) / per4000(0);
  bench::ProgramGoals().Check("cost per component, 4000 over 500 components", up, bench::Want::AtMost, 1.2);
  bench::ProgramGoals().Check("cost per component, 500 over 4000 components", 1 / up, bench::Want::AtMost,
                              1.2);
}
BENCHMARK(BM_FrameSweep)->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace
}  // namespace vekt
