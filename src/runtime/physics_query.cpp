// Queries against the physics scene: rays, lines, sphere casts, overlaps; and per-collider queries.
#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>

#include "runtime/physics_bullet.h"

namespace vekt {

namespace {

// NaN and infinity are turned away here because they would otherwise spread through the shape
// boxes and transforms handed to Bullet.
bool Finite(const Vector3& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

int PartOf(const btCollisionWorld::LocalShapeInfo* info) {
  // Bullet reports a compound's child index as the "triangle" of the hit.
  return info ? info->m_triangleIndex : -1;
}

// Bullet says with each hit which space its normal is in. A normal is a direction, so only the
// object's rotation is applied, never its position.
btVector3 WorldNormal(const btCollisionObject* o, const btVector3& n, bool inWorldSpace) {
  return inWorldSpace ? n : o->getWorldTransform().getBasis() * n;
}

// The unit direction of a query, or false when it has none.
bool Direction(const Vector3& origin, const Vector3& direction, Vector3* dir) {
  if (!Finite(origin) || !Finite(direction)) return false;
  *dir = math::Normalize(direction);
  // The comparison fails for a zero vector and for NaN alike, so a direction with no length is
  // refused whichever of the two normalising gives.
  return math::SqrLength(*dir) > 0;
}

// A ray through the scene, its transforms synced: where it starts and ends, false when it is void.
struct Segment {
  Vector3 dir{0, 0, 1};
  // The length after Reach has cut it, which can be less than the caller's maximum. Bullet's hit
  // fractions are parts of this length, so distances must be computed from it.
  float length = 0;
  btVector3 from, to;
  bool Prepare(Physics::Impl& I, const Vector3& origin, const Vector3& direction, float maxDistance) {
    // Written as a negated comparison so that a NaN distance is refused along with zero and
    // negative ones. Infinity passes and is cut by Reach. The checks come before Sync, so a void
    // query costs no synchronising.
    if (!Direction(origin, direction, &dir) || !(maxDistance > 0)) return false;
    // Must come before Reach, which reads the bounds of the broadphase.
    I.Sync();
    from = ToBt(origin);
    length = I.Reach(from, maxDistance);
    to = from + ToBt(dir) * length;
    return true;
  }
};

// Expects a unit direction, since the point is found by walking the distance along it. A hit at
// fraction 0.25 of a 40 unit ray has distance 10 and lies 10 units from the origin.
RaycastHit HitAlong(const Vector3& origin, const Vector3& dir, float distance, const btVector3& normal,
                    Collider* collider) {
  RaycastHit h;
  h.distance = distance;
  h.point = origin + dir * distance;
  h.normal = math::Normalize(FromBt(normal));
  h.collider = collider;
  return h;
}

struct ClosestRay final : Filtered<btCollisionWorld::RayResultCallback> {
  using Filtered::Filtered;
  Collider* collider = nullptr;
  btVector3 normal{0, 1, 0};
  btScalar addSingleResult(btCollisionWorld::LocalRayResult& r, bool inWorldSpace) override {
    // Bullet does not report hits in order of distance, so one behind the best so far is dropped
    // here. One at the same fraction still goes on and replaces it.
    if (r.m_hitFraction > m_closestHitFraction) return m_closestHitFraction;
    Collider* c = ColliderOf(r.m_collisionObject, PartOf(r.m_localShapeInfo));
    // Returning the fraction unchanged leaves the ray at its present length, so a refused collider
    // does not hide what lies behind it.
    if (!c || !filter.Accepts(*c)) return m_closestHitFraction;
    collider = c;
    m_collisionObject = r.m_collisionObject;
    m_closestHitFraction = r.m_hitFraction;
    normal = WorldNormal(r.m_collisionObject, r.m_hitNormalLocal, inWorldSpace);
    // Handing back the new fraction shortens the ray for the tests that follow.
    return r.m_hitFraction;
  }
};

// The nearest hit on every collider along the ray.
struct AllRays final : Filtered<btCollisionWorld::RayResultCallback> {
  using Filtered::Filtered;
  struct Hit {
    Collider* collider;
    float fraction;
    btVector3 normal;
  };
  std::vector<Hit> hits;
  // A mesh can be hit in several triangles and a body in several parts. Hits are merged by
  // collider, so parts of one body stay separate while each collider keeps its smallest fraction.
  btScalar addSingleResult(btCollisionWorld::LocalRayResult& r, bool inWorldSpace) override {
    Collider* c = ColliderOf(r.m_collisionObject, PartOf(r.m_localShapeInfo));
    if (!c || !filter.Accepts(*c)) return m_closestHitFraction;
    m_collisionObject = r.m_collisionObject;
    btVector3 n = WorldNormal(r.m_collisionObject, r.m_hitNormalLocal, inWorldSpace);
    auto it = std::find_if(hits.begin(), hits.end(), [&](const Hit& h) { return h.collider == c; });
    if (it == hits.end())
      hits.push_back({c, r.m_hitFraction, n});
    else if (r.m_hitFraction < it->fraction)
      *it = {c, r.m_hitFraction, n};
    return m_closestHitFraction;  // keep the whole ray
  }
};

// One shape alone (Collider::Raycast): any hit is that collider's.
struct SingleRay final : btCollisionWorld::RayResultCallback {
  btVector3 normal{0, 1, 0};
  // No filter is needed, because the caller tests a single shape that it has already chosen.
  btScalar addSingleResult(btCollisionWorld::LocalRayResult& r, bool inWorldSpace) override {
    if (r.m_hitFraction > m_closestHitFraction) return m_closestHitFraction;
    // hasHit() looks at this pointer, and Collider::Raycast relies on it to tell a hit from a
    // miss.
    m_collisionObject = r.m_collisionObject;
    m_closestHitFraction = r.m_hitFraction;
    normal = WorldNormal(r.m_collisionObject, r.m_hitNormalLocal, inWorldSpace);
    return r.m_hitFraction;
  }
};

// Filtered already in the broadphase: an object the filter refuses (the sweeping controller itself,
// which the cast starts inside of) never reaches the exact test, whose penetration case is costly.
struct ClosestSweep final : Filtered<btCollisionWorld::ConvexResultCallback> {
  ClosestSweep(const QueryFilter& f, const btConvexShape& shape, const btTransform& from,
               const btTransform& to, bool facing)
      : Filtered(f), motion(to.getOrigin() - from.getOrigin()), facingOnly(facing) {
    btVector3 endMin, endMax;
    shape.getAabb(from, sweptMin, sweptMax);
    shape.getAabb(to, endMin, endMax);
    // The union of the start and end boxes holds the whole path only because the shape does not
    // turn on the way: Sweep gives both ends the same rotation.
    sweptMin.setMin(endMin);
    sweptMax.setMax(endMax);
  }
  btVector3 motion;
  bool facingOnly;
  btVector3 sweptMin, sweptMax;  // the box the swept shape stays in
  Physics::Impl::SweepHit best;
  Physics::Impl::QueryMemo* memo = nullptr;  // notes what the exact tests look at
  bool needsCollision(btBroadphaseProxy* proxy) const override {
    auto* o = static_cast<const btCollisionObject*>(proxy->m_clientObject);
    // Recall repeats these same two conditions when it checks a memo. If they change here they
    // must change there, or the memo would be compared with a different set of objects.
    if (!Filtered::needsCollision(proxy) || !BoundsNear(*o, sweptMin, sweptMax)) return false;
    if (memo) memo->Note(o, filter);
    return true;
  }
  btScalar addSingleResult(btCollisionWorld::LocalConvexResult& r, bool inWorldSpace) override {
    if (r.m_hitFraction > m_closestHitFraction) return m_closestHitFraction;
    Collider* c = ColliderOf(r.m_hitCollisionObject, PartOf(r.m_localShapeInfo));
    if (!c || !filter.Accepts(*c)) return m_closestHitFraction;
    btVector3 n = WorldNormal(r.m_hitCollisionObject, r.m_hitNormalLocal, inWorldSpace);
    // A zero normal is left as it is, since normalising it would divide by zero.
    if (n.length2() > 0) n.normalize();
    // Ignores surfaces the shape moves along or away from, so that one it already touches does not
    // stop it at once. Moving by (1, 0, 0) over a floor with normal (0, 1, 0) gives a dot product
    // of 0, which is not below -0.0001, so the floor is skipped. The unchanged fraction keeps the
    // sweep looking further.
    if (facingOnly && n.dot(motion) >= -1e-4f * motion.length()) return m_closestHitFraction;
    m_closestHitFraction = r.m_hitFraction;
    best = {r.m_hitFraction, FromBt(r.m_hitPointLocal), FromBt(n),
            c};  // Bullet's "local" point is in world space
    return r.m_hitFraction;
  }
};

struct OverlapCollector final : Filtered<btCollisionWorld::ContactResultCallback> {
  OverlapCollector(const QueryFilter& f, const btCollisionObject* p) : Filtered(f), probe(p) {}
  const btCollisionObject* probe;
  std::vector<Collider*> found;
  btScalar addSingleResult(btManifoldPoint& cp, const btCollisionObjectWrapper* w0, int, int,
                           const btCollisionObjectWrapper* w1, int, int) override {
    // Bullet can also report points where the shapes are merely close, with a positive distance.
    // Exact touching, at distance 0, counts as overlap.
    if (cp.getDistance() > 0) return 0;
    // Bullet may pass the probe as either of the two objects, so the other one has to be picked by
    // comparison.
    const btCollisionObjectWrapper* other = w0->getCollisionObject() == probe ? w1 : w0;
    const btCollisionObject* o = other->getCollisionObject();
    // For a rigid body the wrapper's index names the child shape that was touched, and so the
    // collider. An object with a single collider has no part to name and passes -1.
    Collider* c = ColliderOf(o, o->getUserIndex() == kKindBody ? other->m_index : -1);
    // One pair of shapes can produce several contact points, so a collider already in the list is
    // not added again.
    if (c && filter.Accepts(*c) && std::find(found.begin(), found.end(), c) == found.end())
      found.push_back(c);
    return 0;
  }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Filters

bool QueryFilter::Accepts(const Collider& c) const {
  if (&c == exclude) return false;
  if (!triggers && c.isTrigger()) return false;
  // Bit n of the mask stands for layer n. With mask 8 (binary 1000), layer 3 shifts down to 1 and
  // is accepted, while layer 2 shifts down to 2, whose lowest bit is 0.
  if (!((mask >> c.gameObject().layer()) & 1u)) return false;
  // The ignored pairs are consulted only when there is an excluded collider to pair with, so impl
  // is not read otherwise.
  return !exclude || !impl->Ignored(*exclude, c);
}

// A coarse test on whole objects. A body passes as soon as one of its parts does, so the result
// callbacks must still ask Accepts about the very part that was hit.
bool QueryFilter::AcceptsObject(const btCollisionObject* o) const {
  // The user index tells what type the user pointer has, so it must be checked before either cast.
  if (o->getUserIndex() == kKindCollider)
    return Accepts(*static_cast<const Collider::Body*>(o->getUserPointer())->collider);
  if (o->getUserIndex() == kKindBody) {
    for (const Collider::Body* p : static_cast<const Rigidbody::State*>(o->getUserPointer())->parts)
      if (Accepts(*p->collider)) return true;
  }
  return false;
}

QueryFilter Physics::Impl::Filter(uint32_t mask, QueryTriggers triggers) const {
  QueryFilter f;
  f.mask = mask;
  // The scene's setting matters only for UseGlobal: Collide includes triggers whatever it says,
  // and the remaining choice leaves them out. No collider is excluded by a filter made here.
  f.triggers = triggers == QueryTriggers::Collide ||
               (triggers == QueryTriggers::UseGlobal && physics.queriesHitTriggers);
  f.impl = this;
  return f;
}

// An infinite (or very long) query stops where the scene's bounds end: Bullet's single precision would
// lose the hit positions on a ray of astronomical length.
constexpr float kLongestQuery = 10000;
float Physics::Impl::Reach(const btVector3& from, float maxDistance) {
  if (maxDistance <= kLongestQuery) return maxDistance;
  btVector3 lo, hi;
  broadphase.getBroadphaseAabb(lo, hi);
  float farthest = 0;
  for (int i = 0; i < 8; ++i) {
    // The three bits of i choose the low or high side on each axis. For i = 5 (binary 101) the
    // corner is high x, low y, high z.
    btVector3 corner(i & 1 ? hi.x() : lo.x(), i & 2 ? hi.y() : lo.y(), i & 4 ? hi.z() : lo.z());
    farthest = std::max(farthest, (corner - from).length());
  }
  // No point of a box is farther away than its farthest corner, so nothing in the scene is cut
  // off, and the extra unit keeps hits at the very edge. An infinite ray whose farthest corner is
  // 250 away becomes 251 long.
  return std::min(maxDistance, farthest + 1.0f);
}

// Answers from a memo when the same sweep was made before and the objects around it are unchanged;
// otherwise it runs the sweep and stores the outcome, misses included. The hit may be null and is
// left untouched on a miss.
bool Physics::Impl::Sweep(const btConvexShape& shape, const btTransform& from, const btVector3& to,
                          const QueryFilter& f, SweepHit* hit, bool facingOnly) {
  QueryKey key;
  const bool memoable = KeyFor(QueryKey::kSweep, shape, from, to, f, facingOnly, &key);
  if (const QueryMemo* m = memoable ? Recall(key, f) : nullptr) {
    if (m->found && hit) *hit = m->hit;
    return m->found;
  }
  btTransform end(from.getBasis(), to);
  ClosestSweep cb(f, shape, from, end, facingOnly);
  // The slot is claimed before the sweep because needsCollision writes the objects into it while
  // the sweep runs.
  if (memoable) cb.memo = &Remember(key, cb.sweptMin, cb.sweptMax);
  const SweepVolume volume{&shape, from, to};
  // This points at a local variable, so it has to be cleared as soon as the sweep returns and
  // before the function ends.
  sweeping = &volume;
  dynamics->convexSweepTest(&shape, from, end, cb);
  sweeping = nullptr;
  if (cb.memo) {
    cb.memo->found = cb.best.collider != nullptr;
    cb.memo->hit = cb.best;
    // Called after the result is stored, since this is what allows the memo to be recalled.
    Kept(*cb.memo);
  }
  if (!cb.best.collider) return false;
  if (hit) *hit = cb.best;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Answers to repeated queries

namespace {

// Comparing bits makes a match exact, with no tolerance. Values such as 0 and -0 count as
// different, which costs no more than a repeated query.
uint32_t Bits(btScalar v) {
  return std::bit_cast<uint32_t>(static_cast<float>(v));
}

template <size_t N>
void PutBits(std::array<uint32_t, N>& out, size_t at, const btVector3& v) {
  out[at] = Bits(v.x());
  out[at + 1] = Bits(v.y());
  out[at + 2] = Bits(v.z());
}

// What a memo holds of one object; false when it cannot hold all of it.
bool Describe(const btCollisionObject* o, const QueryFilter& f, Physics::Impl::QueryMemo::Seen* s) {
  const btBroadphaseProxy* proxy = o->getBroadphaseHandle();
  // Without a broadphase handle there is no box to record.
  if (!proxy) return false;
  s->object = o;
  s->shape = o->getCollisionShape();
  const btTransform& t = o->getWorldTransform();
  // The rotation fills entries 0 to 8, one row after another, and the origin follows in 9 to 11.
  for (int row = 0; row < 3; ++row) PutBits(s->pose, static_cast<size_t>(row) * 3, t.getBasis()[row]);
  PutBits(s->pose, 9, t.getOrigin());
  PutBits(s->box, 0, proxy->m_aabbMin);
  PutBits(s->box, 3, proxy->m_aabbMax);
  s->accepted = 0;
  // Only bodies have a revision. Single colliders keep 0, so that two descriptions of one compare
  // equal.
  s->revision = 0;
  if (o->getUserIndex() == kKindCollider) {
    auto* b = static_cast<const Collider::Body*>(o->getUserPointer());
    s->stamp = b->stamp;
    s->accepted = f.Accepts(*b->collider) ? 1 : 0;
    return true;
  }
  if (o->getUserIndex() != kKindBody) return false;
  auto* state = static_cast<const Rigidbody::State*>(o->getUserPointer());
  // The mask needs one bit for each part and one more above them for the count, so 63 parts just
  // fill 64 bits.
  if (state->parts.size() > 63) return false;
  s->stamp = state->stamp;
  s->revision = state->compound.getUpdateRevision();
  // With three parts of which the first and third are accepted, this is binary 1000 plus 101, so
  // 1101. The top bit makes a change in the number of parts show even when the added part is
  // refused.
  s->accepted = uint64_t{1} << state->parts.size();  // the count of parts, above their bits
  for (size_t i = 0; i < state->parts.size(); ++i)
    if (f.Accepts(*state->parts[i]->collider)) s->accepted |= uint64_t{1} << i;
  return true;
}

// std::less orders unrelated pointers consistently, which the plain operator does not promise.
// Kept sorts with this and Recall searches with it, so both must use the same order.
bool ByObject(const Physics::Impl::QueryMemo::Seen& a, const Physics::Impl::QueryMemo::Seen& b) {
  return std::less<const btCollisionObject*>()(a.object, b.object);
}

}  // namespace

// Gathers every input that can change the answer. Only spheres and capsules are described; for
// other shapes it returns false with the key partly filled, and the caller must then query without
// a memo.
bool Physics::Impl::KeyFor(QueryKey::What what, const btConvexShape& shape, const btTransform& from,
                           const btVector3& to, const QueryFilter& f, bool facingOnly, QueryKey* key) {
  QueryKey& k = *key;
  k.what = what;
  k.shapeType = shape.getShapeType();
  if (k.shapeType == SPHERE_SHAPE_PROXYTYPE) {
    k.shape[0] = Bits(static_cast<const btSphereShape&>(shape).getRadius());
  } else if (k.shapeType == CAPSULE_SHAPE_PROXYTYPE) {
    auto& capsule = static_cast<const btCapsuleShape&>(shape);
    k.upAxis = capsule.getUpAxis();
    k.shape[0] = Bits(capsule.getRadius());
    k.shape[1] = Bits(capsule.getHalfHeight());
  } else {
    return false;
  }
  k.shape[2] = Bits(shape.getMargin());
  const btVector3& scaling = shape.getLocalScaling();
  k.shape[3] = Bits(scaling.x());
  k.shape[4] = Bits(scaling.y());
  k.shape[5] = Bits(scaling.z());
  for (int row = 0; row < 3; ++row) PutBits(k.where, static_cast<size_t>(row) * 3, from.getBasis()[row]);
  PutBits(k.where, 9, from.getOrigin());
  PutBits(k.where, 12, to);
  k.mask = f.mask;
  k.triggers = f.triggers;
  k.exclude = f.exclude;
  k.facingOnly = facingOnly;
  return true;
}

void Physics::Impl::QueryMemo::Note(const btCollisionObject* o, const QueryFilter& f) {
  // Once one object could not be described the memo will never become valid, so noting more would
  // be wasted.
  if (!complete) return;
  Seen s;
  if (Describe(o, f, &s))
    seen.push_back(s);
  else
    complete = false;
}

Physics::Impl::QueryMemo& Physics::Impl::Remember(const QueryKey& key, const btVector3& min,
                                                  const btVector3& max) {
  QueryMemo* slot = nullptr;
  // A slot that already has this key is used again, so two slots do not hold rival answers to one
  // query. Otherwise the slots are overwritten in turn.
  for (QueryMemo& m : memos)
    if (m.key == key) slot = &m;
  if (!slot) {
    slot = &memos[nextMemo];
    nextMemo = (nextMemo + 1) % memos.size();
  }
  slot->key = key;
  // Stays invalid until Kept accepts it, so a half-filled memo cannot be recalled.
  slot->valid = false;
  slot->complete = true;
  slot->min = min;
  slot->max = max;
  slot->seen.clear();
  return *slot;
}

void Physics::Impl::Kept(QueryMemo& m) {
  // Sorting brings equal objects together for the check below and sets the order that Recall's
  // binary search depends on.
  std::sort(m.seen.begin(), m.seen.end(), ByObject);
  // The broadphase hands each object over once: a second note of one would be a mistake to rely on.
  const bool unique = std::adjacent_find(m.seen.begin(), m.seen.end(), [](const auto& a, const auto& b) {
                        return a.object == b.object;
                      }) == m.seen.end();
  m.valid = m.complete && unique;
}

// A memo is trusted only if the objects that matter now are exactly those seen then, each with an
// equal description. Nothing has to tell the memos about changes in the scene: they are found by
// comparing at this point.
const Physics::Impl::QueryMemo* Physics::Impl::Recall(const QueryKey& key, const QueryFilter& f) {
  const QueryMemo* memo = nullptr;
  for (const QueryMemo& m : memos)
    if (m.valid && m.key == key) memo = &m;
  if (!memo) return nullptr;
  // Every object the query's own filter would test now: found through the broadphase (whose boxes hold
  // the objects' bounds) in the memo's box grown by the nearness, then filtered as the query does.
  struct Check final : btBroadphaseAabbCallback {
    Check(const QueryMemo& m, const QueryFilter& f) : memo(m), filter(f) {}
    const QueryMemo& memo;
    const QueryFilter& filter;
    size_t matched = 0;
    bool same = true;
    bool process(const btBroadphaseProxy* proxy) override {
      // After one difference the memo is useless, so the remaining objects are passed over.
      if (!same) return true;
      auto* o = static_cast<const btCollisionObject*>(proxy->m_clientObject);
      if (!filter.AcceptsObject(o) || !BoundsNear(*o, memo.min, memo.max)) return true;
      QueryMemo::Seen now;
      // The search compares only the object pointer; Describe fills in the rest once an entry has
      // been found.
      now.object = o;
      auto it = std::lower_bound(memo.seen.begin(), memo.seen.end(), now, ByObject);
      if (it == memo.seen.end() || it->object != o || !Describe(o, filter, &now) || !(now == *it)) {
        same = false;
        return true;
      }
      ++matched;
      return true;
    }
  } check(*memo, f);
  // BoundsNear also accepts objects slightly outside the box, so the broadphase is asked about a
  // larger one and the exact decision is left to process.
  const btScalar grow = kBoundsNearSlack * 2;
  broadphase.aabbTest(memo->min - btVector3(grow, grow, grow), memo->max + btVector3(grow, grow, grow),
                      check);
  // The count catches objects that have gone. If the memo saw a floor and a wall and the wall was
  // moved away, only 1 of 2 matches; a crate moved in has no entry and clears the flag instead. An
  // empty memo with nothing nearby matches 0 to 0 and is still valid.
  if (!check.same || check.matched != memo->seen.size()) return nullptr;
  return memo;
}

std::vector<Collider*> Physics::Impl::Overlap(const btCollisionShape& shape, const btTransform& pose,
                                              const QueryFilter& f, bool firstOnly) {
  btCollisionObject probe;
  probe.setCollisionShape(const_cast<btCollisionShape*>(&shape));
  probe.setWorldTransform(pose);
  OverlapCollector cb(f, &probe);
  dynamics->contactTest(&probe, cb);
  // The contact test has already run in full, so this shortens only the list. Which collider
  // remains depends on the order of Bullet's reports.
  if (firstOnly && cb.found.size() > 1) cb.found.erase(cb.found.begin() + 1, cb.found.end());
  // The list is a member of the callback, not a local variable of its own, so it would be copied
  // without the explicit move.
  return std::move(cb.found);
}

// ---------------------------------------------------------------------------------------------
// Scene queries

bool Physics::Raycast(const Vector3& origin, const Vector3& direction, RaycastHit* hit, float maxDistance,
                      uint32_t layerMask, QueryTriggers triggers) {
  Segment ray;
  if (!ray.Prepare(*impl_, origin, direction, maxDistance)) return false;
  QueryFilter f = impl_->Filter(layerMask, triggers);
  ClosestRay cb(f);
  impl_->dynamics->rayTest(ray.from, ray.to, cb);
  // A miss returns before the hit is written, so the caller's struct keeps its old contents.
  if (!cb.collider) return false;
  if (hit) *hit = HitAlong(origin, ray.dir, cb.m_closestHitFraction * ray.length, cb.normal, cb.collider);
  return true;
}

std::vector<RaycastHit> Physics::RaycastAll(const Vector3& origin, const Vector3& direction,
                                            float maxDistance, uint32_t layerMask, QueryTriggers triggers) {
  Segment ray;
  if (!ray.Prepare(*impl_, origin, direction, maxDistance)) return {};
  QueryFilter f = impl_->Filter(layerMask, triggers);
  AllRays cb(f);
  impl_->dynamics->rayTest(ray.from, ray.to, cb);
  std::vector<RaycastHit> out;
  out.reserve(cb.hits.size());
  for (auto& h : cb.hits)
    out.push_back(HitAlong(origin, ray.dir, h.fraction * ray.length, h.normal, h.collider));
  // Hits come in the order the broadphase visits objects, not along the ray. Those at equal
  // distance end up in no particular order.
  std::sort(out.begin(), out.end(),
            [](const RaycastHit& a, const RaycastHit& b) { return a.distance < b.distance; });
  return out;
}

bool Physics::Linecast(const Vector3& start, const Vector3& end, RaycastHit* hit, uint32_t layerMask,
                       QueryTriggers triggers) {
  const Vector3 d = end - start;
  const float length = math::Length(d);
  // Refuses a line with no length, which has no direction, and one whose length is NaN.
  if (!(length > 0)) return false;
  // The direction is divided to unit length, so distances stay in world units. From (0, 0, 0) to
  // (3, 0, 4) the length is 5 and the direction (0.6, 0, 0.8).
  return Raycast(start, d / length, hit, length, layerMask, triggers);
}

bool Physics::SphereCast(const Vector3& origin, float radius, const Vector3& direction, RaycastHit* hit,
                         float maxDistance, uint32_t layerMask, QueryTriggers triggers) {
  Segment ray;
  if (!std::isfinite(radius) || !ray.Prepare(*impl_, origin, direction, maxDistance)) return false;
  // A zero or negative radius becomes a tiny sphere, so the cast then behaves almost like a ray.
  btSphereShape sphere(std::max(radius, 1e-4f));
  Impl::SweepHit h;
  QueryFilter f = impl_->Filter(layerMask, triggers);
  if (!impl_->Sweep(sphere, btTransform(btQuaternion::getIdentity(), ray.from), ray.to, f, &h, false))
    return false;
  if (hit) {
    // This is how far the centre of the sphere travels before it touches, not the distance from
    // the origin to the contact point.
    hit->distance = h.fraction * ray.length;
    hit->point = h.point;
    hit->normal = h.normal;
    hit->collider = h.collider;
  }
  return true;
}

std::vector<Collider*> Physics::OverlapSphere(const Vector3& center, float radius, uint32_t layerMask,
                                              QueryTriggers triggers) {
  // A negative radius finds nothing here, while zero goes on and is raised to the smallest sphere
  // below.
  if (!Finite(center) || !std::isfinite(radius) || radius < 0) return {};
  Impl& I = *impl_;
  I.Sync();
  btSphereShape sphere(std::max(radius, 1e-4f));
  return I.Overlap(sphere, btTransform(btQuaternion::getIdentity(), ToBt(center)),
                   I.Filter(layerMask, triggers), false);
}

std::vector<Collider*> Physics::OverlapBox(const Vector3& center, const Vector3& halfExtents,
                                           const Quaternion& orientation, uint32_t layerMask,
                                           QueryTriggers triggers) {
  if (!Finite(center) || !Finite(halfExtents)) return {};
  Impl& I = *impl_;
  I.Sync();
  // Negative extents are taken by their size, and flat ones are given a little thickness so the
  // box keeps a volume.
  Vector3 half = math::Max(math::Abs(halfExtents), Vector3(1e-4f));
  btBoxShape box(ToBt(half));
  // Bullet keeps the margin inside the box's size, so it must stay smaller than the thinnest half
  // extent. For half extents (1, 0.02, 1) it is 0.01 instead of 0.04.
  box.setMargin(std::min(0.04f, 0.5f * std::min({half.x, half.y, half.z})));
  return I.Overlap(box, btTransform(ToBt(math::Normalize(orientation)), ToBt(center)),
                   I.Filter(layerMask, triggers), false);
}

bool Physics::CheckSphere(const Vector3& center, float radius, uint32_t layerMask, QueryTriggers triggers) {
  if (!Finite(center) || !std::isfinite(radius) || radius < 0) return false;
  Impl& I = *impl_;
  I.Sync();
  btSphereShape sphere(std::max(radius, 1e-4f));
  return !I.Overlap(sphere, btTransform(btQuaternion::getIdentity(), ToBt(center)),
                    I.Filter(layerMask, triggers), true)
              .empty();
}

// ---------------------------------------------------------------------------------------------
// One collider

Transform* RaycastHit::transform() const {
  return collider ? &collider->transform() : nullptr;
}

Rigidbody* RaycastHit::rigidbody() const {
  return collider ? collider->attachedRigidbody() : nullptr;
}

Bounds Collider::bounds() const {
  // An inactive collider has no pose in the scene, so it reports an empty box at its transform's
  // position.
  if (!body_ || !body_->impl) return {transform().position(), {0, 0, 0}};
  body_->impl->Sync();
  btVector3 lo, hi;
  body_->shape->getAabb(body_->impl->WorldPose(*body_), lo, hi);
  // The box is given as a centre and half extents: corners (0, 0, 0) and (2, 4, 6) give (1, 2, 3)
  // for both.
  return {FromBt((lo + hi) * 0.5f), FromBt((hi - lo) * 0.5f)};
}

bool Collider::Raycast(const Vector3& origin, const Vector3& direction, RaycastHit* hit,
                       float maxDistance) const {
  Segment ray;
  if (!body_ || !body_->impl || !ray.Prepare(*body_->impl, origin, direction, maxDistance)) return false;
  const Body& b = *body_;
  // A collider that belongs to a rigid body has its shape inside the body's object; any other has
  // an object of its own.
  const btCollisionObject* o = b.owner ? b.owner->body.get() : b.object.get();
  if (!o) return false;
  SingleRay cb;
  // The collider's own shape and pose are passed in place of the object's, so a part of a body is
  // tested alone, without its neighbours.
  btCollisionWorld::rayTestSingle(btTransform(btQuaternion::getIdentity(), ray.from),
                                  btTransform(btQuaternion::getIdentity(), ray.to),
                                  const_cast<btCollisionObject*>(o), b.shape.get(), b.impl->WorldPose(b), cb);
  if (!cb.hasHit()) return false;
  if (hit)
    *hit = HitAlong(origin, ray.dir, cb.m_closestHitFraction * ray.length, cb.normal,
                    const_cast<Collider*>(this));
  return true;
}

Vector3 Collider::ClosestPoint(const Vector3& point) const {
  if (!body_ || !body_->impl || !Finite(point)) return point;
  Physics::Impl& I = *body_->impl;
  I.Sync();
  const Body& b = *body_;
  const btTransform pose = I.WorldPose(b);
  // The simple shapes are solved in the collider's own space, where they are centred on the
  // origin, and the result is turned back into world space at the end.
  btVector3 local = pose.invXform(ToBt(point));
  switch (b.kind) {
    case ShapeKind::Box: {
      btVector3 half = static_cast<const btBoxShape*>(b.shape.get())->getHalfExtentsWithMargin();
      // Each axis is clamped by itself, so a point inside stays where it is. With half extents of
      // 1, (3, 0.5, -2) becomes (1, 0.5, -1).
      local.setValue(std::clamp(local.x(), -half.x(), half.x()), std::clamp(local.y(), -half.y(), half.y()),
                     std::clamp(local.z(), -half.z(), half.z()));
      break;
    }
    case ShapeKind::Sphere: {
      float r = static_cast<const btSphereShape*>(b.shape.get())->getRadius();
      float d = local.length();
      // Besides returning inner points unchanged, this keeps a point at the very centre from
      // reaching the division by d.
      if (d <= r) return point;
      local *= r / d;
      break;
    }
    case ShapeKind::Capsule:
    case ShapeKind::Character: {
      auto* cap = static_cast<const btCapsuleShape*>(b.shape.get());
      const int axis = cap->getUpAxis();
      btVector3 onAxis(0, 0, 0);
      // Finds the nearest point on the capsule's inner segment, from which the surface is one
      // radius away. With axis y, half height 1 and radius 0.5, the point (3, 5, 0) gives (0, 1,
      // 0) on the axis, an offset (3, 4, 0) of length 5, and the result (0.3, 1.4, 0).
      onAxis[axis] = std::clamp(local[axis], -cap->getHalfHeight(), cap->getHalfHeight());
      btVector3 away = local - onAxis;
      float d = away.length();
      if (d <= cap->getRadius()) return point;
      local = onAxis + away * (cap->getRadius() / d);
      break;
    }
    case ShapeKind::Terrain: {
      // The surface point straight below or above (the field's inside counts as inside).
      auto& t = static_cast<const TerrainCollider&>(*this);
      btVector3 lo, hi;
      b.shape->getAabb(pose, lo, hi);
      // Points beside the field are first moved to the edge of its box, so the height is sampled
      // within it. The y of 0 is a filler that the sampled height replaces.
      Vector3 p(std::clamp(point.x, lo.x(), hi.x()), 0, std::clamp(point.z, lo.z(), hi.z()));
      p.y = t.SampleHeight(p);
      // Only a point that was not moved sideways and lies at or below the surface counts as
      // inside. The terrain case works in world space throughout, so it returns here and skips the
      // final transform.
      if (p.x == point.x && p.z == point.z && point.y <= p.y) return point;
      return p;
    }
    case ShapeKind::None:
      return point;
  }
  return FromBt(pose * local);
}

}  // namespace vekt
