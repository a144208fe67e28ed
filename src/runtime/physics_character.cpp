// The character controller: an upright capsule moved by collide-and-slide sweeps.
//
// Move splits the motion into up, across and down. Every part sweeps the capsule, stops a skin width
// short of what it hits and slides the rest along the surface, up to four times. Walking into
// something too steep to walk on while grounded, it also tries the move raised by the step offset and
// put down again; that try wins when it gets further and lands on walkable ground no higher than the
// step offset. Surfaces no steeper than the slope limit are ground: touching one below sets the
// grounded flag; steeper ones are sides, and a fall onto them slides down them.
#include <algorithm>
#include <cmath>

#include "runtime/physics_bullet.h"

namespace vekt {

namespace {

constexpr int kMaxSlides = 4;
constexpr float kMinMove = 1e-5f;
constexpr float kMinSkin = 1e-3f;
// A surface facing further down than this is a ceiling.
constexpr float kCeiling = -0.3f;

struct Touches {
  bool sides = false, above = false, below = false;
  bool hit = false;
  Vector3 point{0, 0, 0};  // where the last sweep stopped on something
};

enum class Phase {
  Up,    // stops at a ceiling
  Side,  // slides along walls without climbing them; climbs walkable slopes
  Down,  // stops on ground, slides down what is too steep
  Land,  // stops on anything
};

class Mover {
 public:
  Mover(Physics::Impl& impl, CharacterController& cc, const Collider::Body& body)
      : impl_(impl), shape_(static_cast<const btConvexShape&>(*body.shape)) {
    filter_.triggers = false;
    filter_.exclude = &cc;
    filter_.impl = &impl;
    skin_ = std::max(std::isfinite(cc.skinWidth) ? cc.skinWidth : 0.0f, kMinSkin);
    float limit = std::isfinite(cc.slopeLimit) ? std::clamp(cc.slopeLimit, 0.0f, 89.0f) : 45.0f;
    cosSlope_ = std::cos(limit * math::kDeg2Rad);
    stepOffset_ = std::isfinite(cc.stepOffset) ? std::max(cc.stepOffset, 0.0f) : 0.0f;
    auto& capsule = static_cast<const btCapsuleShape&>(*body.shape);
    halfHeight_ = capsule.getHalfHeight() + capsule.getRadius();
  }

  bool Walkable(const Vector3& n) const { return n.y > 1e-3f && n.y >= cosSlope_ - 1e-4f; }

  // Pushes the capsule out of whatever it starts inside (something moved into it).
  Vector3 Depenetrate(Vector3 pos) {
    for (int i = 0; i < 4; ++i) {
      float depth = 0;
      btVector3 push;
      DeepestContact(pos, &depth, &push);
      if (!(depth < -1e-4f)) break;
      pos += FromBt(push) * (-depth + 1e-4f);
    }
    return pos;
  }

  Vector3 Slide(Vector3 pos, const Vector3& motion, Phase phase, Touches& t) {
    Vector3 remaining = motion;
    for (int i = 0; i < kMaxSlides && math::SqrLength(remaining) > kMinMove * kMinMove; ++i) {
      const float length = math::Length(remaining);
      const Vector3 dir = remaining / length;
      Physics::Impl::SweepHit hit;
      const btVector3 from = ToBt(pos);
      const float reach = length + skin_;
      if (!impl_.Sweep(shape_, btTransform(btQuaternion::getIdentity(), from), from + ToBt(dir) * reach,
                       filter_, &hit, true)) {
        pos += remaining;
        break;
      }
      const float travel = std::clamp(hit.fraction * reach - skin_, 0.0f, length);
      pos += dir * travel;
      remaining = dir * (length - travel);
      t.hit = true;
      t.point = hit.point;

      Vector3 n = hit.normal;
      const bool walkable = Walkable(n);
      if (walkable)
        t.below = true;
      else if (n.y < kCeiling)
        t.above = true;
      else
        t.sides = true;

      if (phase == Phase::Land || (phase == Phase::Down && walkable) ||
          (phase == Phase::Up && n.y < kCeiling))
        break;
      if (phase == Phase::Side && !walkable) {
        // A wall: slide along it, never up it.
        Vector3 flat(n.x, 0, n.z);
        if (math::SqrLength(flat) < 1e-8f) break;
        n = math::Normalize(flat);
      }
      remaining -= n * math::Dot(remaining, n);
      if (math::Dot(remaining, motion) <= 0) break;
    }
    return pos;
  }

  Vector3 Walk(Vector3 pos, const Vector3& across, bool mayStep, Touches& t) {
    Touches flat;
    Vector3 end = Slide(pos, across, Phase::Side, flat);
    if (mayStep && flat.sides && stepOffset_ > 0) {
      Touches up, stepped, down;
      const Vector3 raised = Slide(pos, {0, stepOffset_, 0}, Phase::Up, up);
      const float climbed = raised.y - pos.y;
      if (climbed > kMinMove) {
        const Vector3 moved = Slide(raised, across, Phase::Side, stepped);
        const Vector3 landed = Slide(moved, {0, -climbed, 0}, Phase::Land, down);
        const Vector3 dir = math::Normalize(across);
        const float gainFlat = math::Dot(end - pos, dir), gainStepped = math::Dot(landed - pos, dir);
        // It stands on the step when it lands on something higher than where it stood and no higher
        // than the step offset above the ground (a skin width below its feet); an edge counts even
        // though its normal is steep.
        const float ground = pos.y - halfHeight_ - skin_;
        const bool onStep =
            down.hit &&
            (down.below || (down.point.y > ground + 1e-3f && down.point.y <= ground + stepOffset_ + 1e-3f));
        if (onStep && landed.y - pos.y <= stepOffset_ + 1e-3f && gainStepped > gainFlat + 1e-3f) {
          end = landed;
          flat = stepped;
          flat.below = true;
        }
      }
    }
    t.sides |= flat.sides;
    t.above |= flat.above;
    t.below |= flat.below;
    return end;
  }

 private:
  // The deepest contact of the capsule at `pos` with what it overlaps (0 when none), and the direction
  // that pushes it out.
  void DeepestContact(const Vector3& pos, float* depth, btVector3* push) {
    btCollisionObject probe;
    probe.setCollisionShape(const_cast<btConvexShape*>(&shape_));
    probe.setWorldTransform(btTransform(btQuaternion::getIdentity(), ToBt(pos)));
    QueryKey key;
    const bool memoable = Physics::Impl::KeyFor(QueryKey::kDeepest, shape_, probe.getWorldTransform(),
                                                ToBt(pos), filter_, false, &key);
    if (const Physics::Impl::QueryMemo* m = memoable ? impl_.Recall(key, filter_) : nullptr) {
      *depth = m->depth;
      *push = m->push;
      return;
    }
    Deepest cb(filter_, &probe);
    if (memoable) cb.memo = &impl_.Remember(key, cb.min, cb.max);
    impl_.dynamics->contactTest(&probe, cb);
    *depth = cb.depth;
    *push = cb.push;
    if (cb.memo) {
      cb.memo->depth = cb.depth;
      cb.memo->push = cb.push;
      Physics::Impl::Kept(*cb.memo);
    }
  }

  // The deepest contact, with the direction that pushes the probe out.
  struct Deepest final : Filtered<btCollisionWorld::ContactResultCallback> {
    Deepest(const QueryFilter& f, const btCollisionObject* p) : Filtered(f), probe(p) {
      p->getCollisionShape()->getAabb(p->getWorldTransform(), min, max);
    }
    const btCollisionObject* probe;
    btVector3 min, max;                        // the probe's box
    Physics::Impl::QueryMemo* memo = nullptr;  // notes what the exact tests look at
    // Only an overlap counts, which needs the bounds to meet.
    bool needsCollision(btBroadphaseProxy* proxy) const override {
      auto* o = static_cast<const btCollisionObject*>(proxy->m_clientObject);
      if (!Filtered::needsCollision(proxy) || !BoundsNear(*o, min, max)) return false;
      if (memo) memo->Note(o, filter);
      return true;
    }
    float depth = 0;
    btVector3 push{0, 1, 0};
    btScalar addSingleResult(btManifoldPoint& cp, const btCollisionObjectWrapper* w0, int, int,
                             const btCollisionObjectWrapper* w1, int, int) override {
      const bool probeIsA = w0->getCollisionObject() == probe;
      const btCollisionObjectWrapper* other = probeIsA ? w1 : w0;
      const btCollisionObject* o = other->getCollisionObject();
      Collider* c = ColliderOf(o, o->getUserIndex() == kKindBody ? other->m_index : -1);
      if (!c || !filter.Accepts(*c)) return 0;
      if (cp.getDistance() < depth) {
        depth = cp.getDistance();
        // The normal points from B towards A.
        push = probeIsA ? cp.m_normalWorldOnB : -cp.m_normalWorldOnB;
      }
      return 0;
    }
  };

  Physics::Impl& impl_;
  const btConvexShape& shape_;
  QueryFilter filter_;
  float skin_ = 0.08f;
  float cosSlope_ = 0.7f;
  float stepOffset_ = 0.3f;
  float halfHeight_ = 1.0f;  // centre to the bottom of the capsule
};

}  // namespace

uint32_t CharacterController::Move(const Vector3& motion) {
  if (!body_ || !body_->impl) {
    log().Warning(name() + ": Move on a character controller that is not active");
    return kCollidedNone;
  }
  if (!std::isfinite(motion.x) || !std::isfinite(motion.y) || !std::isfinite(motion.z)) {
    log().Error(name() + ": Move with a motion that is not finite");
    return flags_ = kCollidedNone;
  }
  Physics::Impl& I = *body_->impl;
  I.Sync();
  Mover mover(I, *this, *body_);
  const Vector3 start = FromBt(I.WorldPose(*body_).getOrigin());
  Vector3 pos = mover.Depenetrate(start);
  Touches t;
  if (motion.y > 0) pos = mover.Slide(pos, {0, motion.y, 0}, Phase::Up, t);
  const Vector3 across(motion.x, 0, motion.z);
  if (math::SqrLength(across) > kMinMove * kMinMove) pos = mover.Walk(pos, across, grounded_, t);
  if (motion.y < 0) pos = mover.Slide(pos, {0, motion.y, 0}, Phase::Down, t);

  flags_ =
      (t.sides ? kCollidedSides : 0u) | (t.above ? kCollidedAbove : 0u) | (t.below ? kCollidedBelow : 0u);
  grounded_ = t.below;
  const float dt = world().time().deltaTime;
  velocity_ = dt > 0 ? (pos - start) / dt : Vector3(0, 0, 0);
  transform().setPosition(transform().position() + (pos - start));
  I.PlaceStandalone(*body_);
  body_->version = transform().version();
  return flags_;
}

// Horizontal speed in metres per second; the fall is the controller's own, under the scene's gravity.
bool CharacterController::SimpleMove(const Vector3& speed) {
  const float dt = world().time().deltaTime;
  float fall = grounded_ ? 0.0f : velocity_.y;
  fall += world().physics().gravity.y * dt;
  Move(Vector3(speed.x * dt, fall * dt, speed.z * dt));
  return grounded_;
}

}  // namespace vekt
