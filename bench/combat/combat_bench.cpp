// One frame of 1,000 bullets in flight among 100 players (1,000 hit boxes, their movement capsules)
// on a 257 × 257 hilly terrain, beside Bullet's own ray tests of the same segments on the same Bullet
// world (the base). The bullets' own bookkeeping (flight state, the move of their objects, the engine's
// ray casts, relaunching those that hit from the pool) must add at most a quarter to the ray tests.
//
// Bullets fly at chest height, about level, so some hit players or the ground every
// frame; each that stops is launched again from where it started, in both loops. They are replayed
// shots (no damage), so the scene stays the same from frame to frame.
#include <benchmark/benchmark.h>
#include <btBulletCollisionCommon.h>

#include <cmath>
#include <memory>
#include <vector>

#include "game/combat/bullet.h"
#include "game/combat/object_pool.h"
#include "game/match/match_setup.h"
#include "platform/engine.h"
#include "platform/physics.h"
#include "platform/random.h"
#include "runtime/physics_bullet.h"
#include "support/ratio.h"

namespace vekt {
namespace {

constexpr int kResolution = 257;
constexpr float kField = 512;  // metres on a side
constexpr float kHeight = 12;  // gentle hills: bullets fly a while before the ground takes them
constexpr int kPlayers = 100;
constexpr int kBullets = 1000;
constexpr float kSpeed = 200;
constexpr float kDt = 1.0f / 30;

float HeightAt(float x, float z) {
  return kHeight * 0.5f * (1 + std::sin(x * 0.02f) * std::cos(z * 0.017f)) * 0.8f;
}

struct Launch {
  Vector3 origin;
  Quaternion rotation;
};

struct Scene {
  std::unique_ptr<World> world = std::make_unique<World>();
  std::vector<Launch> launches;
  std::vector<kz_Bullet*> bullets;
  BulletData record;

  Scene() {
    World& w = *world;
    World::Scope scope(w);
    SetUpGameClient(w);
    Random r(12345);  // seeded: both loops see the same scene and launches on every run
    {
      World::Batch batch(w);
      GameObject& ground = w.CreateObject("Terrain");
      ground.setLayer(w.NameToLayer("Ground"));
      auto& t = ground.AddComponent<TerrainCollider>();
      t.resolution = kResolution;
      t.size = {kField, kHeight, kField};
      t.Generate(HeightAt);
      for (int i = 0; i < kPlayers; ++i) {
        float x = 200 + r.Value() * 100, z = 200 + r.Value() * 100;
        w.Instantiate("Player1", {x, HeightAt(x, z), z}, math::Euler(0, r.Value() * 360, 0));
      }
    }
    w.Step(kDt);
    record.Speed = kSpeed;
    record.isNetwork = true;
    record.WeaponID = 1;
    for (int i = 0; i < kBullets; ++i) {
      float x = 200 + r.Value() * 100, z = 200 + r.Value() * 100;
      float yaw = r.Value() * 360, pitch = r.Value() * 0.8f - 0.3f;  // degrees, about level
      Launch l{{x, HeightAt(x, z) + 1.4f, z}, math::Euler(pitch, yaw, 0)};
      launches.push_back(l);
      GameObject* go = kz_ObjectPool::Of(w).Instantiate("bullet", l.origin, l.rotation);
      bullets.push_back(go->GetComponent<kz_Bullet>());
      bullets.back()->SetUp(record);
    }
    w.Step(kDt);  // the frame's end removes the trails the bullets do without
  }
};

// What the engine runs for the bullets in one frame: the flights' Update and LateUpdate, and the
// relaunch from the pool of those that hit (about a tenth every frame).
void BM_BulletsInFlight(benchmark::State& state) {
  Scene scene;
  World& w = *scene.world;
  World::Scope scope(w);
  kz_ObjectPool& pool = kz_ObjectPool::Of(w);
  kz_BulletFlights& flights = kz_BulletFlights::Of(w);
  int64_t relaunched = 0;
  std::vector<size_t> stopped;
  for (auto _ : state) {
    flights.Update();
    flights.LateUpdate();
    stopped.clear();
    for (size_t i = 0; i < scene.bullets.size(); ++i)
      if (!scene.bullets[i]->flying()) stopped.push_back(i);
    for (size_t i : stopped) {
      const Launch& l = scene.launches[i];
      GameObject* go = pool.Instantiate("bullet", l.origin, l.rotation);
      scene.bullets[i] = go->GetComponent<kz_Bullet>();
      scene.bullets[i]->SetUp(scene.record);
      ++relaunched;
    }
  }
  state.counters["relaunched/frame"] = double(relaunched) / double(state.iterations());
}
BENCHMARK(BM_BulletsInFlight)->Unit(benchmark::kMicrosecond);

// Bullet's closest-hit ray test, seeing what a bullet sees (its layer mask, no triggers).
struct BulletRay final : btCollisionWorld::ClosestRayResultCallback {
  BulletRay(const btVector3& from, const btVector3& to, const QueryFilter& f)
      : ClosestRayResultCallback(from, to), filter(f) {}
  const QueryFilter& filter;
  bool needsCollision(btBroadphaseProxy* proxy) const override {
    return filter.AcceptsObject(static_cast<const btCollisionObject*>(proxy->m_clientObject));
  }
};

// The same segments as Bullet's own ray tests on the same Bullet world: a position per bullet, moved
// by the same step, sent back to its start on a hit.
void BM_RayTestsOfTheSameSegments(benchmark::State& state) {
  Scene scene;
  World& w = *scene.world;
  World::Scope scope(w);
  Physics::Impl& physics = w.physics().impl();
  const QueryFilter filter = physics.Filter(BulletMask(w, {}), QueryTriggers::Ignore);
  btCollisionWorld& bullet = *physics.dynamics;
  std::vector<Vector3> position, step;
  for (const Launch& l : scene.launches) {
    position.push_back(l.origin);
    // A bullet without spread moves by (forward × speed + forward) per second.
    step.push_back(math::Rotate(l.rotation, math::Forward()) * (kSpeed + 1) * kDt);
  }
  int64_t relaunched = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < position.size(); ++i) {
      const btVector3 from = ToBt(position[i]), to = ToBt(position[i] + step[i]);
      BulletRay ray(from, to, filter);
      bullet.rayTest(from, to, ray);
      if (ray.hasHit()) {
        position[i] = scene.launches[i].origin;
        ++relaunched;
      } else {
        position[i] += step[i];
      }
    }
    benchmark::ClobberMemory();
  }
  state.counters["relaunched/frame"] = double(relaunched) / double(state.iterations());
}
BENCHMARK(BM_RayTestsOfTheSameSegments)->Unit(benchmark::kMicrosecond);

VEKT_BENCH_RATIO(BM_BulletsInFlight, BM_RayTestsOfTheSameSegments,
                 "1,000 bullets in flight over Bullet's ray tests of their segments", 1.25);

}  // namespace
}  // namespace vekt
