// Collider shapes: building Bullet shapes from collider fields and the object's scale; terrain heights.
#include <algorithm>
#include <cmath>

#include "runtime/physics_bullet.h"

namespace vekt {

namespace {

// Shapes thinner than this are thickened to it: Bullet's convex tests need a little volume.
constexpr float kMinExtent = 1e-4f;
constexpr float kBoxMargin = 0.04f;

Vector3 Abs(const Vector3& v) {
  return {std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)};
}

float TerrainSample(const TerrainCollider& t, int x, int z) {
  size_t i = static_cast<size_t>(z) * static_cast<size_t>(t.resolution()) + static_cast<size_t>(x);
  return i < t.heights().size() ? t.heights()[i] : 0.0f;
}

// Forwards the triangles that the swept volume may touch. Every test is a separating plane: the swept
// shape's extent along an axis is its support there plus the farther end of the translation.
class SweptTriangles final : public btTriangleCallback {
 public:
  // Further apart than this along an axis (besides the triangle's margin) is apart for certain: far
  // above what the exact test counts as touching (a millimetre).
  static constexpr btScalar kSafety = 0.02f;

  SweptTriangles(btTriangleCallback& next, const SweepVolume& sweep, const btTransform& terrain,
                 btScalar margin)
      : next_(next), shape_(*sweep.shape), margin_(margin) {
    const btTransform toLocal = terrain.inverse();
    from_ = toLocal * sweep.from.getOrigin();
    to_ = toLocal * sweep.to;
    // An axis in the terrain's space, in the swept shape's own axes.
    toShape_ = sweep.from.getBasis().transpose() * terrain.getBasis();
    // Spheres and capsules (what characters and sphere casts sweep) have their extent in closed form:
    // a segment (a point for a sphere) grown by the margin, which is their radius.
    if (shape_.getShapeType() == SPHERE_SHAPE_PROXYTYPE) {
      rounded_ = true;
    } else if (shape_.getShapeType() == CAPSULE_SHAPE_PROXYTYPE) {
      auto& capsule = static_cast<const btCapsuleShape&>(shape_);
      rounded_ = true;
      up_ = capsule.getUpAxis();
      halfHeight_ = capsule.getHalfHeight();
    }
  }

  void processTriangle(btVector3* t, int part, int index) override {
    if (!Apart(t)) next_.processTriangle(t, part, index);
  }

 private:
  bool Apart(const btVector3* t) const {
    const btVector3 e0 = t[1] - t[0], e1 = t[2] - t[1], e2 = t[0] - t[2];
    const btVector3 normal = e0.cross(-e2);
    if (!(normal.length2() > btScalar(1e-12))) return false;
    // The edges first: the field's triangles are near level, so it is mostly beside them that a
    // sweep passes a triangle by.
    return ApartAlong(t, e0.cross(normal)) || ApartAlong(t, e1.cross(normal)) ||
           ApartAlong(t, e2.cross(normal)) || ApartAlong(t, normal);
  }

  // The swept shape's largest extent along `d` (in its own axes) from its origin.
  btScalar Extent(const btVector3& d, btScalar length) const {
    if (rounded_) return halfHeight_ * std::fabs(d[up_]) + shape_.getMargin() * length;
    return shape_.localGetSupportingVertex(d).dot(d);
  }

  bool ApartAlong(const btVector3* t, const btVector3& axis) const {
    const btScalar length = axis.length();
    if (!(length > 0)) return false;
    const btScalar a = t[0].dot(axis), b = t[1].dot(axis), c = t[2].dot(axis);
    const btScalar triLo = std::min({a, b, c}), triHi = std::max({a, b, c});
    const btVector3 d = toShape_ * axis;
    const btScalar s0 = from_.dot(axis), s1 = to_.dot(axis);
    const btScalar shapeHi = std::max(s0, s1) + Extent(d, length);
    const btScalar shapeLo = std::min(s0, s1) - (rounded_ ? Extent(d, length) : Extent(-d, length));
    const btScalar gap = (margin_ + kSafety) * length;
    return shapeLo > triHi + gap || triLo > shapeHi + gap;
  }

  btTriangleCallback& next_;
  const btConvexShape& shape_;
  btScalar margin_;
  btVector3 from_, to_;
  btMatrix3x3 toShape_;
  bool rounded_ = false;
  int up_ = 1;
  btScalar halfHeight_ = 0;
};

}  // namespace

void TerrainShape::processAllTriangles(btTriangleCallback* callback, const btVector3& aabbMin,
                                       const btVector3& aabbMax) const {
  const SweepVolume* sweep = body_.impl ? body_.impl->sweeping : nullptr;
  const btCollisionObject* object = body_.object.get();
  // Only for this field as its own object, whose pose the sweep's triangles are in.
  if (!sweep || !object || object->getCollisionShape() != this || body_.owner) {
    btHeightfieldTerrainShape::processAllTriangles(callback, aabbMin, aabbMax);
    return;
  }
  SweptTriangles swept(*callback, *sweep, object->getWorldTransform(), getMargin());
  btHeightfieldTerrainShape::processAllTriangles(&swept, aabbMin, aabbMax);
}

ShapeKind KindOf(const Collider& c) {
  if (dynamic_cast<const BoxCollider*>(&c)) return ShapeKind::Box;
  if (dynamic_cast<const SphereCollider*>(&c)) return ShapeKind::Sphere;
  if (dynamic_cast<const CapsuleCollider*>(&c)) return ShapeKind::Capsule;
  if (dynamic_cast<const CharacterController*>(&c)) return ShapeKind::Character;
  if (dynamic_cast<const TerrainCollider*>(&c)) return ShapeKind::Terrain;
  return ShapeKind::None;
}

ShapeKey KeyOf(const Collider& c, ShapeKind kind) {
  ShapeKey k{};
  k[0] = c.center().x;
  k[1] = c.center().y;
  k[2] = c.center().z;
  switch (kind) {
    case ShapeKind::Box: {
      auto& b = static_cast<const BoxCollider&>(c);
      k[3] = b.size().x;
      k[4] = b.size().y;
      k[5] = b.size().z;
      break;
    }
    case ShapeKind::Sphere:
      k[3] = static_cast<const SphereCollider&>(c).radius();
      break;
    case ShapeKind::Capsule: {
      auto& cap = static_cast<const CapsuleCollider&>(c);
      k[3] = cap.radius();
      k[4] = cap.height();
      k[5] = static_cast<float>(cap.direction());
      break;
    }
    case ShapeKind::Character: {
      auto& cc = static_cast<const CharacterController&>(c);
      k[3] = cc.radius();
      k[4] = cc.height();
      break;
    }
    case ShapeKind::Terrain: {
      auto& t = static_cast<const TerrainCollider&>(c);
      k[3] = static_cast<float>(t.resolution());
      k[4] = t.size().x;
      k[5] = t.size().y;
      k[6] = t.size().z;
      k[7] = static_cast<float>(t.heights().size());
      break;
    }
    case ShapeKind::None:
      break;
  }
  return k;
}

bool BuildShape(Collider::Body& b, const Vector3& scaleIn, Log& log) {
  const Collider& c = *b.collider;
  const Vector3 s = Abs(scaleIn);
  auto fail = [&](const std::string& why) {
    log.Error(c.gameObject().name() + ": collider has no shape: " + why);
    return false;
  };
  std::unique_ptr<btCollisionShape> shape;
  std::vector<float> heights;
  Vector3 offset = c.center() * s;

  switch (b.kind) {
    case ShapeKind::Box: {
      Vector3 half =
          math::Max(Abs(static_cast<const BoxCollider&>(c).size()) * s * 0.5f, Vector3(kMinExtent));
      auto box = std::make_unique<btBoxShape>(ToBt(half));
      // The margin lies inside the box; a thin box needs a thinner one.
      box->setMargin(std::min(kBoxMargin, 0.5f * std::min({half.x, half.y, half.z})));
      shape = std::move(box);
      break;
    }
    case ShapeKind::Sphere: {
      float r = std::fabs(static_cast<const SphereCollider&>(c).radius()) * std::max({s.x, s.y, s.z});
      shape = std::make_unique<btSphereShape>(std::max(r, kMinExtent));
      break;
    }
    case ShapeKind::Capsule: {
      auto& cap = static_cast<const CapsuleCollider&>(c);
      if (cap.direction() < 0 || cap.direction() > 2)
        return fail("capsule direction " + std::to_string(cap.direction()) + " is not 0, 1 or 2");
      int d = cap.direction();
      float across = std::max(s[(d + 1) % 3], s[(d + 2) % 3]);
      float r = std::max(std::fabs(cap.radius()) * across, kMinExtent);
      float cylinder = std::max(std::fabs(cap.height()) * s[d] - 2 * r, 0.0f);
      if (d == 0)
        shape = std::make_unique<btCapsuleShapeX>(r, cylinder);
      else if (d == 1)
        shape = std::make_unique<btCapsuleShape>(r, cylinder);
      else
        shape = std::make_unique<btCapsuleShapeZ>(r, cylinder);
      break;
    }
    case ShapeKind::Character: {
      auto& cc = static_cast<const CharacterController&>(c);
      float r = std::max(std::fabs(cc.radius()) * std::max(s.x, s.z), kMinExtent);
      float cylinder = std::max(std::fabs(cc.height()) * s.y - 2 * r, 0.0f);
      shape = std::make_unique<btCapsuleShape>(r, cylinder);
      break;
    }
    case ShapeKind::Terrain: {
      auto& t = static_cast<const TerrainCollider&>(c);
      const int res = t.resolution();
      if (res < 2) return fail("terrain resolution " + std::to_string(res) + " is below 2");
      if (res > 8193) return fail("terrain resolution " + std::to_string(res) + " is above 8193");
      const Vector3 size = Abs(t.size()) * s;
      if (size.x <= 0 || size.z <= 0) return fail("terrain size is zero");
      const size_t count = static_cast<size_t>(res) * static_cast<size_t>(res);
      if (t.heights().size() != count)
        log.Error(c.gameObject().name() + ": terrain has " + std::to_string(t.heights().size()) +
                  " heights for " + std::to_string(count) + " samples; the missing ones are 0");
      heights.resize(count);
      float lo = 0, hi = 0;
      for (size_t i = 0; i < count; ++i) {
        float h = i < t.heights().size() ? t.heights()[i] : 0.0f;
        if (!std::isfinite(h)) h = 0;
        heights[i] = h * size.y;
        lo = i == 0 ? heights[i] : std::min(lo, heights[i]);
        hi = i == 0 ? heights[i] : std::max(hi, heights[i]);
      }
      hi = std::max(hi, lo + 1e-3f);
      auto field = std::make_unique<TerrainShape>(b, res, heights.data(), lo, hi);
      field->setLocalScaling(btVector3(size.x / float(res - 1), 1.0f, size.z / float(res - 1)));
      // Bullet centres the field on its bounds; the object's origin is the field's first corner.
      offset += Vector3(size.x * 0.5f, (lo + hi) * 0.5f, size.z * 0.5f);
      shape = std::move(field);
      break;
    }
    case ShapeKind::None:
      return fail("unknown collider type");
  }

  b.shape = std::move(shape);
  b.heights = std::move(heights);  // moving keeps the buffer the field reads
  b.offset = offset;
  b.scale = scaleIn;
  b.key = KeyOf(c, b.kind);
  return true;
}

// ---------------------------------------------------------------------------------------------

// The surface is the one the collider uses: each cell split along the diagonal from (x+1, z) to
// (x, z+1). The field is taken as unrotated.
float TerrainCollider::SampleHeight(const Vector3& worldPosition) const {
  const Vector3 s = Abs(transform().lossyScale());
  const Vector3 origin = transform().position() + center() * s;
  if (resolution_ < 2) return origin.y;
  const Vector3 field = Abs(size_) * s;
  const int last = resolution_ - 1;
  float fx = field.x > 0 ? math::Clamp01((worldPosition.x - origin.x) / field.x) * float(last) : 0;
  float fz = field.z > 0 ? math::Clamp01((worldPosition.z - origin.z) / field.z) * float(last) : 0;
  int ix = std::min(static_cast<int>(fx), last - 1);
  int iz = std::min(static_cast<int>(fz), last - 1);
  float ux = fx - float(ix), uz = fz - float(iz);
  float h00 = TerrainSample(*this, ix, iz), h10 = TerrainSample(*this, ix + 1, iz);
  float h01 = TerrainSample(*this, ix, iz + 1), h11 = TerrainSample(*this, ix + 1, iz + 1);
  float h = ux + uz <= 1 ? h00 + (h10 - h00) * ux + (h01 - h00) * uz
                         : h11 + (h01 - h11) * (1 - ux) + (h10 - h11) * (1 - uz);
  return origin.y + h * field.y;
}

bool Bounds::Contains(const Vector3& p) const {
  Vector3 a = min(), b = max();
  return p.x >= a.x && p.y >= a.y && p.z >= a.z && p.x <= b.x && p.y <= b.y && p.z <= b.z;
}

}  // namespace vekt
