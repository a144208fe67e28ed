// The physics scene of one World on Bullet: colliders and bodies coming and going, transforms in and
// body poses out, the fixed step, collision rules and trigger callbacks.
#include <algorithm>
#include <cmath>
#include <exception>

#include "runtime/physics_bullet.h"

namespace vekt {

namespace {

btTransform Pose(const Vector3& p, const Quaternion& q) {
  return btTransform(ToBt(q), ToBt(p));
}

btTransform ObjectPose(const Transform& t) {
  return Pose(t.position(), t.rotation());
}

bool SameLife(const std::weak_ptr<char>& held, const std::weak_ptr<char>& now) {
  return !held.expired() && !held.owner_before(now) && !now.owner_before(held);
}

bool InWorld(const btCollisionObject* o) {
  return o && o->getBroadphaseHandle() != nullptr;
}

// The per-step damping Bullet applies, (1 - d)^dt, made equal to the usual 1 / (1 + drag dt).
float DampingFor(float drag, float dt) {
  if (!(drag > 0) || !(dt > 0)) return 0;
  return std::clamp(1.0f - std::pow(1.0f + drag * dt, -1.0f / dt), 0.0f, 1.0f);
}

bool Near(const btTransform& a, const btTransform& b) {
  return (a.getOrigin() - b.getOrigin()).length2() < 1e-10f &&
         std::fabs(std::fabs(a.getRotation().dot(b.getRotation())) - 1.0f) < 1e-7f;
}

template <class F>
void ForEachPart(const btCollisionObject* o, F&& f) {
  if (o->getUserIndex() == kKindCollider) {
    f(*static_cast<const Collider::Body*>(o->getUserPointer()));
  } else if (o->getUserIndex() == kKindBody) {
    for (const Collider::Body* p : static_cast<const Rigidbody::State*>(o->getUserPointer())->parts) f(*p);
  }
}

// Collision objects whose bounds overlap a box.
struct Candidates final : btBroadphaseAabbCallback {
  explicit Candidates(std::vector<btCollisionObject*>& out) : found(out) { found.clear(); }
  std::vector<btCollisionObject*>& found;
  bool process(const btBroadphaseProxy* proxy) override {
    found.push_back(static_cast<btCollisionObject*>(proxy->m_clientObject));
    return true;
  }
};

// Which parts of the other object touch or overlap the trigger.
struct PartCollector final : btCollisionWorld::ContactResultCallback {
  const btCollisionObject* trigger = nullptr;
  bool compound = false;
  std::vector<int> parts;
  btScalar addSingleResult(btManifoldPoint& cp, const btCollisionObjectWrapper* w0, int, int,
                           const btCollisionObjectWrapper* w1, int, int) override {
    if (cp.getDistance() > 0) return 0;
    const btCollisionObjectWrapper* other = w0->getCollisionObject() == trigger ? w1 : w0;
    int part = compound ? other->m_index : -1;
    if (std::find(parts.begin(), parts.end(), part) == parts.end()) parts.push_back(part);
    return 0;
  }
};

const char* HookName(Physics::Impl::TriggerEvent e) {
  switch (e) {
    case Physics::Impl::kEnter:
      return "OnTriggerEnter";
    case Physics::Impl::kStay:
      return "OnTriggerStay";
    case Physics::Impl::kExit:
      return "OnTriggerExit";
  }
  return "OnTrigger";
}

uint32_t HookBit(Physics::Impl::TriggerEvent e) {
  switch (e) {
    case Physics::Impl::kEnter:
      return kHookTriggerEnter;
    case Physics::Impl::kStay:
      return kHookTriggerStay;
    case Physics::Impl::kExit:
      return kHookTriggerExit;
  }
  return 0;
}

// Whether any awoken component of the collider's object has its own hook for `e`.
bool Listens(const Collider& c, Physics::Impl::TriggerEvent e) {
  const uint32_t bit = HookBit(e);
  for (auto& x : c.gameObject().components())
    if (x->awoken() && (x->hooks() & bit)) return true;
  return false;
}

// Calls one trigger hook on every awoken component of `self`'s object, disabled ones included (so a
// component can switch itself on when something walks in), that has its own hook for it: the others'
// hooks are empty. Stops when `other` is destroyed.
void Deliver(World& world, Collider& self, Collider& other, Physics::Impl::TriggerEvent e) {
  if (!Listens(self, e)) return;
  const uint32_t bit = HookBit(e);
  std::vector<Ref<Component>> targets;
  for (auto& c : self.gameObject().components())
    if (c->awoken() && (c->hooks() & bit)) targets.emplace_back(c.get());
  const std::string name = self.gameObject().name();
  Ref<Collider> otherRef(&other);
  for (auto& r : targets) {
    Component* c = r.get();
    if (!c) continue;
    if (!otherRef) return;
    try {
      if (e == Physics::Impl::kEnter)
        c->OnTriggerEnter(other);
      else if (e == Physics::Impl::kStay)
        c->OnTriggerStay(other);
      else
        c->OnTriggerExit(other);
    } catch (const std::exception& ex) {
      world.log().Error(std::string(HookName(e)) + " of " + name + " failed: " + ex.what());
    } catch (...) {
      world.log().Error(std::string(HookName(e)) + " of " + name + " failed");
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Filters Bullet calls

bool Dispatcher::needsCollision(const btCollisionObject* a, const btCollisionObject* b) {
  return btCollisionDispatcher::needsCollision(a, b) && impl_.ContactAllowed(a, b);
}

// Only pairs with a dynamic body make contacts; triggers never do (they have their own pass).
bool PairFilter::needBroadphaseCollision(btBroadphaseProxy* p0, btBroadphaseProxy* p1) const {
  auto* a = static_cast<const btCollisionObject*>(p0->m_clientObject);
  auto* b = static_cast<const btCollisionObject*>(p1->m_clientObject);
  if (!a || !b) return false;
  if (a->isStaticOrKinematicObject() && b->isStaticOrKinematicObject()) return false;
  return a->hasContactResponse() && b->hasContactResponse();
}

Collider* ColliderOf(const btCollisionObject* o, int part) {
  if (!o) return nullptr;
  if (o->getUserIndex() == kKindCollider)
    return static_cast<const Collider::Body*>(o->getUserPointer())->collider;
  if (o->getUserIndex() == kKindBody) {
    auto* s = static_cast<const Rigidbody::State*>(o->getUserPointer());
    if (part >= 0 && static_cast<size_t>(part) < s->parts.size())
      return s->parts[static_cast<size_t>(part)]->collider;
  }
  return nullptr;
}

bool BoundsNear(const btCollisionObject& o, const btVector3& min, const btVector3& max) {
  btVector3 objectMin, objectMax;
  o.getCollisionShape()->getAabb(o.getWorldTransform(), objectMin, objectMax);
  const btVector3 slack(kBoundsNearSlack, kBoundsNearSlack, kBoundsNearSlack);
  return TestAabbAgainstAabb2(min - slack, max + slack, objectMin, objectMax);
}

// ---------------------------------------------------------------------------------------------
// Lifetime

Physics::Impl::Impl(Physics& p, World& w) : physics(p), world(w) {
  dynamics = std::make_unique<btDiscreteDynamicsWorld>(&dispatcher, &broadphase, &solver, &config);
  // Static colliders keep their bounds until they move (we update those ourselves).
  dynamics->setForceUpdateAllAabbs(false);
  broadphase.getOverlappingPairCache()->setOverlapFilterCallback(&filter);
  dynamics->setGravity(ToBt(p.gravity));
  lastStep = w.time().fixedDeltaTime > 0 ? w.time().fixedDeltaTime : 0.02f;
}

// The Bullet world goes first, emptied: it must not outlive what it holds, nor hold what is freed.
Physics::Impl::~Impl() {
  for (Collider::Body* b : colliders) {
    if (InWorld(b->object.get())) dynamics->removeCollisionObject(b->object.get());
    b->impl = nullptr;
    b->owner = nullptr;
  }
  for (Rigidbody::State* s : bodies) {
    if (InWorld(s->body.get())) dynamics->removeRigidBody(s->body.get());
    s->impl = nullptr;
    s->added = false;
    s->parts.clear();
  }
  dynamics.reset();
}

Collider::Body::~Body() {
  if (impl) impl->Forget(*this);
}

Rigidbody::State::~State() {
  if (impl) impl->Forget(*this);
}

Physics::Physics(World& world) : world_(world), impl_(std::make_unique<Impl>(*this, world)) {}
Physics::~Physics() = default;

size_t Physics::colliderCount() const {
  return impl_->colliders.size();
}

// ---------------------------------------------------------------------------------------------
// Colliders and bodies in and out

void Physics::Add(Collider& c) {
  if (c.body_ || world_.isShutDown()) return;
  Impl& I = *impl_;
  auto b = std::make_shared<Collider::Body>();
  b->collider = &c;
  b->transform = &c.transform();
  b->kind = KindOf(c);
  b->id = I.nextId++;
  if (!BuildShape(*b, b->transform->lossyScale(), world_.log())) return;
  b->impl = &I;
  b->trigger = c.isTrigger() && b->kind != ShapeKind::Character;
  b->layer = c.gameObject().layer();
  b->version = b->transform->version();
  b->parentSeen = b->transform->parent();
  b->hierarchySeen = world_.hierarchyEpoch();
  b->slot = I.colliders.size();
  I.colliders.push_back(b.get());
  I.collidersOn[b->transform].push_back(b.get());
  world_.WatchMoves(*b->transform, true);
  c.body_ = b;
  I.Attach(*b, I.OwnerFor(*b));
}

void Physics::Remove(Collider& c) {
  if (!c.body_) return;
  std::shared_ptr<Collider::Body> b = std::move(c.body_);
  c.body_.reset();
  Impl& I = *impl_;
  world_.WatchMoves(*b->transform, false);
  Impl::TriggerEvents exits = I.TakeTriggerPairs(*b);
  I.Forget(*b);
  b->impl = nullptr;
  b.reset();
  I.Dispatch(exits);
}

void Physics::LayerChanged(GameObject& object) {
  auto on = impl_->collidersOn.find(&object.transform());
  if (on == impl_->collidersOn.end()) return;
  for (Collider::Body* b : on->second) impl_->ListSettings(*b);
}

void Physics::Add(Rigidbody& rb) {
  if (world_.isShutDown()) return;
  if (!rb.state_) rb.state_ = NewState(rb);
  Rigidbody::State& s = *rb.state_;
  if (s.added || !s.impl) return;
  Impl& I = *impl_;
  s.added = true;
  btTransform pose = ObjectPose(rb.transform());
  s.body->setWorldTransform(pose);
  s.body->setInterpolationWorldTransform(pose);
  s.version = rb.transform().version();
  I.ApplySettings(s, I.lastStep);
  I.dynamics->addRigidBody(s.body.get());
  s.body->activate(true);
  for (Collider* c : rb.gameObject().GetComponentsInChildren<Collider>(false))
    if (c->body_) I.Resolve(*c->body_);
}

void Physics::Remove(Rigidbody& rb) {
  Rigidbody::State* s = rb.state_.get();
  if (!s || !s->added) return;
  Impl& I = *impl_;
  s->added = false;
  if (InWorld(s->body.get())) I.dynamics->removeRigidBody(s->body.get());
  std::vector<Collider::Body*> parts = s->parts;
  for (Collider::Body* p : parts) I.Detach(*p);
  for (Collider::Body* p : parts) I.Attach(*p, I.OwnerFor(*p));
}

void Collider::OnEnable() {
  world().physics().Add(*this);
}
void Collider::OnDisable() {
  world().physics().Remove(*this);
}
void Collider::OnDestroy() {
  world().physics().impl().ForgetIgnores(*this);
}
void Collider::SettingsChanged() {
  if (body_ && body_->impl) body_->impl->ListSettings(*body_);
}
void Collider::ShapeChanged() {
  if (body_ && body_->impl) body_->impl->RebuildShape(*body_);
}
Collider::~Collider() = default;

Rigidbody* Collider::attachedRigidbody() const {
  for (Transform* t = &transform(); t; t = t->parent()) {
    Rigidbody* rb = t->gameObject().GetComponent<Rigidbody>();
    if (rb && rb->isActiveAndEnabled()) return rb;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Where a collider lives

Rigidbody::State* Physics::Impl::OwnerFor(const Collider::Body& b) const {
  if (b.trigger || b.kind == ShapeKind::Character || b.kind == ShapeKind::Terrain) return nullptr;
  for (Transform* t = b.transform; t; t = t->parent()) {
    Rigidbody* rb = t->gameObject().GetComponent<Rigidbody>();
    if (rb && rb->state() && rb->state()->added) return rb->state();
  }
  return nullptr;
}

void Physics::Impl::Attach(Collider::Body& b, Rigidbody::State* owner) {
  ++collidersChanged;  // a new collider, or one whose trigger flag or owner changed
  if (owner) {
    b.owner = owner;
    owner->parts.push_back(&b);
    RebuildCompound(*owner);
    return;
  }
  if (!b.object) {
    b.object = std::make_unique<btCollisionObject>();
    b.object->setUserPointer(&b);
    b.object->setUserIndex(kKindCollider);
  }
  b.object->setCollisionShape(b.shape.get());
  int flags = b.kind == ShapeKind::Character ? btCollisionObject::CF_KINEMATIC_OBJECT
                                             : btCollisionObject::CF_STATIC_OBJECT;
  if (b.trigger) flags |= btCollisionObject::CF_NO_CONTACT_RESPONSE;
  b.object->setCollisionFlags(flags);
  b.object->forceActivationState(b.kind == ShapeKind::Character ? DISABLE_DEACTIVATION : ISLAND_SLEEPING);
  b.object->setWorldTransform(WorldPose(b));
  dynamics->addCollisionObject(b.object.get());
  b.stamp = Stamp();
  if (AnyDynamic()) WakeAround(*b.object);
}

void Physics::Impl::Detach(Collider::Body& b) {
  if (Rigidbody::State* owner = b.owner) {
    owner->parts.erase(std::remove(owner->parts.begin(), owner->parts.end(), &b), owner->parts.end());
    b.owner = nullptr;
    b.part = -1;
    RebuildCompound(*owner);
  }
  if (InWorld(b.object.get())) {
    if (AnyDynamic()) WakeAround(*b.object);
    dynamics->removeCollisionObject(b.object.get());
  }
}

void Physics::Impl::Resolve(Collider::Body& b) {
  Rigidbody::State* want = OwnerFor(b);
  if (want == b.owner && (want || InWorld(b.object.get()))) return;
  Detach(b);
  Attach(b, want);
}

void Physics::Impl::Forget(Collider::Body& b) {
  ++collidersChanged;
  Detach(b);
  TakeTriggerPairs(b);
  if (b.settingsListed) {
    std::erase(changedSettings, &b);
    b.settingsListed = false;
  }
  if (auto on = collidersOn.find(b.transform); on != collidersOn.end()) {
    std::erase(on->second, &b);
    if (on->second.empty()) collidersOn.erase(on);
  }
  if (b.slot < colliders.size() && colliders[b.slot] == &b) {
    colliders[b.slot] = colliders.back();
    colliders[b.slot]->slot = b.slot;
    colliders.pop_back();
  }
}

void Physics::Impl::Forget(Rigidbody::State& s) {
  if (InWorld(s.body.get())) dynamics->removeRigidBody(s.body.get());
  s.added = false;
  std::vector<Collider::Body*> parts = s.parts;
  s.parts.clear();
  for (Collider::Body* p : parts) {
    p->owner = nullptr;
    p->part = -1;
  }
  bodies.erase(std::remove(bodies.begin(), bodies.end(), &s), bodies.end());
  for (Collider::Body* p : parts) Attach(*p, OwnerFor(*p));
}

btTransform Physics::Impl::WorldPose(const Collider::Body& b) const {
  const Transform& t = *b.transform;
  Quaternion r = t.rotation();
  Vector3 p = t.position();
  if (b.offset != Vector3(0, 0, 0)) p += math::Rotate(r, b.offset);
  // A character controller stands upright whatever its object's rotation.
  return Pose(p, b.kind == ShapeKind::Character ? math::Identity() : r);
}

btTransform Physics::Impl::LocalPose(const Rigidbody::State& s, const Collider::Body& b) const {
  return ObjectPose(*s.transform).inverse() * WorldPose(b);
}

void Physics::Impl::RebuildCompound(Rigidbody::State& s) {
  const bool inWorld = InWorld(s.body.get());
  if (inWorld) dynamics->removeRigidBody(s.body.get());
  while (s.compound.getNumChildShapes() > 0)
    s.compound.removeChildShapeByIndex(s.compound.getNumChildShapes() - 1);
  for (size_t i = 0; i < s.parts.size(); ++i) {
    s.parts[i]->part = static_cast<int>(i);
    s.compound.addChildShape(LocalPose(s, *s.parts[i]), s.parts[i]->shape.get());
  }
  s.body->setCollisionShape(s.parts.empty() ? static_cast<btCollisionShape*>(&s.empty) : &s.compound);
  s.inertiaDirty = true;
  ApplySettings(s, lastStep);
  if (inWorld) {
    dynamics->addRigidBody(s.body.get());
    s.body->activate(true);
  }
  s.posesChanged = false;
  s.stamp = Stamp();
}

void Physics::Impl::UpdatePartPoses(Rigidbody::State& s) {
  s.posesChanged = false;
  bool changed = false;
  for (size_t i = 0; i < s.parts.size(); ++i) {
    btTransform local = LocalPose(s, *s.parts[i]);
    if (Near(local, s.compound.getChildTransform(static_cast<int>(i)))) continue;
    s.compound.updateChildTransform(static_cast<int>(i), local, false);
    changed = true;
  }
  if (!changed) return;
  s.compound.recalculateLocalAabb();
  if (InWorld(s.body.get())) dynamics->updateSingleAabb(s.body.get());
  s.stamp = Stamp();
}

void Physics::Impl::Teleport(Rigidbody::State& s) {
  btTransform pose = ObjectPose(*s.transform);
  s.body->setWorldTransform(pose);
  // A kinematic body keeps its previous pose as the interpolation pose: Bullet derives its velocity
  // from the move, so it pushes what it moves into.
  if (!s.body->isKinematicObject()) {
    s.body->setInterpolationWorldTransform(pose);
    s.body->activate(true);
  }
  if (InWorld(s.body.get())) dynamics->updateSingleAabb(s.body.get());
  s.version = s.transform->version();
  s.stamp = Stamp();
}

void Physics::Impl::PlaceStandalone(Collider::Body& b) {
  if (!b.object) return;
  btCollisionObject& o = *b.object;
  const bool inWorld = InWorld(&o);
  const bool wake = inWorld && AnyDynamic();
  if (wake) WakeAround(o);
  o.setWorldTransform(WorldPose(b));
  if (inWorld) Place(o, wake);
  if (wake) WakeAround(o);
  b.stamp = Stamp();
}

// A moved standalone object keeps its broadphase entry while its bounds stay inside the entry's box;
// past it, the entry is resized in place with room to move, in the tree it is in. Broadphase boxes only
// ever select candidates for the exact tests (contacts, rays, sweeps, overlaps), so a wider box changes
// no result. Its new pairs are looked for among the awake objects only (the tree of moving entries):
// pairs are for contacts with dynamic bodies, an awake one is always in that tree, and one that wakes
// later re-enters it and finds its pairs itself. A trigger makes no pairs at all, and neither does any
// standalone collider (static, or a character's kinematic capsule) while no body is dynamic: the pair
// filter refuses every pair without one, so `withDynamic` false skips the search.
//
// Bullet's own update (btDbvtBroadphase::setAabb) moves a resting entry into the moving tree and
// searches both trees for its pairs, on every move: that was most of the cost of moving colliders.
void Physics::Impl::Place(btCollisionObject& o, bool withDynamic) {
  btVector3 min, max;
  Bounds(o, min, max);
  auto* proxy = static_cast<btDbvtProxy*>(o.getBroadphaseHandle());
  if (!proxy->leaf || (!o.isStaticObject() && (max - min).length2() >= btScalar(1e12))) {
    dynamics->updateSingleAabb(&o);  // Bullet's own handling (of a runaway object, too)
    return;
  }
  if (proxy->leaf->volume.Contain(btDbvtVolume::FromMM(min, max))) return;
  // Room for a quarter of its size, and for a few more moves like the one that left the box (capped):
  // a collider moving on every frame leaves its entry every few frames, not every frame.
  const btVector3 step = ((min + max) - (proxy->m_aabbMin + proxy->m_aabbMax)) * btScalar(0.5);
  btVector3 ahead = step.absolute() * btScalar(3);
  ahead.setMin(btVector3(10, 10, 10));
  const btVector3 room = (max - min) * btScalar(0.25) + btVector3(0.1f, 0.1f, 0.1f) + ahead;
  proxy->m_aabbMin = min - room;
  proxy->m_aabbMax = max + room;
  btDbvtVolume box = btDbvtVolume::FromMM(proxy->m_aabbMin, proxy->m_aabbMax);
  const bool resting = proxy->stage == btDbvtBroadphase::STAGECOUNT;
  broadphase.m_sets[resting ? 1 : 0].update(proxy->leaf, box);
  if (!withDynamic || !o.hasContactResponse() || !broadphase.m_sets[0].m_root) return;
  struct PairFinder final : btDbvt::ICollide {
    explicit PairFinder(btDbvtBroadphase& b) : broadphase(b) {}
    btDbvtBroadphase& broadphase;
    void Process(const btDbvtNode* a, const btDbvtNode* b) override {
      if (a == b) return;
      auto* pa = static_cast<btDbvtProxy*>(a->data);
      auto* pb = static_cast<btDbvtProxy*>(b->data);
      if (pa > pb) std::swap(pa, pb);
      broadphase.m_paircache->addOverlappingPair(pa, pb);
      ++broadphase.m_newpairs;
    }
  } finder(broadphase);
  broadphase.m_sets[0].collideTTpersistentStack(broadphase.m_sets[0].m_root, proxy->leaf, finder);
  broadphase.m_needcleanup = true;
}

void Physics::Impl::RebuildShape(Collider::Body& b) {
  std::unique_ptr<btCollisionShape> oldShape = std::move(b.shape);
  std::vector<float> oldHeights = std::move(b.heights);
  if (!BuildShape(b, b.transform->lossyScale(), world.log())) {
    // Keep the old shape; do not try again until the fields change once more.
    b.shape = std::move(oldShape);
    b.heights = std::move(oldHeights);
    b.key = KeyOf(*b.collider, b.kind);
    b.scale = b.transform->lossyScale();
    return;
  }
  if (b.owner) {
    RebuildCompound(*b.owner);
  } else if (b.object) {
    const bool inWorld = InWorld(b.object.get());
    if (inWorld) dynamics->removeCollisionObject(b.object.get());
    b.object->setCollisionShape(b.shape.get());
    b.object->setWorldTransform(WorldPose(b));
    if (inWorld) dynamics->addCollisionObject(b.object.get());
    PlaceStandalone(b);
  }
  b.stamp = Stamp();
}

void Physics::Impl::RefreshPairs(btCollisionObject& o) {
  if (btBroadphaseProxy* h = o.getBroadphaseHandle())
    broadphase.getOverlappingPairCache()->cleanProxyFromPairs(h, &dispatcher);
  o.activate(true);
}

bool Physics::Impl::AnyDynamic() const {
  if (anyDynamicHeld >= 0) return anyDynamicHeld == 1;
  for (const Rigidbody::State* s : bodies)
    if (s->added && !s->body->isStaticOrKinematicObject()) return true;
  return false;
}

// The bounds Bullet gives an object: its shape's box at its pose, widened by the contact threshold
// (the broadphase's box of a moved collider may be wider, see Place).
void Physics::Impl::Bounds(const btCollisionObject& o, btVector3& min, btVector3& max) const {
  o.getCollisionShape()->getAabb(o.getWorldTransform(), min, max);
  const btVector3 threshold(gContactBreakingThreshold, gContactBreakingThreshold, gContactBreakingThreshold);
  min -= threshold;
  max += threshold;
}

void Physics::Impl::KeptBounds(const btCollisionObject& o, btVector3& min, btVector3& max) const {
  if (o.getUserIndex() != kKindCollider) {
    Bounds(o, min, max);
    return;
  }
  auto* b = static_cast<Collider::Body*>(o.getUserPointer());
  if (b->boundsStamp != b->stamp || b->stamp == 0) {
    Bounds(o, b->boundsMin, b->boundsMax);
    b->boundsStamp = b->stamp;
  }
  min = b->boundsMin;
  max = b->boundsMax;
}

void Physics::Impl::WakeAround(const btCollisionObject& o) {
  btVector3 min, max;
  Bounds(o, min, max);
  WakeAround(min, max);
}

void Physics::Impl::WakeAround(const btVector3& min, const btVector3& max) {
  std::vector<btCollisionObject*> found;
  Candidates near(found);
  broadphase.aabbTest(min, max, near);
  for (btCollisionObject* o : found)
    if (!o->isStaticOrKinematicObject()) o->activate(true);
}

// ---------------------------------------------------------------------------------------------
// Transforms in, settings, the step, poses out

void Physics::SyncTransforms() {
  impl_->Sync();
}

void Physics::Impl::Sync() {
  // Nothing moved since the last sync: every version below is still current.
  const uint64_t epoch = physics.world().transformEpoch();
  if (epoch == syncedEpoch) return;
  syncedEpoch = epoch;
  // Only the colliders whose transforms moved, as the World listed them.
  world.TakeMovedTransforms(movedScratch);
  if (!movedScratch.empty()) {
    // Whether any body is dynamic holds through the colliders' pass (it places colliders and shapes,
    // it adds and removes no body): asked once, not for every moved collider.
    anyDynamicHeld = -1;
    anyDynamicHeld = AnyDynamic() ? 1 : 0;
    const uint64_t hierarchy = world.hierarchyEpoch();
    // The lookups first, then the colliders in the same order: nearly every collider can move on a
    // frame, and each one's state is spread over memory the frame has not touched yet (the body, its
    // transform, the Bullet object and its broadphase entry). Fetching a few colliders ahead overlaps
    // those waits; the pass adds and removes no collider, so the list stays valid through it.
    syncScratch.clear();
    for (Transform* t : movedScratch) {
      auto on = collidersOn.find(t);
      if (on != collidersOn.end())
        syncScratch.insert(syncScratch.end(), on->second.begin(), on->second.end());
    }
    const size_t n = syncScratch.size();
    for (size_t i = 0; i < n; ++i) {
      if (i + kFetchAhead * 3 < n) __builtin_prefetch(syncScratch[i + kFetchAhead * 3]);
      if (i + kFetchAhead * 2 < n) PrefetchOwn(*syncScratch[i + kFetchAhead * 2]);
      if (i + kFetchAhead < n) PrefetchBullet(*syncScratch[i + kFetchAhead]);
      SyncCollider(*syncScratch[i], hierarchy);
    }
    anyDynamicHeld = -1;
  }
  for (Rigidbody::State* s : bodies) {
    if (!s->added) continue;
    if (s->transform->version() != s->version) Teleport(*s);
    if (s->posesChanged) UpdatePartPoses(*s);
  }
}

namespace {
// Every line of an object, its last byte's included whatever the object's alignment.
template <class T>
void PrefetchWhole(const T* p) {
  const char* at = reinterpret_cast<const char*>(p);
  for (size_t i = 0; i < sizeof(T); i += 64) __builtin_prefetch(at + i);
  __builtin_prefetch(at + sizeof(T) - 1);
}
}  // namespace

// What placing a moved standalone collider reads, asked for ahead of its turn in two stages: what the
// collider's own record points at, then (once that has arrived) what the Bullet object points at.
void Physics::Impl::PrefetchOwn(const Collider::Body& b) {
  // The sync reads the transform's parent, scale, version and world matrix, spread over all of it, and
  // writes the Bullet object's pose at its start and its revision at its end; the object's broadphase
  // entry and shape (fetched next) sit in between.
  PrefetchWhole(b.transform);
  if (const btCollisionObject* o = b.object.get()) PrefetchWhole(o);
}

void Physics::Impl::PrefetchBullet(const Collider::Body& b) {
  if (const btCollisionObject* o = b.object.get()) {
    __builtin_prefetch(o->getCollisionShape());
    if (const auto* proxy = static_cast<const btDbvtProxy*>(o->getBroadphaseHandle())) {
      __builtin_prefetch(proxy);
      __builtin_prefetch(proxy->leaf);
    }
  }
}

void Physics::Impl::SyncCollider(Collider::Body& b, uint64_t hierarchy) {
  const uint64_t v = b.transform->version();
  if (v == b.version) return;
  b.version = v;
  if (b.transform->lossyScale() != b.scale) RebuildShape(b);
  // Which body owns it changes only with the hierarchy: its own parent, or any re-parenting above.
  Transform* parent = b.transform->parent();
  if (parent != b.parentSeen || (parent && hierarchy != b.hierarchySeen)) {
    b.parentSeen = parent;
    b.hierarchySeen = hierarchy;
    Resolve(b);
  }
  if (b.owner)
    b.owner->posesChanged = true;
  else
    PlaceStandalone(b);
}

void Physics::Impl::ListSettings(Collider::Body& b) {
  if (b.settingsListed) return;
  b.settingsListed = true;
  changedSettings.push_back(&b);
}

void Physics::Impl::RefreshSettings(float dt) {
  lastStep = dt;
  dynamics->setGravity(ToBt(physics.gravity));
  // Only the colliders whose fields or layer were set since the last pass (the pass calls no hook, so
  // none comes or goes while it runs; one listed again meanwhile waits for the next pass).
  settingsScratch.swap(changedSettings);
  for (Collider::Body* b : settingsScratch) {
    b->settingsListed = false;
    RefreshSettings(*b);
  }
  settingsScratch.clear();
  for (Rigidbody::State* s : bodies)
    if (s->added) ApplySettings(*s, dt);
}

void Physics::Impl::RefreshSettings(Collider::Body& b) {
  const Collider& c = *b.collider;
  const bool trigger = c.isTrigger() && b.kind != ShapeKind::Character;
  if (trigger != b.trigger) {
    b.trigger = trigger;
    Detach(b);
    Attach(b, OwnerFor(b));
  }
  if (c.gameObject().layer() != b.layer) {
    b.layer = c.gameObject().layer();
    if (b.owner)
      RefreshPairs(*b.owner->body);
    else if (b.object)
      RefreshPairs(*b.object);
  }
  if (KeyOf(c, b.kind) != b.key) RebuildShape(b);
}

void Physics::Impl::ApplySettings(Rigidbody::State& s, float dt) {
  Rigidbody& rb = *s.rb;
  btRigidBody& body = *s.body;
  const int kinematic = rb.isKinematic() ? 1 : 0;
  const float mass = std::isfinite(rb.mass) && rb.mass > 1e-6f ? rb.mass : 1e-6f;
  if (kinematic != s.appliedKinematic || mass != s.appliedMass || s.inertiaDirty) {
    // Static / kinematic / dynamic decides the broadphase pairs: re-enter the world on a change.
    const bool reAdd = s.appliedKinematic != -1 && kinematic != s.appliedKinematic && InWorld(&body);
    if (reAdd) dynamics->removeRigidBody(&body);
    if (kinematic) {
      body.setMassProps(0, btVector3(0, 0, 0));
      body.setCollisionFlags((body.getCollisionFlags() & ~btCollisionObject::CF_STATIC_OBJECT) |
                             btCollisionObject::CF_KINEMATIC_OBJECT);
      body.forceActivationState(DISABLE_DEACTIVATION);
    } else {
      btVector3 inertia(1, 1, 1);
      if (s.parts.empty())
        inertia *= mass * 0.1f;
      else
        s.compound.calculateLocalInertia(mass, inertia);
      body.setCollisionFlags(body.getCollisionFlags() &
                             ~(btCollisionObject::CF_KINEMATIC_OBJECT | btCollisionObject::CF_STATIC_OBJECT));
      body.setMassProps(mass, inertia);
      body.updateInertiaTensor();
      if (body.getActivationState() == DISABLE_DEACTIVATION) body.forceActivationState(ACTIVE_TAG);
      body.activate(true);
    }
    if (reAdd) dynamics->addRigidBody(&body);
    s.appliedKinematic = kinematic;
    s.appliedMass = mass;
    s.inertiaDirty = false;
  }
  body.setGravity(kinematic || !rb.useGravity ? btVector3(0, 0, 0) : ToBt(physics.gravity));
  if (rb.drag != s.appliedDrag || rb.angularDrag != s.appliedAngularDrag || dt != s.appliedStep) {
    body.setDamping(DampingFor(rb.drag, dt), DampingFor(rb.angularDrag, dt));
    s.appliedDrag = rb.drag;
    s.appliedAngularDrag = rb.angularDrag;
    s.appliedStep = dt;
  }
  const int freeze = rb.freezeRotation ? 1 : 0;
  if (freeze != s.appliedFreeze) {
    body.setAngularFactor(freeze ? 0.0f : 1.0f);
    if (freeze) body.setAngularVelocity(btVector3(0, 0, 0));
    s.appliedFreeze = freeze;
  }
}

void Physics::Impl::ApplyMoves() {
  for (Rigidbody::State* s : bodies) {
    if (!s->movePosition && !s->moveRotation) continue;
    if (s->added) {
      s->transform->SetPositionAndRotation(s->movePosition.value_or(s->transform->position()),
                                           s->moveRotation.value_or(s->transform->rotation()));
      Teleport(*s);
    }
    s->movePosition.reset();
    s->moveRotation.reset();
  }
}

void Physics::Impl::WriteBack() {
  for (Rigidbody::State* s : bodies) {
    if (!s->added || s->body->isStaticOrKinematicObject() || !s->body->isActive()) continue;
    const btTransform& pose = s->body->getWorldTransform();
    if (Near(pose, ObjectPose(*s->transform))) continue;
    s->transform->SetPositionAndRotation(FromBt(pose.getOrigin()), FromBt(pose.getRotation()));
    s->version = s->transform->version();
    s->stamp = Stamp();
  }
}

void Physics::Step(float dt) {
  if (!(dt > 0) || world_.isShutDown()) return;
  Impl& I = *impl_;
  I.RefreshSettings(dt);
  I.Sync();
  I.ApplyMoves();
  I.dynamics->stepSimulation(dt, 0, dt);
  I.WriteBack();
  I.Sync();  // triggers and colliders below a moved body follow it before the trigger pass
  I.UpdateTriggers();
}

// ---------------------------------------------------------------------------------------------
// Collision rules

bool Physics::Impl::Ignored(const Collider& a, const Collider& b) const {
  if (anyLayerIgnores) {
    const int la = a.gameObject().layer(), lb = b.gameObject().layer();
    if ((layerIgnores[static_cast<size_t>(la)] >> lb) & 1u) return true;
  }
  if (ignoredPairs.empty()) return false;
  const bool aFirst = std::less<const Collider*>()(&a, &b);
  const Collider* first = aFirst ? &a : &b;
  const Collider* second = aFirst ? &b : &a;
  auto it = ignoredPairs.find({first, second});
  if (it == ignoredPairs.end()) return false;
  return SameLife(it->second.a, first->lifeToken()) && SameLife(it->second.b, second->lifeToken());
}

bool Physics::Impl::ContactAllowed(const btCollisionObject* a, const btCollisionObject* b) const {
  if (!anyLayerIgnores && ignoredPairs.empty()) return true;
  // A body with several colliders collides with `b` while any of its colliders may.
  bool allowed = false;
  ForEachPart(a, [&](const Collider::Body& pa) {
    ForEachPart(b, [&](const Collider::Body& pb) {
      if (!allowed && !Ignored(*pa.collider, *pb.collider)) allowed = true;
    });
  });
  return allowed;
}

void Physics::Impl::ForgetIgnoredPair(const Collider* a, const Collider* b) {
  for (auto [one, other] : {std::pair{a, b}, std::pair{b, a}}) {
    auto it = ignoredPartners.find(one);
    if (it == ignoredPartners.end()) continue;
    std::erase(it->second, other);
    if (it->second.empty()) ignoredPartners.erase(it);
  }
}

void Physics::Impl::ForgetIgnores(const Collider& c) {
  auto it = ignoredPartners.find(&c);
  if (it == ignoredPartners.end()) return;
  ++rulesEpoch;
  const std::vector<const Collider*> partners = std::move(it->second);
  ignoredPartners.erase(it);
  for (const Collider* other : partners) {
    const bool cFirst = std::less<const Collider*>()(&c, other);
    ignoredPairs.erase(cFirst ? PairKey{&c, other} : PairKey{other, &c});
    ForgetIgnoredPair(&c, other);
  }
}

void Physics::IgnoreCollision(Collider& a, Collider& b, bool ignore) {
  if (&a == &b) return;
  Impl& I = *impl_;
  ++I.rulesEpoch;
  const bool aFirst = std::less<const Collider*>()(&a, &b);
  Collider& first = aFirst ? a : b;
  Collider& second = aFirst ? b : a;
  if (ignore) {
    const bool added = I.ignoredPairs
                           .insert_or_assign(Impl::PairKey{&first, &second},
                                             Impl::IgnoredPair{first.lifeToken(), second.lifeToken()})
                           .second;
    if (added) {
      I.ignoredPartners[&first].push_back(&second);
      I.ignoredPartners[&second].push_back(&first);
    }
    if (I.ignoredPairs.size() >= I.purgeIgnoredAt) {
      for (auto it = I.ignoredPairs.begin(); it != I.ignoredPairs.end();) {
        if (it->second.a.expired() || it->second.b.expired()) {
          I.ForgetIgnoredPair(it->first.a, it->first.b);
          it = I.ignoredPairs.erase(it);
        } else {
          ++it;
        }
      }
      I.purgeIgnoredAt = 2 * I.ignoredPairs.size() + 64;
    }
  } else if (I.ignoredPairs.erase({&first, &second}) > 0) {
    I.ForgetIgnoredPair(&first, &second);
  }
  for (Collider* c : {&a, &b}) {
    Collider::Body* body = c->body_.get();
    if (!body) continue;
    if (body->owner)
      I.RefreshPairs(*body->owner->body);
    else if (body->object)
      I.RefreshPairs(*body->object);
  }
}

bool Physics::GetIgnoreCollision(const Collider& a, const Collider& b) const {
  const Impl& I = *impl_;
  const bool aFirst = std::less<const Collider*>()(&a, &b);
  const Collider* first = aFirst ? &a : &b;
  const Collider* second = aFirst ? &b : &a;
  auto it = I.ignoredPairs.find({first, second});
  return it != I.ignoredPairs.end() && SameLife(it->second.a, first->lifeToken()) &&
         SameLife(it->second.b, second->lifeToken());
}

void Physics::IgnoreLayerCollision(int layerA, int layerB, bool ignore) {
  if (layerA < 0 || layerA > 31 || layerB < 0 || layerB > 31) {
    world_.log().Error("IgnoreLayerCollision: layers must be 0..31, not " + std::to_string(layerA) + " and " +
                       std::to_string(layerB));
    return;
  }
  Impl& I = *impl_;
  ++I.rulesEpoch;
  const uint32_t bitA = 1u << layerA, bitB = 1u << layerB;
  auto& ra = I.layerIgnores[static_cast<size_t>(layerA)];
  auto& rb = I.layerIgnores[static_cast<size_t>(layerB)];
  ra = ignore ? ra | bitB : ra & ~bitB;
  rb = ignore ? rb | bitA : rb & ~bitA;
  I.anyLayerIgnores =
      std::any_of(I.layerIgnores.begin(), I.layerIgnores.end(), [](uint32_t m) { return m != 0; });
  btCollisionObjectArray& all = I.dynamics->getCollisionObjectArray();
  for (int i = 0; i < all.size(); ++i) I.RefreshPairs(*all[i]);
}

bool Physics::GetIgnoreLayerCollision(int layerA, int layerB) const {
  if (layerA < 0 || layerA > 31 || layerB < 0 || layerB > 31) return false;
  return (impl_->layerIgnores[static_cast<size_t>(layerA)] >> layerB) & 1u;
}

// ---------------------------------------------------------------------------------------------
// Triggers

std::vector<int> Physics::Impl::OverlappingParts(Collider::Body& trigger, btCollisionObject* other) {
  PartCollector found;
  found.trigger = trigger.object.get();
  found.compound = other->getUserIndex() == kKindBody;
  dynamics->contactPairTest(trigger.object.get(), other, found);
  return std::move(found.parts);
}

void Physics::Impl::UpdateTriggers() {
  // The pass's lists reuse their storage from step to step; each trigger keeps what it found in place
  // and loses the objects this pass did not see.
  std::vector<TriggerPair>& next = nextTriggerPairs;
  next.clear();
  const uint64_t pass = ++triggerPass;
  const uint64_t layers = world.layerEpoch();
  // The triggers among the colliders, listed again only when a collider came, went or was attached
  // anew (the trigger flag changes only with an attach).
  if (triggersListed != collidersChanged) {
    triggersListed = collidersChanged;
    triggers.clear();
    for (Collider::Body* b : colliders)
      if (b->trigger)
        triggers.push_back(b);
      else
        b->near.clear();
  }
  for (Collider::Body* t : triggers) {
    if (!InWorld(t->object.get())) {
      t->near.clear();
      continue;
    }
    btVector3 min, max;
    KeptBounds(*t->object, min, max);
    Candidates near(nearScratch);
    broadphase.aabbTest(min, max, near);
    std::vector<TriggerNear>& known = t->near;
    const size_t sorted = known.size();  // sorted by otherId up to here, the newly met after
    for (btCollisionObject* o : nearScratch) {
      if (o == t->object.get()) continue;
      uint64_t id = 0, stamp = 0;
      const Collider::Body* ob = nullptr;
      if (o->getUserIndex() == kKindCollider) {
        ob = static_cast<Collider::Body*>(o->getUserPointer());
        if (ob->trigger) continue;  // two triggers do not meet
        id = ob->id;
        stamp = ob->stamp;
      } else if (o->getUserIndex() == kKindBody) {
        auto* s = static_cast<Rigidbody::State*>(o->getUserPointer());
        if (s->parts.empty()) continue;
        id = s->id;
        stamp = s->stamp;
      } else {
        continue;
      }
      // The broadphase keeps moved objects in roomier boxes than their shapes' (see Place): one
      // whose own bounds miss the trigger's touches no part of it, and needs no exact test.
      btVector3 otherMin, otherMax;
      KeptBounds(*o, otherMin, otherMax);
      if (!TestAabbAgainstAabb2(min, max, otherMin, otherMax)) continue;
      auto end = known.begin() + static_cast<std::ptrdiff_t>(sorted);
      auto at = std::lower_bound(known.begin(), end, id,
                                 [](const TriggerNear& e, uint64_t v) { return e.otherId < v; });
      if (at == end || at->otherId != id) {
        at = std::find_if(end, known.end(), [id](const TriggerNear& e) { return e.otherId == id; });
        if (at == known.end()) at = known.insert(known.end(), TriggerNear{.otherId = id});
      }
      TriggerNear& entry = *at;
      entry.pass = pass;
      const bool rulesSame =
          entry.meetingKnown && entry.rulesSeen == rulesEpoch && entry.layersSeen == layers;
      if (ob) {
        if (!rulesSame) entry.ignored = Ignored(*t->collider, *ob->collider);
        if (entry.ignored) {
          // Kept from the trigger: its overlap is looked for afresh once the rules let it meet it.
          entry.partsKnown = false;
          entry.meeting.clear();
          entry.meetingKnown = true;
          entry.rulesSeen = rulesEpoch;
          entry.layersSeen = layers;
          continue;
        }
      }
      bool partsChanged = false;
      if (!entry.partsKnown || entry.triggerStamp != t->stamp || entry.otherStamp != stamp) {
        entry.triggerStamp = t->stamp;
        entry.otherStamp = stamp;
        entry.parts = OverlappingParts(*t, o);
        entry.partsKnown = true;
        partsChanged = true;
      }
      if (partsChanged || !rulesSame) {
        entry.meeting.clear();
        for (int part : entry.parts) {
          Collider* other = ColliderOf(o, part);
          if (!other || !other->body() || (part >= 0 && Ignored(*t->collider, *other))) continue;
          entry.meeting.emplace_back(other, other->body()->id);
        }
        entry.meetingKnown = true;
        entry.rulesSeen = rulesEpoch;
        entry.layersSeen = layers;
      }
      for (const auto& [other, otherId] : entry.meeting) next.push_back({t->id, otherId, t->collider, other});
    }
    std::erase_if(known, [pass](const TriggerNear& e) { return e.pass != pass; });
    if (known.size() > 1 && !std::is_sorted(known.begin(), known.end(), [](const auto& a, const auto& b) {
          return a.otherId < b.otherId;
        }))
      std::sort(known.begin(), known.end(),
                [](const auto& a, const auto& b) { return a.otherId < b.otherId; });
  }
  std::sort(next.begin(), next.end());

  TriggerEvents events = std::move(eventsScratch);
  events.clear();
  size_t a = 0, b = 0;
  while (a < triggerPairs.size() || b < next.size()) {
    if (b == next.size() || (a < triggerPairs.size() && triggerPairs[a] < next[b])) {
      events.push_back({kExit, triggerPairs[a++]});
    } else if (a == triggerPairs.size() || next[b] < triggerPairs[a]) {
      events.push_back({kEnter, next[b++]});
    } else {
      events.push_back({kStay, next[b++]});
      ++a;
    }
  }
  triggerPairs.swap(next);
  Dispatch(events);
  eventsScratch = std::move(events);
}

Physics::Impl::TriggerEvents Physics::Impl::TakeTriggerPairs(const Collider::Body& b) {
  TriggerEvents exits;
  ++pairsTaken;
  auto gone = [&](const TriggerPair& p) { return p.triggerId == b.id || p.otherId == b.id; };
  for (const TriggerPair& p : triggerPairs)
    if (gone(p)) exits.push_back({kExit, p});
  triggerPairs.erase(std::remove_if(triggerPairs.begin(), triggerPairs.end(), gone), triggerPairs.end());
  return exits;
}

bool Physics::Impl::IsCurrent(const TriggerPair& p) const {
  return std::binary_search(triggerPairs.begin(), triggerPairs.end(), p);
}

void Physics::Impl::Dispatch(const TriggerEvents& events) {
  if (events.empty()) return;
  World::Scope scope(world);
  // Hooks may disable or destroy colliders. A collider leaving the scene takes its pairs out of the
  // current set first (TakeTriggerPairs): an enter or a stay whose pair is still current has both
  // colliders alive, and one whose pair a hook has ended is skipped. Until some pair is taken out, the
  // pairs of every enter and stay are current. An exit's pair is gone already: exits hold handles.
  struct Held {
    Ref<Collider> trigger, other;
  };
  std::vector<Held> exits;
  for (const auto& [e, p] : events)
    if (e == kExit) exits.push_back({Ref<Collider>(p.trigger), Ref<Collider>(p.other)});
  const uint64_t taken = pairsTaken;
  size_t exit = 0;
  for (const auto& [e, p] : events) {
    const Held* held = e == kExit ? &exits[exit++] : nullptr;
    auto stands = [&] { return held ? held->trigger && held->other : pairsTaken == taken || IsCurrent(p); };
    if (!stands()) continue;
    Collider& trigger = held ? *held->trigger : *p.trigger;
    Collider& other = held ? *held->other : *p.other;
    Deliver(world, trigger, other, e);
    if (!stands()) continue;
    Deliver(world, other, trigger, e);
  }
}

}  // namespace vekt
