// Placeholder so the runtime links; replaced by the Bullet implementation.
#include "platform/physics.h"

namespace vekt {

struct Collider::Body {};
struct Rigidbody::State {};
struct Physics::Impl {};

Transform* RaycastHit::transform() const { return collider ? &collider->transform() : nullptr; }
Rigidbody* RaycastHit::rigidbody() const { return collider ? collider->attachedRigidbody() : nullptr; }
bool Bounds::Contains(const Vector3& p) const {
  Vector3 a = min(), b = max();
  return p.x >= a.x && p.y >= a.y && p.z >= a.z && p.x <= b.x && p.y <= b.y && p.z <= b.z;
}

Collider::~Collider() = default;
Bounds Collider::bounds() const { return {transform().position(), {0, 0, 0}}; }
Rigidbody* Collider::attachedRigidbody() const { return GetComponent<Rigidbody>(); }
Vector3 Collider::ClosestPoint(const Vector3& p) const { return p; }
bool Collider::Raycast(const Vector3&, const Vector3&, RaycastHit*, float) const { return false; }
void Collider::OnEnable() { world().physics().Add(*this); }
void Collider::OnDisable() { world().physics().Remove(*this); }
void Collider::OnDestroy() {}
void Collider::ShapeChanged() {}
float TerrainCollider::SampleHeight(const Vector3& p) const { return transform().position().y + 0 * p.x; }

Rigidbody::~Rigidbody() = default;
void Rigidbody::setIsKinematic(bool k) { kinematic_ = k; }
Vector3 Rigidbody::velocity() const { return {0, 0, 0}; }
void Rigidbody::setVelocity(const Vector3&) {}
Vector3 Rigidbody::angularVelocity() const { return {0, 0, 0}; }
void Rigidbody::setAngularVelocity(const Vector3&) {}
void Rigidbody::AddForce(const Vector3&, ForceMode) {}
void Rigidbody::AddTorque(const Vector3&, ForceMode) {}
void Rigidbody::AddForceAtPosition(const Vector3&, const Vector3&, ForceMode) {}
void Rigidbody::MovePosition(const Vector3& p) { transform().setPosition(p); }
void Rigidbody::MoveRotation(const Quaternion& q) { transform().setRotation(q); }
void Rigidbody::WakeUp() {}
void Rigidbody::OnEnable() {}
void Rigidbody::OnDisable() {}

uint32_t CharacterController::Move(const Vector3& motion) {
  transform().setPosition(transform().position() + motion);
  return 0;
}
bool CharacterController::SimpleMove(const Vector3& speed) {
  Move(speed * world().time().deltaTime);
  return false;
}

Physics::Physics(World& world) : world_(world), impl_(std::make_unique<Impl>()) {}
Physics::~Physics() = default;
bool Physics::Raycast(const Vector3&, const Vector3&, RaycastHit*, float, uint32_t, QueryTriggers) { return false; }
std::vector<RaycastHit> Physics::RaycastAll(const Vector3&, const Vector3&, float, uint32_t, QueryTriggers) {
  return {};
}
bool Physics::Linecast(const Vector3&, const Vector3&, RaycastHit*, uint32_t, QueryTriggers) { return false; }
bool Physics::SphereCast(const Vector3&, float, const Vector3&, RaycastHit*, float, uint32_t, QueryTriggers) {
  return false;
}
std::vector<Collider*> Physics::OverlapSphere(const Vector3&, float, uint32_t, QueryTriggers) { return {}; }
std::vector<Collider*> Physics::OverlapBox(const Vector3&, const Vector3&, const Quaternion&, uint32_t,
                                           QueryTriggers) {
  return {};
}
bool Physics::CheckSphere(const Vector3&, float, uint32_t, QueryTriggers) { return false; }
void Physics::IgnoreCollision(Collider&, Collider&, bool) {}
bool Physics::GetIgnoreCollision(const Collider&, const Collider&) const { return false; }
void Physics::IgnoreLayerCollision(int, int, bool) {}
bool Physics::GetIgnoreLayerCollision(int, int) const { return false; }
void Physics::SyncTransforms() {}
void Physics::Step(float) {}
size_t Physics::colliderCount() const { return 0; }
void Physics::Add(Collider&) {}
void Physics::Remove(Collider&) {}
void Physics::Add(Rigidbody&) {}
void Physics::Remove(Rigidbody&) {}

}  // namespace vekt
