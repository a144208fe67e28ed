// Frame cost of a World with 2,000 updating components and 200 colliders on moving objects, beside
// the same 2,000 update bodies called in a plain loop (the base: what the work itself costs); and the
// same frame from 500 to 4,000 components (a tenth with colliders), whose cost per component must stay
// flat.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "platform/engine.h"
#include "platform/physics.h"
#include "support/ratio.h"

namespace vekt {
namespace {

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
};

void BM_FrameOfWorld(benchmark::State& state) {
  Scene scene;
  for (auto _ : state) scene.world->Step(kDt);
}
BENCHMARK(BM_FrameOfWorld)->Unit(benchmark::kMicrosecond);

void BM_FrameBasePlainLoop(benchmark::State& state) {
  Scene scene;
  for (auto _ : state) {
    for (Spinner* s : scene.spinners) Spinner::Work(s->transform(), kDt, s->speed);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FrameBasePlainLoop)->Unit(benchmark::kMicrosecond);

// The runtime's share of a frame: hooks, scheduler, fixed steps and collider upkeep over the bare work.
VEKT_BENCH_RATIO(BM_FrameOfWorld, BM_FrameBasePlainLoop,
                 "frame of 2000 components + 200 colliders / plain loop", 3);

// Frames of N components, a tenth of them with colliders; one iteration runs 4000 / N frames, so every
// size reports the time of 4,000 component updates and the sizes compare directly.
constexpr int kSweepTop = 4000;
void BM_FrameSweep(benchmark::State& state) {
  const int components = static_cast<int>(state.range(0));
  Scene scene(components, components / 10);
  const int frames = kSweepTop / components;
  for (auto _ : state)
    for (int f = 0; f < frames; ++f) scene.world->Step(kDt);
  state.counters["frames/iteration"] = frames;
}
BENCHMARK(BM_FrameSweep)->Arg(500)->Arg(1000)->Arg(2000)->Arg(kSweepTop)->Unit(benchmark::kMicrosecond);

// (Registered by hand: the benchmarks' names carry their argument.)
const bench::RatioRegistrar sweepUp("BM_FrameSweep/4000", "BM_FrameSweep/500",
                                    "cost per component, 4000 over 500 components", 1.2);
const bench::RatioRegistrar sweepDown("BM_FrameSweep/500", "BM_FrameSweep/4000",
                                      "cost per component, 500 over 4000 components", 1.2);

}  // namespace
}  // namespace vekt
