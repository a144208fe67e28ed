// The Bullet side of the physics scene. Private to the runtime's physics*.cpp files (and to the
// benchmarks that measure against Bullet's own queries on the same world): no game code includes this
// header, so Bullet stays out of the platform seam.
//
// How the scene is laid out in Bullet:
//   - every enabled collider has a Collider::Body holding its shape (already scaled by the object's
//     lossy scale);
//   - a collider that belongs to a rigid body (non-trigger, on the body's object or below it, with no
//     nearer body) is a child of that body's compound shape; every other collider is a collision object
//     of its own: static, kinematic for character controllers, no contact response for triggers;
//   - Bullet makes contacts only for pairs with a dynamic body in them. Triggers and character
//     controllers never take part in the solver's pairs: triggers are tested in a pass of their own after
//     each step, controllers sweep in Move.
#pragma once

#include <BulletCollision/CollisionShapes/btHeightfieldTerrainShape.h>
#include <btBulletCollisionCommon.h>
#include <btBulletDynamicsCommon.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/physics.h"

namespace vekt {

inline btVector3 ToBt(const Vector3& v) {
  return {v.x, v.y, v.z};
}
inline Vector3 FromBt(const btVector3& v) {
  return {v.x(), v.y(), v.z()};
}
inline btQuaternion ToBt(const Quaternion& q) {
  return {q.x, q.y, q.z, q.w};
}
inline Quaternion FromBt(const btQuaternion& q) {
  return {q.w(), q.x(), q.y(), q.z()};
}

// What a collision object's user index says its user pointer is.
enum ObjectKind : int { kKindCollider = 1, kKindBody = 2 };

enum class ShapeKind { None, Box, Sphere, Capsule, Character, Terrain };

// The collider fields a shape was built from; a change means a rebuild.
using ShapeKey = std::array<float, 10>;

// What a trigger's pass found of one object whose bounds met the trigger's (physics.cpp): the exact
// test's overlapping parts, kept while neither side moved or changed, and the colliders among them that
// the collision rules let meet the trigger, kept while the rules and the parts stay as they were.
struct TriggerNear {
  uint64_t otherId = 0;
  uint64_t pass = 0;  // the trigger pass that last saw the object
  uint64_t triggerStamp = 0, otherStamp = 0;
  bool partsKnown = false;
  bool ignored = false;    // a standalone object the rules keep from the trigger
  std::vector<int> parts;  // overlapping parts of the other object (-1: the object itself)
  bool meetingKnown = false;
  uint64_t rulesSeen = 0, layersSeen = 0;
  std::vector<std::pair<Collider*, uint64_t>> meeting;  // the colliders that meet it, with their bodies' ids
};

struct Collider::Body {
  ~Body();

  Collider* collider = nullptr;
  Transform* transform = nullptr;
  Physics::Impl* impl = nullptr;  // null once the physics scene is gone
  uint64_t id = 0;                // unique in the scene, never reused
  ShapeKind kind = ShapeKind::None;
  ShapeKey key{};
  Vector3 scale{1, 1, 1};
  // Shape origin from the object's origin, in the object's axes, metres (centre × scale, and for a
  // terrain the move to the middle of its field).
  Vector3 offset{0, 0, 0};
  std::unique_ptr<btCollisionShape> shape;
  std::vector<float> heights;                 // terrain samples in metres; the heightfield shape reads them
  std::unique_ptr<btCollisionObject> object;  // while standalone
  Rigidbody::State* owner = nullptr;          // while a child of a body's compound
  int part = -1;                              // index in the owner's compound
  uint64_t version = 0;                       // transform version last seen
  uint64_t stamp = 0;                         // changes whenever pose or form changes
  Transform* parentSeen = nullptr;
  uint64_t hierarchySeen = 0;  // the World's hierarchy epoch when the owner was last resolved
  bool trigger = false;
  int layer = 0;
  size_t slot = 0;                // index in Impl::colliders
  bool settingsListed = false;    // in Impl::changedSettings
  std::vector<TriggerNear> near;  // while a trigger: what its last pass found, by otherId
  // The standalone object's bounds (Impl::Bounds) as of stamp boundsStamp: only this scene places it,
  // and every placing or new shape takes a new stamp.
  uint64_t boundsStamp = 0;
  btVector3 boundsMin{0, 0, 0}, boundsMax{0, 0, 0};
};

struct Rigidbody::State {
  ~State();

  Rigidbody* rb = nullptr;
  Transform* transform = nullptr;
  Physics::Impl* impl = nullptr;
  uint64_t id = 0;
  btCompoundShape compound{true, 0};
  btEmptyShape empty;
  std::unique_ptr<btRigidBody> body;
  std::vector<Collider::Body*> parts;
  bool added = false;
  bool posesChanged = false;  // a part's transform moved: recompute the compound's child poses
  uint64_t version = 0;
  uint64_t stamp = 0;
  // What was last applied to the Bullet body.
  float appliedMass = -1, appliedDrag = -1, appliedAngularDrag = -1, appliedStep = -1;
  int appliedKinematic = -1, appliedFreeze = -1;
  bool inertiaDirty = true;
  std::optional<Vector3> movePosition;
  std::optional<Quaternion> moveRotation;
};

// A convex shape swept by a translation (its rotation the same at both ends), while Physics::Impl::Sweep
// runs: the terrain hands the sweep only the triangles the swept shape may reach.
struct SweepVolume {
  const btConvexShape* shape = nullptr;
  btTransform from;
  btVector3 to;
};

// A terrain's heightfield. During a sweep it passes on only the triangles that no plane separates from
// the swept shape (the triangle's own plane and the three planes through its edges square to it, with
// a margin of safety): a triangle left out is one the sweep's exact test could not have hit, so the
// result is the same, but the exact test (the costly part of a sweep) runs on fewer triangles.
class TerrainShape final : public btHeightfieldTerrainShape {
 public:
  TerrainShape(const Collider::Body& body, int resolution, const float* heights, float lo, float hi)
      : btHeightfieldTerrainShape(resolution, resolution, heights, lo, hi, 1, false), body_(body) {}
  void processAllTriangles(btTriangleCallback* callback, const btVector3& aabbMin,
                           const btVector3& aabbMax) const override;

 private:
  const Collider::Body& body_;
};

// A pair of colliders in contact with a trigger, identified by their bodies' ids.
struct TriggerPair {
  uint64_t triggerId = 0, otherId = 0;
  Collider* trigger = nullptr;
  Collider* other = nullptr;
  bool operator<(const TriggerPair& o) const {
    return triggerId != o.triggerId ? triggerId < o.triggerId : otherId < o.otherId;
  }
};

// Which colliders a query sees.
struct QueryFilter {
  uint32_t mask = kAllLayers;
  bool triggers = true;
  const Collider* exclude = nullptr;  // a character controller sweeping ignores itself and its pairs
  const Physics::Impl* impl = nullptr;
  bool Accepts(const Collider& c) const;
  bool AcceptsObject(const btCollisionObject* o) const;
};

// A Bullet result callback that sees only what the filter accepts.
template <class Base>
struct Filtered : Base {
  explicit Filtered(const QueryFilter& f) : filter(f) {}
  const QueryFilter& filter;
  bool needsCollision(btBroadphaseProxy* proxy) const override {
    return filter.AcceptsObject(static_cast<const btCollisionObject*>(proxy->m_clientObject));
  }
};

// Whether an object's own bounds (its shape's box at its pose, margins included) come within a
// couple of centimetres of a box. The broadphase keeps moved objects in roomier boxes (see
// Physics::Impl::Place): a query spares its exact test, which could find nothing, for an object only
// that room brings in.
bool BoundsNear(const btCollisionObject& o, const btVector3& min, const btVector3& max);
inline constexpr btScalar kBoundsNearSlack = 0.02f;  // how near BoundsNear counts as near, metres

// What a sweep or an overlap of a sphere or an upright capsule is asked: shape, pose, motion and filter,
// every float by its bits (two keys are equal only for the very same inputs).
struct QueryKey {
  enum What : uint8_t { kNone, kSweep, kDeepest };
  What what = kNone;
  bool triggers = false, facingOnly = false;
  int shapeType = 0, upAxis = 1;
  uint32_t mask = 0;
  const Collider* exclude = nullptr;
  std::array<uint32_t, 6> shape{};   // radius, half height, margin, local scaling
  std::array<uint32_t, 15> where{};  // basis rows, origin, then the end of a sweep
  bool operator==(const QueryKey&) const = default;
};

class Dispatcher final : public btCollisionDispatcher {
 public:
  Dispatcher(btCollisionConfiguration* config, Physics::Impl& impl)
      : btCollisionDispatcher(config), impl_(impl) {}
  bool needsCollision(const btCollisionObject* a, const btCollisionObject* b) override;

 private:
  Physics::Impl& impl_;
};

class PairFilter final : public btOverlapFilterCallback {
 public:
  bool needBroadphaseCollision(btBroadphaseProxy* a, btBroadphaseProxy* b) const override;
};

struct Physics::Impl {
  Impl(Physics& physics, World& world);
  ~Impl();
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  Physics& physics;
  World& world;
  btDefaultCollisionConfiguration config;
  Dispatcher dispatcher{&config, *this};
  btDbvtBroadphase broadphase;
  btSequentialImpulseConstraintSolver solver;
  PairFilter filter;
  // Declared last among the Bullet parts: destroyed first.
  std::unique_ptr<btDiscreteDynamicsWorld> dynamics;

  std::vector<Collider::Body*> colliders;  // added colliders
  // The added colliders by their transform, whose moves the World lists for the sync.
  std::unordered_map<const Transform*, std::vector<Collider::Body*>> collidersOn;
  std::vector<Transform*> movedScratch;      // the sync's list of moved transforms, storage kept
  std::vector<Collider::Body*> syncScratch;  // the colliders on them, in the same order, storage kept
  uint64_t syncedEpoch = 0;                  // the World's transform epoch at the last sync
  // Colliders whose fields or layer were set since the last settings pass, each listed once; the
  // pass looks at these alone. The scratch list keeps its storage between passes.
  std::vector<Collider::Body*> changedSettings, settingsScratch;
  std::vector<Rigidbody::State*> bodies;  // every body state, added or not
  float lastStep = 0.02f;
  uint64_t nextId = 1;
  uint64_t nextStamp = 1;
  int anyDynamicHeld = -1;                // AnyDynamic()'s answer while a pass holds it (-1: ask the bodies)
  const SweepVolume* sweeping = nullptr;  // the sweep in progress, if any

  // Collision rules.
  std::array<uint32_t, 32> layerIgnores{};  // bit b of [a]: layers a and b do not collide
  bool anyLayerIgnores = false;
  // Pairs of colliders that ignore each other, keyed by address (lower first). The life tokens tell a
  // collider from a later one at the same address.
  struct PairKey {
    const Collider* a;
    const Collider* b;
    bool operator==(const PairKey& o) const { return a == o.a && b == o.b; }
  };
  struct PairHash {
    size_t operator()(const PairKey& k) const {
      return std::hash<const void*>()(k.a) * 1000003u ^ std::hash<const void*>()(k.b);
    }
  };
  struct IgnoredPair {
    std::weak_ptr<char> a, b;
  };
  std::unordered_map<PairKey, IgnoredPair, PairHash> ignoredPairs;
  // The partners of each collider in ignoredPairs, so that a collider going away forgets its own pairs.
  std::unordered_map<const Collider*, std::vector<const Collider*>> ignoredPartners;
  void ForgetIgnoredPair(const Collider* a, const Collider* b);  // out of ignoredPartners
  size_t purgeIgnoredAt = 64;
  uint64_t rulesEpoch = 1;  // changes with the ignored pairs and layers (a collider's own layer aside)

  // Triggers.
  std::vector<TriggerPair> triggerPairs;  // sorted
  uint64_t pairsTaken = 0;                // counts the calls that took pairs out of triggerPairs
  uint64_t triggerPass = 0;
  std::vector<Collider::Body*> triggers;  // the colliders that are triggers, as of triggersListed
  uint64_t collidersChanged = 1, triggersListed = 0;
  std::vector<TriggerPair> nextTriggerPairs;    // the pass's pairs, storage kept between passes
  std::vector<btCollisionObject*> nearScratch;  // broadphase candidates of one trigger

  // --- scene upkeep (physics.cpp)
  void Attach(Collider::Body& b, Rigidbody::State* owner);
  void Detach(Collider::Body& b);
  void Resolve(Collider::Body& b);
  Rigidbody::State* OwnerFor(const Collider::Body& b) const;
  void Forget(Collider::Body& b);  // the body goes away: out of every structure
  void Forget(Rigidbody::State& s);
  void ForgetIgnores(const Collider& c);
  void Sync();
  void SyncCollider(Collider::Body& b, uint64_t hierarchy);
  static constexpr size_t kFetchAhead = 4;  // colliders between the stages of fetching ahead
  static void PrefetchOwn(const Collider::Body& b);
  static void PrefetchBullet(const Collider::Body& b);
  void ListSettings(Collider::Body& b);  // b's collider or its layer changed: seen by the next pass
  void RefreshSettings(float dt);
  void RefreshSettings(Collider::Body& b);
  void ApplyMoves();
  void WriteBack();
  void ApplySettings(Rigidbody::State& s, float dt);
  void RebuildCompound(Rigidbody::State& s);
  void UpdatePartPoses(Rigidbody::State& s);
  void Teleport(Rigidbody::State& s);
  void PlaceStandalone(Collider::Body& b);
  void Place(btCollisionObject& o, bool withDynamic);
  void Bounds(const btCollisionObject& o, btVector3& min, btVector3& max) const;
  // The same, kept for a standalone collider while its stamp stays.
  void KeptBounds(const btCollisionObject& o, btVector3& min, btVector3& max) const;
  void WakeAround(const btCollisionObject& o);
  void RebuildShape(Collider::Body& b);
  void ReAdd(btCollisionObject& o);
  void RefreshPairs(btCollisionObject& o);
  bool AnyDynamic() const;
  void WakeAround(const btVector3& min, const btVector3& max);
  btTransform WorldPose(const Collider::Body& b) const;
  btTransform LocalPose(const Rigidbody::State& s, const Collider::Body& b) const;
  uint64_t Stamp() { return nextStamp++; }

  // --- rules
  bool Ignored(const Collider& a, const Collider& b) const;
  bool ContactAllowed(const btCollisionObject* a, const btCollisionObject* b) const;

  // --- triggers
  enum TriggerEvent { kEnter, kStay, kExit };
  using TriggerEvents = std::vector<std::pair<TriggerEvent, TriggerPair>>;
  TriggerEvents eventsScratch;  // the pass's events, storage kept between passes
  void UpdateTriggers();
  // Takes every pair the collider is in out of the current set, as exits.
  TriggerEvents TakeTriggerPairs(const Collider::Body& b);
  bool IsCurrent(const TriggerPair& p) const;
  void Dispatch(const TriggerEvents& events);
  std::vector<int> OverlappingParts(Collider::Body& trigger, btCollisionObject* other);

  // --- queries (physics_query.cpp)
  float Reach(const btVector3& from, float maxDistance);
  QueryFilter Filter(uint32_t mask, QueryTriggers triggers) const;
  struct SweepHit {
    float fraction = 1;
    Vector3 point{0, 0, 0};
    Vector3 normal{0, 1, 0};
    Collider* collider = nullptr;
  };
  // Sweeps a convex shape; hits whose normal does not face against the motion are skipped when
  // `facingOnly` (a shape sliding along a surface it touches does not stop on it).
  bool Sweep(const btConvexShape& shape, const btTransform& from, const btVector3& to, const QueryFilter& f,
             SweepHit* hit, bool facingOnly);
  std::vector<Collider*> Overlap(const btCollisionShape& shape, const btTransform& pose, const QueryFilter& f,
                                 bool firstOnly);

  // --- answers to repeated queries (physics_query.cpp)
  // A character standing still asks the same sweeps and overlaps on every step. A memo keeps the answer
  // with every object the exact tests looked at (those the filter let through whose bounds came near the
  // query's box), each with its pose, form, broadphase box and which of its parts the filter accepts. The
  // same query asked again gets the kept answer when the objects near its box are exactly those, each
  // unchanged: an exact test of the same shapes at the same poses gives the same answer, so the answer
  // is the one the query would give.
  struct QueryMemo {
    struct Seen {
      const btCollisionObject* object = nullptr;
      const btCollisionShape* shape = nullptr;
      uint64_t stamp = 0;
      int revision = 0;       // a compound's child list and poses
      uint64_t accepted = 0;  // a bit for each part the filter lets through
      std::array<uint32_t, 12> pose{};
      std::array<uint32_t, 6> box{};
      bool operator==(const Seen&) const = default;
    };
    QueryKey key;
    bool valid = false;
    btVector3 min{0, 0, 0}, max{0, 0, 0};  // the box the query looked in
    std::vector<Seen> seen;                // sorted by object
    // The answer.
    bool found = false;
    SweepHit hit;
    float depth = 0;
    btVector3 push{0, 1, 0};
    // While the query runs: whether every object it looked at could be noted.
    bool complete = true;
    void Note(const btCollisionObject* o, const QueryFilter& f);
  };
  std::array<QueryMemo, 8> memos;
  size_t nextMemo = 0;
  // The key of a query of `shape`, or false for shapes whose every dimension the key does not hold.
  static bool KeyFor(QueryKey::What what, const btConvexShape& shape, const btTransform& from,
                     const btVector3& to, const QueryFilter& f, bool facingOnly, QueryKey* key);
  // The memo of `key` while its answer still holds, else null.
  const QueryMemo* Recall(const QueryKey& key, const QueryFilter& f);
  // The memo to fill for `key`, emptied, looking in the box `min`..`max`: the query notes the objects it
  // tests, then Kept stores it (sorted and ready to be recalled).
  QueryMemo& Remember(const QueryKey& key, const btVector3& min, const btVector3& max);
  static void Kept(QueryMemo& m);
};

// The collider whose shape a hit on `o` (part index `part` for compounds) is.
Collider* ColliderOf(const btCollisionObject* o, int part);

// Shapes (physics_shapes.cpp).
ShapeKind KindOf(const Collider& c);
ShapeKey KeyOf(const Collider& c, ShapeKind kind);
// Builds `b.shape` (and offset, heights, scale, key) for its collider; false and a logged error when the
// collider's fields cannot make a shape.
bool BuildShape(Collider::Body& b, const Vector3& scale, Log& log);

// A body state for a Rigidbody that has none yet.
std::shared_ptr<Rigidbody::State> NewState(Rigidbody& rb);

}  // namespace vekt
