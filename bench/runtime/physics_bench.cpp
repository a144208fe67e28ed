// Ray casts against 100 standing capsules on a 257 × 257 hilly terrain: Physics::Raycast (layer mask,
// trigger rule, hit collider and distance) beside Bullet's own rayTest on the same shapes at the same
// poses, for a bullet's step in one frame (3 m) and for a long sight line (100 m).
#include <BulletCollision/CollisionShapes/btHeightfieldTerrainShape.h>
#include <benchmark/benchmark.h>
#include <btBulletCollisionCommon.h>

#include <cmath>
#include <memory>
#include <vector>

#include "platform/engine.h"
#include "platform/physics.h"
#include "support/ratio.h"

namespace vekt {
namespace {

constexpr int kResolution = 257;
constexpr float kField = 512;  // metres on a side
constexpr float kHeight = 40;  // highest hill
constexpr int kCapsules = 100;
constexpr float kRadius = 0.4f, kTall = 1.8f;
constexpr int kRays = 4096;

// The sine times cosine lies between -1 and 1, so heights run from 0 to 32 m (40 × 0.5 × 2 × 0.8),
// within the terrain's kHeight. Both scenes sample this function, which keeps their ground the
// same.
float HeightAt(float x, float z) {
  return kHeight * 0.5f * (1 + std::sin(x * 0.02f) * std::cos(z * 0.017f)) * 0.8f;
}

// A small deterministic generator: both scenes and the rays come out the same on every run.
struct Lcg {
  uint32_t s = 12345;
  float Next() {
    s = s * 1664525u + 1013904223u;
    // The top 24 bits fit a float exactly, so the result is at least 0 and below 1; converting all
    // 32 bits could round up to 1.
    return float(s >> 8) / float(1u << 24);
  }
};

struct Ray {
  Vector3 origin, direction;
};

// Where the capsules stand and where the rays start: among the capsules, at chest height.
struct Layout {
  std::vector<Vector3> capsules;  // centres
  std::vector<Ray> rays;
  // Capsules and rays draw from one generator in sequence, so changing kCapsules shifts every ray
  // as well. Starts lie 200 to 300 m along x and z, so even a 100 m ray stays between 100 and 400,
  // inside the 512 m field.
  Layout() {
    Lcg r;
    auto ground = [](float x, float z) { return HeightAt(x, z); };
    for (int i = 0; i < kCapsules; ++i) {
      float x = 200 + r.Next() * 100, z = 200 + r.Next() * 100;
      capsules.push_back({x, ground(x, z) + kTall / 2, z});
    }
    for (int i = 0; i < kRays; ++i) {
      float x = 200 + r.Next() * 100, z = 200 + r.Next() * 100;
      // Pitch runs from -0.21 to 0.09 rad, so about 70% of the rays point downwards. The direction
      // built from these angles has length 1, which lets the ray length be given in metres.
      float yaw = r.Next() * 2 * math::kPi, pitch = (r.Next() - 0.7f) * 0.3f;
      rays.push_back({{x, ground(x, z) + 1.5f, z},
                      {std::sin(yaw) * std::cos(pitch), std::sin(pitch), std::cos(yaw) * std::cos(pitch)}});
    }
  }
};

struct EngineScene {
  std::unique_ptr<World> world = std::make_unique<World>();
  explicit EngineScene(const Layout& l) {
    {
      // The inner braces end the batch before the world is stepped.
      World::Batch batch(*world);
      auto& t = world->CreateObject("Terrain").AddComponent<TerrainCollider>();
      t.setResolution(kResolution);
      t.setSize({kField, kHeight, kField});
      t.Generate(HeightAt);
      for (const Vector3& c : l.capsules) {
        GameObject& go = world->CreateObject("Capsule");
        go.transform().setPosition(c);
        auto& cap = go.AddComponent<CapsuleCollider>();
        cap.setRadius(kRadius);
        cap.setHeight(kTall);
      }
    }
    world->Step(1.0f / 30);
  }
};

// Bullet keeps plain pointers to the shapes, height samples and objects, so this struct owns them
// for as long as the world uses them. All the capsule objects share one shape.
struct BulletScene {
  btDefaultCollisionConfiguration config;
  btCollisionDispatcher dispatcher{&config};
  btDbvtBroadphase broadphase;
  std::vector<float> heights;
  std::unique_ptr<btHeightfieldTerrainShape> field;
  // Bullet's capsule height covers only the part between the centres of the round ends: 1.8 - 2 ×
  // 0.4 = 1.0 m, which gives the same 1.8 m overall.
  btCapsuleShape capsule{kRadius, kTall - 2 * kRadius};
  std::vector<std::unique_ptr<btCollisionObject>> objects;
  std::unique_ptr<btCollisionWorld> world;  // destroyed first

  explicit BulletScene(const Layout& l) {
    world = std::make_unique<btCollisionWorld>(&dispatcher, &broadphase, &config);
    // 257 samples span 256 cells, so samples are 512 / 256 = 2 m apart.
    const float step = kField / (kResolution - 1);
    float lo = 1e9f, hi = -1e9f;
    for (int z = 0; z < kResolution; ++z)
      for (int x = 0; x < kResolution; ++x) {
        float h = HeightAt(x * step, z * step);
        heights.push_back(h);
        lo = std::min(lo, h);
        hi = std::max(hi, h);
      }
    // The shape reads the samples in place, so it is built once the vector has stopped growing; a
    // later push_back could move them. Rows run along x, one per z, and up axis 1 is y.
    field = std::make_unique<btHeightfieldTerrainShape>(kResolution, kResolution, heights.data(), lo, hi, 1,
                                                        false);
    field->setLocalScaling(btVector3(step, 1, step));
    // Bullet centres a heightfield on its own origin, vertically midway between lo and hi. This
    // offset puts the first sample back at x = 0, z = 0 and the heights at their world values.
    Add(field.get(), btVector3(kField / 2, (lo + hi) / 2, kField / 2));
    for (const Vector3& c : l.capsules) Add(&capsule, btVector3(c.x, c.y, c.z));
  }
  ~BulletScene() {
    // Objects must leave the world while both still exist, and the world must go before the
    // broadphase and dispatcher it points to.
    for (auto& o : objects) world->removeCollisionObject(o.get());
    world.reset();
  }
  void Add(btCollisionShape* shape, const btVector3& at) {
    auto o = std::make_unique<btCollisionObject>();
    o->setCollisionShape(shape);
    o->setWorldTransform(btTransform(btQuaternion::getIdentity(), at));
    world->addCollisionObject(o.get());
    objects.push_back(std::move(o));
  }
};

void EngineRays(benchmark::State& state, float length) {
  Layout layout;
  EngineScene scene(layout);
  Physics& physics = scene.world->physics();
  const auto& rays = layout.rays;
  size_t i = 0, hits = 0;
  for (auto _ : state) {
    const Ray& r = rays[i++ % rays.size()];
    RaycastHit hit;
    hits += physics.Raycast(r.origin, r.direction, &hit, length) ? 1 : 0;
    benchmark::DoNotOptimize(hit);
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
  // Comparing this share with the Bullet benchmark's shows whether both sides meet similar
  // geometry; the max avoids dividing by zero when no ray was cast.
  state.counters["hit %"] = 100.0 * double(hits) / double(std::max<size_t>(i, 1));
}

void BulletRays(benchmark::State& state, float length) {
  Layout layout;
  BulletScene scene(layout);
  const auto& rays = layout.rays;
  size_t i = 0, hits = 0;
  for (auto _ : state) {
    const Ray& r = rays[i++ % rays.size()];
    btVector3 from(r.origin.x, r.origin.y, r.origin.z);
    btVector3 to = from + btVector3(r.direction.x, r.direction.y, r.direction.z) * length;
    // The callback remembers the closest hit so far, so each ray needs a fresh one; a reused one
    // would discard farther hits of later rays.
    btCollisionWorld::ClosestRayResultCallback cb(from, to);
    scene.world->rayTest(from, to, cb);
    hits += cb.hasHit() ? 1 : 0;
    benchmark::DoNotOptimize(cb.m_hitPointWorld);
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
  state.counters["hit %"] = 100.0 * double(hits) / double(std::max<size_t>(i, 1));
}

void BM_PhysicsRaycast3m(benchmark::State& state) {
  EngineRays(state, 3);
}
void BM_BulletRayTest3m(benchmark::State& state) {
  BulletRays(state, 3);
}
void BM_PhysicsRaycast100m(benchmark::State& state) {
  EngineRays(state, 100);
}
void BM_BulletRayTest100m(benchmark::State& state) {
  BulletRays(state, 100);
}
BENCHMARK(BM_PhysicsRaycast3m)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BulletRayTest3m)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PhysicsRaycast100m)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BulletRayTest100m)->Unit(benchmark::kMicrosecond);

// A goal of 0 means the ratio is printed but never counted as met or missed. The names must match
// the registered benchmarks, as the times are looked up by name.
VEKT_BENCH_RATIO(BM_PhysicsRaycast3m, BM_BulletRayTest3m, "ray 3 m: Physics::Raycast / Bullet rayTest", 0);
VEKT_BENCH_RATIO(BM_PhysicsRaycast100m, BM_BulletRayTest100m, "ray 100 m: Physics::Raycast / Bullet rayTest",
                 0);

}  // namespace
}  // namespace vekt
