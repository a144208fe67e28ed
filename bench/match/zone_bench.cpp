// One zone check over 100 registered players, beside a plain loop that computes the same 100
// horizontal distances from an array of positions (the base: what the measuring itself costs). The
// check must stay a walk over its lists: no allocation and no search per participant.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "game/combat/health_manager.h"
#include "game/match/safe_distance_mapper.h"
#include "platform/engine.h"
#include "support/ratio.h"

namespace vekt {
namespace {

constexpr int kParticipants = 100;

Vector3 PositionOf(int i) {
  // Spread over a disc well inside the zone, so the check measures and marks without hitting.
  return {float(i % 10) * 60 - 270, float(i % 3), float(i / 10) * 60 - 270};
}

struct Scene {
  std::unique_ptr<World> world = std::make_unique<World>();
  SafeDistanceMapper* check = nullptr;
  Scene() {
    World::Scope scope(*world);
    GameObject& zone = world->CreateObject("SafeZone");
    zone.transform().setLocalScale({2000, 1000, 2000});
    check = &zone.AddComponent<SafeDistanceMapper>();
    for (int i = 0; i < kParticipants; ++i) {
      GameObject& body = world->CreateObject("Player" + std::to_string(i));
      body.setTag("Player");
      body.transform().setPosition(PositionOf(i));
      check->AllPlayersInGame.emplace_back(&body.AddComponent<kz_PlayerHealthManager>());
    }
  }
};

void BM_ZoneCheck100(benchmark::State& state) {
  Scene scene;
  World::Scope scope(*scene.world);
  for (auto _ : state) {
    scene.check->CheckNow();
    benchmark::ClobberMemory();
  }
  if (scene.check->outsideAtLastCheck() != 0) state.SkipWithError("a participant was outside");
}
BENCHMARK(BM_ZoneCheck100);

void BM_ZoneCheckBasePlainLoop(benchmark::State& state) {
  std::vector<Vector3> positions;
  for (int i = 0; i < kParticipants; ++i) positions.push_back(PositionOf(i));
  std::vector<char> inside(kParticipants);
  const Vector3 centre(0, 0, 0);
  const float radius = 1000;
  for (auto _ : state) {
    for (size_t i = 0; i < positions.size(); ++i) {
      const float dx = positions[i].x - centre.x, dz = positions[i].z - centre.z;
      inside[i] = std::sqrt(dx * dx + dz * dz) < radius;
    }
    benchmark::DoNotOptimize(inside.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ZoneCheckBasePlainLoop);

VEKT_BENCH_RATIO(BM_ZoneCheck100, BM_ZoneCheckBasePlainLoop,
                 "one zone check of 100 players over the plain loop", 3.0);

}  // namespace
}  // namespace vekt
