/*
 * Keeps each object's position, rotation and scale relative to its parent and derives world values
 * by following the parent links. Every change to the local values ends in MarkDirty, which flags
 * the cached world matrix here and below as stale; localToWorldMatrix rebuilds it on demand,
 * ancestors first. World setters convert into the parent's space and store only local values, so a
 * later move of the parent carries its children along.
 */
#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>

#include "glm_bridge.h"
#include "platform/engine.h"

namespace vekt {

Transform* Transform::GetChild(int index) const {
  if (index < 0 || index >= childCount()) return nullptr;
  return children_[static_cast<size_t>(index)];
}

// Walks down one name per slash: "Arm/./Hand" goes to the child Arm, stays there, then goes to its
// child Hand. Among children of the same name the first wins, an empty path gives this transform,
// and a missing step gives null. Only direct children are searched at each step.
Transform* Transform::Find(std::string_view path) const {
  const Transform* at = this;
  while (!path.empty() && at) {
    size_t slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    const Transform* next = nullptr;
    if (part == ".") {
      next = at;
    } else {
      for (Transform* c : at->children_)
        if (c->gameObject().name() == part) {
          next = c;
          break;
        }
    }
    at = next;
    path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
  }
  return const_cast<Transform*>(at);
}

Transform& Transform::root() {
  Transform* t = this;
  while (t->parent_) t = t->parent_;
  return *t;
}

// A transform counts as its own child here, and SetParent relies on that to refuse making an
// object its own parent.
bool Transform::IsChildOf(const Transform& other) const {
  for (const Transform* t = this; t; t = t->parent_)
    if (t == &other) return true;
  return false;
}

int Transform::GetSiblingIndex() const {
  if (!parent_) return 0;
  auto it = std::find(parent_->children_.begin(), parent_->children_.end(), this);
  return static_cast<int>(it - parent_->children_.begin());
}

// Only unlinks, keeping the order of the remaining siblings. The caller must mark the transform
// dirty and announce the change.
void Transform::DetachFromParent() {
  if (!parent_) return;
  auto& siblings = parent_->children_;
  siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  parent_ = nullptr;
}

void Transform::SetParent(Transform* parent, bool worldPositionStays) {
  if (parent == parent_) return;
  if (parent && parent->IsChildOf(*this)) {
    world().log().Error("Cannot make " + gameObject().name() + " a child of its own descendant " +
                        parent->gameObject().name());
    return;
  }
  // The world pose has to be read before the links change, as it is computed through the old
  // parent.
  Vector3 wp = position();
  Quaternion wr = rotation();
  Vector3 ws = lossyScale();
  DetachFromParent();
  parent_ = parent;
  if (parent) parent->children_.push_back(this);
  world().HierarchyChanged();
  if (worldPositionStays) {
    if (parent) {
      Vector3 ps = parent->lossyScale();
      localPosition_ = parent->InverseTransformPoint(wp);
      localRotation_ = math::Normalize(math::Inverse(parent->rotation()) * wr);
      // Divides out the new parent's scale per axis: world 6 under a parent of 2 gives local 3. A
      // parent axis of 0 gives 0 instead of a division by zero.
      localScale_ = {ps.x != 0 ? ws.x / ps.x : 0, ps.y != 0 ? ws.y / ps.y : 0, ps.z != 0 ? ws.z / ps.z : 0};
    } else {
      localPosition_ = wp;
      localRotation_ = wr;
      localScale_ = ws;
    }
  }
  // Needed even when the local values are kept, because the same values under another parent give
  // a different world matrix.
  MarkDirty();
  // An object without a parent is treated as having an active one, so only its own state decides.
  gameObject().UpdateActiveInHierarchy(parent ? parent->gameObject().activeInHierarchy() : true);
  for (auto& c : gameObject().components()) c->OnTransformParentChanged();
}

Vector3 Transform::localEulerAngles() const {
  return math::EulerAngles(localRotation_);
}

void Transform::setLocalPosition(const Vector3& p) {
  localPosition_ = p;
  MarkDirty();
}
void Transform::setLocalRotation(const Quaternion& q) {
  localRotation_ = math::Normalize(q);
  MarkDirty();
}
void Transform::setLocalScale(const Vector3& s) {
  localScale_ = s;
  MarkDirty();
}
void Transform::setLocalEulerAngles(const Vector3& e) {
  setLocalRotation(math::Euler(e));
}

const Matrix4& Transform::localToWorldMatrix() const {
  if (dirty_) {
    const Matrix4 local =
        FromGlm(glm::translate(glm::mat4(1.0f), ToGlm(localPosition_)) *
                glm::mat4_cast(ToGlm(localRotation_)) * glm::scale(glm::mat4(1.0f), ToGlm(localScale_)));
    // The parent is brought up to date first, so a clean transform never sits below a dirty one;
    // MarkSubtreeDirty depends on this when it skips dirty children.
    world_ = parent_ ? parent_->localToWorldMatrix() * local : local;
    dirty_ = false;
  }
  return world_;
}

Matrix4 Transform::worldToLocalMatrix() const {
  // The inverse is not cached, so every call pays for it; keep the result when converting many
  // points.
  return FromGlm(glm::inverse(ToGlm(localToWorldMatrix())));
}

// Marking clears the flag on a whole subtree and never above it, and re-parenting marks: where the flag
// is set it is set on every ancestor too, so the walk up ends at the first one that has it.
uint64_t Transform::version() const {
  for (const Transform* t = this; t && !t->versionReadBelow_; t = t->parent_) t->versionReadBelow_ = true;
  return version_;
}

void Transform::MarkDirty() {
  home_->TransformMoved();
  MarkSubtreeDirty();
}

// A child that is still dirty, with no version read at or below it since it was last marked, needs no
// second walk: its world matrix and every one below it are still to be recomputed (computing any of
// them computes this one's first), and every version there has changed since anyone last looked.
void Transform::MarkSubtreeDirty() {
  if (watchers_ && !listedMoved_) home_->ListMoved(*this);
  dirty_ = true;
  // Compare versions for equality only, not as a count of moves: a dirty child at 8 that nobody
  // has read stays at 8 when its parent moves again, and goes to 9 only if it was read in between.
  ++version_;
  versionReadBelow_ = false;
  for (Transform* c : children_)
    if (!c->dirty_ || c->versionReadBelow_) c->MarkSubtreeDirty();
}

Vector3 Transform::position() const {
  if (!parent_) return localPosition_;
  // The fourth column of the matrix holds the translation.
  return Vector3(localToWorldMatrix()[3]);
}

Quaternion Transform::rotation() const {
  Quaternion q = localRotation_;
  // Each ancestor multiplies from the left, so its turn applies after those below it. Using the
  // rotations alone keeps scale out of the result.
  for (const Transform* t = parent_; t; t = t->parent_) q = t->localRotation_ * q;
  return math::Normalize(q);
}

Vector3 Transform::eulerAngles() const {
  return math::EulerAngles(rotation());
}

// Multiplies scales axis by axis and ignores rotation, so it is exact only while the axes line up.
// Under a parent scaled (2, 1, 1), a child turned 90 degrees about z still reports 2 on x, though
// the stretch falls on its y.
Vector3 Transform::lossyScale() const {
  Vector3 s = localScale_;
  for (const Transform* t = parent_; t; t = t->parent_) s *= t->localScale_;
  return s;
}

void Transform::setPosition(const Vector3& p) {
  localPosition_ = parent_ ? parent_->InverseTransformPoint(p) : p;
  MarkDirty();
}

void Transform::setRotation(const Quaternion& q) {
  // Removes the parent's rotation from the left: a world yaw of 90 degrees under a parent at 30 is
  // stored as 60.
  localRotation_ = math::Normalize(parent_ ? math::Inverse(parent_->rotation()) * q : q);
  MarkDirty();
}

void Transform::setEulerAngles(const Vector3& e) {
  setRotation(math::Euler(e));
}

void Transform::SetPositionAndRotation(const Vector3& p, const Quaternion& q) {
  setPosition(p);
  setRotation(q);
}

Vector3 Transform::forward() const {
  return rotation() * math::Forward();
}
Vector3 Transform::right() const {
  return rotation() * math::Right();
}
Vector3 Transform::up() const {
  return rotation() * math::Up();
}
void Transform::setForward(const Vector3& f) {
  setRotation(math::LookRotation(f, math::Up()));
}

Vector3 Transform::TransformPoint(const Vector3& local) const {
  // The w of 1 includes the translation, unlike the 0 in TransformVector. For an unrotated
  // transform at (5, 0, 0) with scale 2, (1, 0, 0) becomes (7, 0, 0) as a point, (2, 0, 0) as a
  // vector and (1, 0, 0) as a direction.
  return Vector3(localToWorldMatrix() * Vector4(local, 1.0f));
}
Vector3 Transform::InverseTransformPoint(const Vector3& world) const {
  return Vector3(worldToLocalMatrix() * Vector4(world, 1.0f));
}
Vector3 Transform::TransformDirection(const Vector3& local) const {
  return rotation() * local;
}
Vector3 Transform::InverseTransformDirection(const Vector3& world) const {
  return math::Inverse(rotation()) * world;
}
Vector3 Transform::TransformVector(const Vector3& local) const {
  return Vector3(localToWorldMatrix() * Vector4(local, 0.0f));
}
Vector3 Transform::InverseTransformVector(const Vector3& world) const {
  return Vector3(worldToLocalMatrix() * Vector4(world, 0.0f));
}

void Transform::Translate(const Vector3& delta, bool relativeToSelf) {
  // A relative delta is rotated but not scaled, so its length is in world units whatever the
  // object's scale.
  setPosition(position() + (relativeToSelf ? TransformDirection(delta) : delta));
}

void Transform::Rotate(const Vector3& euler, bool relativeToSelf) {
  if (relativeToSelf)
    setLocalRotation(localRotation_ * math::Euler(euler));
  else
    setRotation(math::Euler(euler) * rotation());
}

void Transform::LookAt(const Vector3& target, const Vector3& up) {
  Vector3 d = target - position();
  // A target within about 0.000001 units gives no usable direction, so the rotation is left as it
  // is.
  if (math::SqrLength(d) < 1e-12f) return;
  setRotation(math::LookRotation(d, up));
}

void Transform::LookAt(const Transform& target, const Vector3& up) {
  LookAt(target.position(), up);
}

}  // namespace vekt
