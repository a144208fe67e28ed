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

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "game/combat/bullet.h"
#include "game/combat/object_pool.h"
#include "game/match/match_setup.h"
#include "platform/engine.h"
#include "platform/physics.h"
#include "platform/random.h"
#include "runtime/physics_bullet.h"
#include "support/goals.h"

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
      t.setResolution(kResolution);
      t.setSize({kField, kHeight, kField});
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
class BulletFrames {
 public:
  int64_t Frame() {
    World& w = *scene_.world;
    World::Scope scope(w);
    kz_ObjectPool& pool = kz_ObjectPool::Of(w);
    kz_BulletFlights& flights = kz_BulletFlights::Of(w);
    flights.Update();
    flights.LateUpdate();
    stopped_.clear();
    for (size_t i = 0; i < scene_.bullets.size(); ++i)
      if (!scene_.bullets[i]->flying()) stopped_.push_back(i);
    for (size_t i : stopped_) {
      const Launch& l = scene_.launches[i];
      GameObject* go = pool.Instantiate("bullet", l.origin, l.rotation);
      scene_.bullets[i] = go->GetComponent<kz_Bullet>();
      scene_.bullets[i]->SetUp(scene_.record);
    }
    return static_cast<int64_t>(stopped_.size());
  }

 private:
  Scene scene_;
  std::vector<size_t> stopped_;
};

// Bullet's closest-hit ray test, seeing what a bullet sees (its layer mask, no triggers).
struct BulletRay final : btCollisionWorld::ClosestRayResultCallback {
  BulletRay(const btVector3& from, const btVector3& to, const QueryFilter& f)
      : ClosestRayResultCallback(from, to), filter(f) {}
  const QueryFilter& filter;
  bool needsCollision(btBroadphaseProxy* proxy) const override {
    return filter.AcceptsObject(static_cast<const btCollisionObject*>(proxy->m_clientObject));
  }
};

// The same segments as Bullet's own ray tests on the same Bullet world (or, for the breakdown, as the
// engine's ray casts): a position per bullet, moved by the same step, sent back to its start on a hit.
class RayTestFrames {
 public:
  explicit RayTestFrames(bool engine) : engine_(engine) {
    World::Scope scope(*scene_.world);
    for (const Launch& l : scene_.launches) {
      position_.push_back(l.origin);
      // A bullet without spread moves by (forward × speed + forward) per second.
      step_.push_back(math::Rotate(l.rotation, math::Forward()) * (kSpeed + 1) * kDt);
    }
  }
  int64_t Frame() {
    World& w = *scene_.world;
    World::Scope scope(w);
    const uint32_t mask = BulletMask(w, {});
    Physics::Impl& physics = w.physics().impl();
    const QueryFilter filter = physics.Filter(mask, QueryTriggers::Ignore);
    btCollisionWorld& bullet = *physics.dynamics;
    int64_t relaunched = 0;
    for (size_t i = 0; i < position_.size(); ++i) {
      bool hit = false;
      if (engine_) {
        RaycastHit h;
        hit = w.physics().Raycast(position_[i], step_[i] / math::Length(step_[i]), &h, math::Length(step_[i]),
                                  mask, QueryTriggers::Ignore);
      } else {
        const btVector3 from = ToBt(position_[i]), to = ToBt(position_[i] + step_[i]);
        BulletRay ray(from, to, filter);
        bullet.rayTest(from, to, ray);
        hit = ray.hasHit();
      }
      if (hit) {
        position_[i] = scene_.launches[i].origin;
        ++relaunched;
      } else {
        position_[i] += step_[i];
      }
    }
    benchmark::ClobberMemory();
    return relaunched;
  }

 private:
  bool engine_;
  Scene scene_;
  std::vector<Vector3> position_, step_;
};

// The loops frame by frame in turn (which goes first rotates), each on its own clock, so that a
// change in the machine's load falls on all alike; the ratio is their summed times. The engine's ray
// casts of the same segments show how much of the difference is the cast itself.
void BM_BulletsBesideRayTests(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  BulletFrames bullets;
  RayTestFrames rays(/*engine=*/false), engineRays(/*engine=*/true);
  std::array<Clock::duration, 3> time{};
  std::array<int64_t, 3> relaunched{};
  auto frame = [&](size_t which) {
    return which == 0 ? bullets.Frame() : which == 1 ? rays.Frame() : engineRays.Frame();
  };
  size_t first = 0;
  for (auto _ : state) {
    for (size_t turn = 0; turn < 3; ++turn) {
      const size_t which = (first + turn) % 3;
      const auto start = Clock::now();
      relaunched[which] += frame(which);
      time[which] += Clock::now() - start;
    }
    first = (first + 1) % 3;
  }
  const double frames = static_cast<double>(state.iterations());
  auto us = [&](size_t which) {
    return std::chrono::duration<double, std::micro>(time[which]).count() / frames;
  };
  state.counters["bullets_us"] = us(0);
  state.counters["ray_tests_us"] = us(1);
  state.counters["engine_casts_us"] = us(2);
  state.counters["relaunched/frame"] = static_cast<double>(relaunched[0]) / frames;
  state.counters["ray_relaunched/frame"] = static_cast<double>(relaunched[1]) / frames;
  std::printf(
      "bullets %.0f us, Bullet's ray tests %.0f us, the engine's casts %.0f us a frame (%.2f of the ray "
      "tests)\n",
      us(0), us(1), us(2), us(2) / us(1));
  vekt::bench::ProgramGoals().Check("1,000 bullets in flight over Bullet's ray tests of their segments",
                                    us(0) / us(1), vekt::bench::Want::AtMost, 1.25);
}
// One run of a fixed length: the two scenes are built once.
BENCHMARK(BM_BulletsBesideRayTests)->Unit(benchmark::kMicrosecond)->Iterations(600);

}  // namespace
}  // namespace vekt
