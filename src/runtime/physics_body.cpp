// Rigid bodies: the component's side of a Bullet rigid body.
//
// A body's state (and its Bullet body) exists from the first use of the component, enabled or not, so
// velocities and forces set before it is enabled are kept. While enabled it is in the physics scene and
// takes the non-trigger colliders on its object and below it (down to the next body) as its shape.
#include <cmath>

#include "runtime/physics_bullet.h"

namespace vekt {

std::shared_ptr<Rigidbody::State> NewState(Rigidbody& rb) {
  Physics::Impl& I = rb.world().physics().impl();
  auto s = std::make_shared<Rigidbody::State>();
  s->rb = &rb;
  s->transform = &rb.transform();
  s->impl = &I;
  s->id = I.nextId++;
  btRigidBody::btRigidBodyConstructionInfo info(1.0f, nullptr, &s->empty, btVector3(1, 1, 1));
  s->body = std::make_unique<btRigidBody>(info);
  s->body->setUserPointer(s.get());
  s->body->setUserIndex(kKindBody);
  // Gravity is set per body each step (it follows useGravity and Physics::gravity).
  s->body->setFlags(s->body->getFlags() | BT_DISABLE_WORLD_GRAVITY);
  s->body->setSleepingThresholds(0.1f, 0.1f);
  btTransform pose(ToBt(rb.transform().rotation()), ToBt(rb.transform().position()));
  s->body->setWorldTransform(pose);
  s->body->setInterpolationWorldTransform(pose);
  I.bodies.push_back(s.get());
  I.ApplySettings(*s, I.lastStep);
  return s;
}

Rigidbody::~Rigidbody() = default;

void Rigidbody::OnEnable() {
  world().physics().Add(*this);
}

void Rigidbody::OnDisable() {
  world().physics().Remove(*this);
}

void Rigidbody::setIsKinematic(bool kinematic) {
  if (kinematic_ == kinematic) return;
  kinematic_ = kinematic;
  if (state_ && state_->impl) state_->impl->ApplySettings(*state_, state_->impl->lastStep);
}

Vector3 Rigidbody::velocity() const {
  return state_ ? FromBt(state_->body->getLinearVelocity()) : Vector3(0, 0, 0);
}

void Rigidbody::setVelocity(const Vector3& v) {
  if (!state_) state_ = NewState(*this);
  state_->body->setLinearVelocity(ToBt(v));
  state_->body->activate(true);
}

Vector3 Rigidbody::angularVelocity() const {
  return state_ ? FromBt(state_->body->getAngularVelocity()) : Vector3(0, 0, 0);
}

void Rigidbody::setAngularVelocity(const Vector3& w) {
  if (!state_) state_ = NewState(*this);
  if (freezeRotation) return;
  state_->body->setAngularVelocity(ToBt(w));
  state_->body->activate(true);
}

// Forces act during the next physics step; impulses and velocity changes at once. Kinematic bodies
// take none.
void Rigidbody::AddForce(const Vector3& force, ForceMode mode) {
  if (kinematic_) return;
  if (!state_) state_ = NewState(*this);
  btRigidBody& b = *state_->body;
  const btVector3 f = ToBt(force);
  switch (mode) {
    case ForceMode::Force:
      b.applyCentralForce(f);
      break;
    case ForceMode::Acceleration:
      b.applyCentralForce(f * b.getMass());
      break;
    case ForceMode::Impulse:
      b.applyCentralImpulse(f);
      break;
    case ForceMode::VelocityChange:
      b.setLinearVelocity(b.getLinearVelocity() + f * b.getLinearFactor());
      break;
  }
  b.activate(true);
}

void Rigidbody::AddTorque(const Vector3& torque, ForceMode mode) {
  if (kinematic_ || freezeRotation) return;
  if (!state_) state_ = NewState(*this);
  btRigidBody& b = *state_->body;
  const btVector3 t = ToBt(torque);
  // Inertia in world axes, for the modes that ignore it.
  auto inertiaTimes = [&](const btVector3& v) {
    const btMatrix3x3& basis = b.getWorldTransform().getBasis();
    btVector3 local = v * basis;  // into body axes
    return basis * (local * b.getLocalInertia());
  };
  switch (mode) {
    case ForceMode::Force:
      b.applyTorque(t);
      break;
    case ForceMode::Acceleration:
      b.applyTorque(inertiaTimes(t));
      break;
    case ForceMode::Impulse:
      b.applyTorqueImpulse(t);
      break;
    case ForceMode::VelocityChange:
      b.setAngularVelocity(b.getAngularVelocity() + t * b.getAngularFactor());
      break;
  }
  b.activate(true);
}

void Rigidbody::AddForceAtPosition(const Vector3& force, const Vector3& position, ForceMode mode) {
  if (kinematic_) return;
  if (!state_) state_ = NewState(*this);
  btRigidBody& b = *state_->body;
  const btVector3 arm = ToBt(position) - b.getWorldTransform().getOrigin();
  const btVector3 f = ToBt(force);
  switch (mode) {
    case ForceMode::Force:
      b.applyForce(f, arm);
      break;
    case ForceMode::Acceleration:
      b.applyForce(f * b.getMass(), arm);
      break;
    case ForceMode::Impulse:
      b.applyImpulse(f, arm);
      break;
    case ForceMode::VelocityChange:
      b.applyImpulse(f * b.getMass(), arm);
      break;
  }
  b.activate(true);
}

// Takes effect at the next physics step (a kinematic body moved this way pushes what it meets); a body
// outside the scene just moves its object.
void Rigidbody::MovePosition(const Vector3& position) {
  if (state_ && state_->added)
    state_->movePosition = position;
  else
    transform().setPosition(position);
}

void Rigidbody::MoveRotation(const Quaternion& rotation) {
  if (state_ && state_->added)
    state_->moveRotation = rotation;
  else
    transform().setRotation(rotation);
}

void Rigidbody::WakeUp() {
  if (state_) state_->body->activate(true);
}

}  // namespace vekt
