// Frame cost of a World with 2,000 updating components and 200 colliders on moving objects, beside
// the same 2,000 update bodies called in a plain loop (the base: what the work itself costs).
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
  Scene() {
    for (int i = 0; i < kComponents; ++i) {
      GameObject& go = world->CreateObject("Spinner");
      go.transform().setPosition({float(i % 100) - 50, 1, float(i / 100) * 2});
      Spinner& s = go.AddComponent<Spinner>();
      s.speed = 0.5f + float(i % 7);
      spinners.push_back(&s);
      if (i < kColliders) go.AddComponent<BoxCollider>();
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
                 "frame of 2000 components + 200 colliders / plain loop", 0);

}  // namespace
}  // namespace vekt
