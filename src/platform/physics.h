// Physics: colliders on scene objects, triggers, rigid bodies, a character controller and queries.
//
// Colliders follow their objects: a moved transform is seen by the next query or physics step.
// Triggers report enter / stay / exit once per fixed step to the components of both objects
// (OnTriggerEnter / OnTriggerStay / OnTriggerExit), disabled components included. A trigger reacts to
// every non-trigger collider it overlaps (character controllers included); two triggers do not meet.
// Disabling or destroying either collider of a pair reports its exit at once.
//
// Layers: every object has a layer 0..31 (names in World::NameToLayer); queries take a bit mask.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "platform/engine.h"

namespace vekt {

class Rigidbody;
class Collider;

inline constexpr uint32_t kIgnoreRaycastLayer = 2;
inline constexpr uint32_t kAllLayers = 0xFFFFFFFFu;
// Every layer but "Ignore Raycast".
inline constexpr uint32_t kDefaultRaycastLayers = ~(1u << kIgnoreRaycastLayer);
inline constexpr float kInfinity = std::numeric_limits<float>::infinity();

enum class QueryTriggers {
  UseGlobal,  // Physics::queriesHitTriggers decides
  Ignore,
  Collide,
};

struct RaycastHit {
  Vector3 point{0, 0, 0};
  Vector3 normal{0, 1, 0};
  float distance = 0;
  Collider* collider = nullptr;
  Transform* transform() const;
  Rigidbody* rigidbody() const;
};

struct Bounds {
  Vector3 center{0, 0, 0};
  Vector3 extents{0, 0, 0};
  Vector3 min() const { return center - extents; }
  Vector3 max() const { return center + extents; }
  Vector3 size() const { return extents * 2.0f; }
  bool Contains(const Vector3& p) const;
};

// ---------------------------------------------------------------------------------------------
// Colliders

class Collider : public Component {
 public:
  ~Collider() override;
  bool isTrigger() const { return isTrigger_; }
  void setIsTrigger(bool trigger) { Set(isTrigger_, trigger); }
  // Offset of the shape in the object's local space.
  const Vector3& center() const { return center_; }
  void setCenter(const Vector3& center) { Set(center_, center); }

  // World-space axis-aligned bounds.
  Bounds bounds() const;
  Rigidbody* attachedRigidbody() const;
  // Closest point on the collider to `point` (the point itself when inside).
  Vector3 ClosestPoint(const Vector3& point) const;
  // Ray test against this collider alone.
  bool Raycast(const Vector3& origin, const Vector3& direction, RaycastHit* hit, float maxDistance) const;

  void OnEnable() override;
  void OnDisable() override;
  void OnDestroy() override;

  // Shape parameters changed (size, radius, center, ...): rebuild the shape now. Without the call the
  // change is seen at the next physics step; new terrain heights of the same count only with it.
  void ShapeChanged();

  // The physics implementation's data; opaque to everyone else.
  struct Body;
  Body* body() const { return body_.get(); }

 protected:
  friend class Physics;
  // A field the physics scene builds from was set: the scene looks at this collider again at its next
  // step (it looks at no other). Every setter of such a field goes through Set.
  void SettingsChanged();
  template <class F, class V>
  void Set(F& field, V&& value) {
    field = std::forward<V>(value);
    SettingsChanged();
  }
  std::shared_ptr<Body> body_;  // shared: the type stays incomplete here

 private:
  bool isTrigger_ = false;
  Vector3 center_{0, 0, 0};
};

class BoxCollider : public Collider {
 public:
  const Vector3& size() const { return size_; }
  void setSize(const Vector3& size) { Set(size_, size); }

 private:
  Vector3 size_{1, 1, 1};
};

class SphereCollider : public Collider {
 public:
  float radius() const { return radius_; }
  void setRadius(float radius) { Set(radius_, radius); }

 private:
  float radius_ = 0.5f;
};

// Axis: 0 = X, 1 = Y, 2 = Z. `height` includes both caps.
class CapsuleCollider : public Collider {
 public:
  float radius() const { return radius_; }
  void setRadius(float radius) { Set(radius_, radius); }
  float height() const { return height_; }
  void setHeight(float height) { Set(height_, height); }
  int direction() const { return direction_; }
  void setDirection(int direction) { Set(direction_, direction); }

 private:
  float radius_ = 0.5f;
  float height_ = 2.0f;
  int direction_ = 1;
};

// A heightfield: `resolution` × `resolution` samples covering `size.x` × `size.z` metres from the
// object's position, heights in 0..1 scaled by `size.y`. Sample [z * resolution + x].
class TerrainCollider : public Collider {
 public:
  int resolution() const { return resolution_; }
  void setResolution(int resolution) { Set(resolution_, resolution); }
  const Vector3& size() const { return size_; }
  void setSize(const Vector3& size) { Set(size_, size); }
  const std::vector<float>& heights() const { return heights_; }
  void setHeights(std::vector<float> heights) { Set(heights_, std::move(heights)); }
  // World height of the surface under a world position (its x and z), clamped to the field.
  float SampleHeight(const Vector3& worldPosition) const;
  // Sets every sample from a function of the sample's local x and z in metres (returns metres).
  template <class F>
  void Generate(F heightAt) {
    const int n = resolution_;
    heights_.resize(static_cast<size_t>(n) * n);
    for (int z = 0; z < n; ++z)
      for (int x = 0; x < n; ++x) {
        float lx = size_.x * x / float(n - 1), lz = size_.z * z / float(n - 1);
        heights_[static_cast<size_t>(z) * n + x] = size_.y > 0 ? heightAt(lx, lz) / size_.y : 0.0f;
      }
    SettingsChanged();
  }

 private:
  int resolution_ = 2;
  Vector3 size_{100, 10, 100};
  std::vector<float> heights_;
};

// ---------------------------------------------------------------------------------------------
// Bodies

enum class ForceMode { Force, Impulse, Acceleration, VelocityChange };

// A dynamic or kinematic body moving the object it is on. Its shape is made of the non-trigger
// colliders on its object and on the objects below it (down to the next body); triggers and terrains
// below it follow the object but are not part of the shape.
class Rigidbody : public Component {
 public:
  ~Rigidbody() override;
  float mass = 1.0f;
  float drag = 0.0f;
  float angularDrag = 0.05f;
  bool useGravity = true;
  bool freezeRotation = false;

  bool isKinematic() const { return kinematic_; }
  void setIsKinematic(bool kinematic);
  Vector3 velocity() const;
  void setVelocity(const Vector3& v);
  Vector3 angularVelocity() const;  // radians per second
  void setAngularVelocity(const Vector3& w);
  void AddForce(const Vector3& force, ForceMode mode = ForceMode::Force);
  void AddTorque(const Vector3& torque, ForceMode mode = ForceMode::Force);
  void AddForceAtPosition(const Vector3& force, const Vector3& position, ForceMode mode = ForceMode::Force);
  void MovePosition(const Vector3& position);
  void MoveRotation(const Quaternion& rotation);
  void WakeUp();

  void OnEnable() override;
  void OnDisable() override;

  struct State;
  State* state() const { return state_.get(); }

 private:
  friend class Physics;
  bool kinematic_ = false;
  std::shared_ptr<State> state_;
};

// Which sides touched something during the last Move.
enum CollisionFlags : uint32_t {
  kCollidedNone = 0,
  kCollidedSides = 1,
  kCollidedAbove = 2,
  kCollidedBelow = 4,
};

// A capsule moved by Move with collision and sliding, not by forces. Upright (Y axis).
class CharacterController : public Collider {
 public:
  float height() const { return height_; }
  void setHeight(float height) { Set(height_, height); }
  float radius() const { return radius_; }
  void setRadius(float radius) { Set(radius_, radius); }
  float slopeLimit = 45.0f;
  float stepOffset = 0.3f;
  float skinWidth = 0.08f;

  // Moves by `motion` (metres), sliding along what it hits; answers the sides that touched.
  uint32_t Move(const Vector3& motion);
  // Moves by speed × the frame time (speed.y is ignored) and falls under Physics::gravity while not
  // grounded; answers isGrounded().
  bool SimpleMove(const Vector3& speed);
  bool isGrounded() const { return grounded_; }
  // Velocity of the last Move (actual displacement over the frame time).
  Vector3 velocity() const { return velocity_; }
  uint32_t collisionFlags() const { return flags_; }

 private:
  float height_ = 2.0f;
  float radius_ = 0.5f;
  bool grounded_ = false;
  Vector3 velocity_{0, 0, 0};
  uint32_t flags_ = 0;
};

// ---------------------------------------------------------------------------------------------
// The physics scene of one World

class Physics {
 public:
  explicit Physics(World& world);
  ~Physics();
  Physics(const Physics&) = delete;
  Physics& operator=(const Physics&) = delete;

  Vector3 gravity{0, -9.81f, 0};
  // Whether queries with QueryTriggers::UseGlobal hit triggers.
  bool queriesHitTriggers = true;

  bool Raycast(const Vector3& origin, const Vector3& direction, RaycastHit* hit = nullptr,
               float maxDistance = kInfinity, uint32_t layerMask = kDefaultRaycastLayers,
               QueryTriggers triggers = QueryTriggers::UseGlobal);
  // Every hit along the ray, nearest first.
  std::vector<RaycastHit> RaycastAll(const Vector3& origin, const Vector3& direction,
                                     float maxDistance = kInfinity,
                                     uint32_t layerMask = kDefaultRaycastLayers,
                                     QueryTriggers triggers = QueryTriggers::UseGlobal);
  bool Linecast(const Vector3& start, const Vector3& end, RaycastHit* hit = nullptr,
                uint32_t layerMask = kDefaultRaycastLayers,
                QueryTriggers triggers = QueryTriggers::UseGlobal);
  bool SphereCast(const Vector3& origin, float radius, const Vector3& direction, RaycastHit* hit = nullptr,
                  float maxDistance = kInfinity, uint32_t layerMask = kDefaultRaycastLayers,
                  QueryTriggers triggers = QueryTriggers::UseGlobal);
  std::vector<Collider*> OverlapSphere(const Vector3& center, float radius, uint32_t layerMask = kAllLayers,
                                       QueryTriggers triggers = QueryTriggers::UseGlobal);
  std::vector<Collider*> OverlapBox(const Vector3& center, const Vector3& halfExtents,
                                    const Quaternion& orientation = math::Identity(),
                                    uint32_t layerMask = kAllLayers,
                                    QueryTriggers triggers = QueryTriggers::UseGlobal);
  bool CheckSphere(const Vector3& center, float radius, uint32_t layerMask = kAllLayers,
                   QueryTriggers triggers = QueryTriggers::UseGlobal);

  // Collisions, character-controller sweeps and trigger contacts between these two colliders are
  // ignored; queries are not. A body with several colliders still collides with the other collider
  // while any of its colliders may. The pair is forgotten when either collider is destroyed.
  void IgnoreCollision(Collider& a, Collider& b, bool ignore = true);
  bool GetIgnoreCollision(const Collider& a, const Collider& b) const;
  void IgnoreLayerCollision(int layerA, int layerB, bool ignore = true);
  bool GetIgnoreLayerCollision(int layerA, int layerB) const;

  // Pushes moved transforms into the physics scene (done before every step and query).
  void SyncTransforms();
  // One fixed step: bodies move, then trigger callbacks. Called by the World.
  void Step(float dt);
  size_t colliderCount() const;

  // Used by the collider and body components, and by the World (an object's layer changed).
  void Add(Collider& c);
  void Remove(Collider& c);
  void LayerChanged(GameObject& object);
  void Add(Rigidbody& rb);
  void Remove(Rigidbody& rb);
  World& world() { return world_; }

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  World& world_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vekt
