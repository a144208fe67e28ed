// Rotation conventions and transform maths against known values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "platform/engine.h"
#include "support/harness.h"

namespace vekt {
namespace {

// Checks the sign, order and range conventions of the engine's rotation, vector, matrix and
// Transform code against values worked out by hand. The pure maths tests feed literals to math
// functions, while the Transform tests build a small world first and compare poses read back from
// it. Within a Transform test each step starts from the pose the previous one left, so reordering
// lines changes the expected numbers. Near comparisons are absolute per component, with a looser
// tolerance wherever the result is in degrees.
void ExpectNear(const Vector3& a, const Vector3& b, float eps = 1e-4f) {
  EXPECT_NEAR(a.x, b.x, eps) << math::ToString(a) << " vs " << math::ToString(b);
  EXPECT_NEAR(a.y, b.y, eps) << math::ToString(a) << " vs " << math::ToString(b);
  EXPECT_NEAR(a.z, b.z, eps) << math::ToString(a) << " vs " << math::ToString(b);
}

TEST(MathRotation, EulerAnglesTurnTheAxesAsTheEngineDoes) {
  struct Case {
    Vector3 euler, axis, expected;
  } cases[] = {
      {{0, 90, 0}, math::Forward(), {1, 0, 0}},   // yaw turns forward to the right
      {{90, 0, 0}, math::Forward(), {0, -1, 0}},  // pitch turns forward down
      {{0, 0, 90}, math::Right(), {0, 1, 0}},     // roll turns right up
      {{90, 90, 0}, math::Right(), {0, 0, -1}},   // X before Y
      {{90, 0, 90}, math::Up(), {-1, 0, 0}},      // Z before X
      {{0, 180, 0}, math::Forward(), {0, 0, -1}},
  };
  // The rows fix the order Z, then X, then Y. For {90, 90, 0} on right, pitch leaves it alone and
  // yaw takes it to (0, 0, -1); yaw first would end at (0, 1, 0).
  for (auto& c : cases) ExpectNear(math::Euler(c.euler) * c.axis, c.expected);
}

TEST(MathRotation, EulerAnglesComeBackInZeroTo360) {
  struct Case {
    Vector3 in, out;
  } cases[] = {
      {{30, 45, 60}, {30, 45, 60}},
      {{-10, 370, 0}, {350, 10, 0}},
      {{0, -90, 0}, {0, 270, 0}},
      {{10, 200, -30}, {10, 200, 330}},
  };
  // The comparison does not wrap, so an angle returned as -10 instead of 350 fails. Pitches stay
  // well inside ±90 degrees, where the angles read back are unambiguous.
  for (auto& c : cases) ExpectNear(math::EulerAngles(math::Euler(c.in)), c.out, 1e-2f);
}

TEST(MathRotation, LookRotationAndSignedAngles) {
  ExpectNear(math::EulerAngles(math::LookRotation({1, 0, 0})), {0, 90, 0}, 1e-2f);
  ExpectNear(math::EulerAngles(math::LookRotation({0, 0, -1})), {0, 180, 0}, 1e-2f);
  // The direction need not be unit length. One down for one forward is a 45 degree pitch, positive
  // because pitch turns forward down.
  ExpectNear(math::EulerAngles(math::LookRotation({0, -1, 1})), {45, 0, 0}, 1e-2f);
  // Roll is undefined here, so only the forward axis is compared, not the angles.
  ExpectNear(math::LookRotation({0, 1, 0}) * math::Forward(), {0, 1, 0});  // up parallel to forward
  EXPECT_NEAR(math::SignedAngle(math::Forward(), math::Right(), math::Up()), 90.0f, 1e-3f);
  EXPECT_NEAR(math::SignedAngle(math::Forward(), -math::Right(), math::Up()), -90.0f, 1e-3f);
  // The angle wraps before it is clamped: -370 becomes -10, which is in range. Clamping first
  // would give -60.
  EXPECT_NEAR(math::ClampAngle(-370, -60, 60), -10, 1e-4f);
  EXPECT_NEAR(math::ClampAngle(400, -60, 60), 40, 1e-4f);
  // The shortest signed turn: 10 - 350 is -340, which wraps to 20.
  EXPECT_NEAR(math::DeltaAngle(350, 10), 20, 1e-4f);
}

TEST(MathVectors, MoveTowardsLerpAndSlerpStopAtTheirEnds) {
  ExpectNear(math::MoveTowards(Vector3{0, 0, 0}, Vector3{10, 0, 0}, 3), {3, 0, 0});
  // A step of 3 exceeds the distance of 1, so the result lands on the target without overshooting.
  ExpectNear(math::MoveTowards(Vector3{0, 0, 0}, Vector3{1, 0, 0}, 3), {1, 0, 0});
  // The factor is clamped to 0..1; unclamped, 5 would give (10, 10, 10), and the -1 below would
  // give -1.
  ExpectNear(math::Lerp(Vector3{0, 0, 0}, Vector3{2, 2, 2}, 5.0f), {2, 2, 2});
  EXPECT_FLOAT_EQ(math::Lerp(1.0f, 3.0f, -1.0f), 1.0f);
  Quaternion half = math::Slerp(math::Identity(), math::Euler(0, 90, 0), 0.5f);
  ExpectNear(math::EulerAngles(half), {0, 45, 0}, 1e-2f);
  ExpectNear(math::EulerAngles(math::Slerp(math::Identity(), math::Euler(0, 90, 0), 3.0f)), {0, 90, 0},
             1e-2f);
}

TEST(MathVectors, PlainValuesWithComponentWiseArithmetic) {
  // Plain floats: copied with memcpy, sent and stored as they lie.
  static_assert(std::is_trivially_copyable_v<Vector3> && std::is_trivially_copyable_v<Quaternion> &&
                std::is_trivially_copyable_v<Matrix4>);
  // Exact sizes rule out padding: three 4-byte floats make 12, sixteen make 64.
  static_assert(sizeof(Vector2) == 8 && sizeof(Vector3) == 12 && sizeof(Vector4) == 16 &&
                sizeof(Quaternion) == 16 && sizeof(Matrix4) == 64);
  EXPECT_EQ(Vector3(), Vector3(0, 0, 0));
  // (2, 6, 12) minus 0.5 each. These values are exact in binary, so plain equality works.
  EXPECT_EQ(Vector3(1, 2, 3) * Vector3(2, 3, 4) - Vector3(1, 1, 1) / 2.0f, Vector3(1.5f, 5.5f, 11.5f));
  EXPECT_EQ(2.0f * Vector3(1, -2, 0) + 1.0f, Vector3(3, -3, 1));
  EXPECT_EQ(12.0f / Vector2(3, 4), Vector2(4, 3));
  // Negation flips the sign of a zero too (the bits go over the wire).
  EXPECT_TRUE(std::signbit((-Vector3(0, 1, 2)).x));
  Vector3 v(1, 2, 3);
  v[1] = 5;
  EXPECT_EQ(v, Vector3(1, 5, 3));
  EXPECT_EQ(Vector3(Vector4(Vector3(7, 8, 9), 1)), Vector3(7, 8, 9));

  // Quaternions: w first in the constructor; a product applies its right side first.
  const Quaternion q(0.5f, -0.5f, 0.5f, -0.5f);
  EXPECT_EQ(q.w, 0.5f);
  EXPECT_EQ(q.x, -0.5f);
  const Quaternion yaw = math::Euler(0, 90, 0), pitch = math::Euler(90, 0, 0);
  // Pitch takes forward to (0, -1, 0) and yaw leaves that alone; the opposite order would give (1,
  // 0, 0).
  ExpectNear((yaw * pitch) * math::Forward(), yaw * (pitch * math::Forward()));
  ExpectNear(yaw * math::Forward(), math::Right());
  ExpectNear(math::Inverse(yaw) * (yaw * Vector3(1, 2, 3)), Vector3(1, 2, 3));

  // Matrices act on column vectors; the diagonal constructor gives the identity.
  Matrix4 m(1.0f);
  // Indexing a matrix yields a column, so the translation goes in the fourth one.
  m[3] = Vector4(10, 20, 30, 1);  // a translation
  EXPECT_EQ(Vector3(m * Vector4(1, 2, 3, 1)), Vector3(11, 22, 33));
  // With w = 0 the translation drops out, as a direction needs; with w = 1 it is added.
  EXPECT_EQ(Vector3(m * Vector4(1, 2, 3, 0)), Vector3(1, 2, 3));
  EXPECT_EQ(m * Matrix4(1.0f), m);
  EXPECT_EQ(Vector3((m * m) * Vector4(0, 0, 0, 1)), Vector3(20, 40, 60));
}

TEST(TransformMaths, ParentsComposePositionRotationAndScale) {
  auto w = test::MakeWorld();
  Transform& parent = w->CreateObject("Parent").transform();
  parent.setPosition({10, 0, 0});
  parent.setEulerAngles({0, 90, 0});
  parent.setLocalScale({2, 2, 2});
  Transform& child = w->CreateObject("Child", &parent).transform();
  child.setLocalPosition({1, 0, 0});
  // Scale, then rotation, then position: (1, 0, 0) becomes (2, 0, 0), yaw turns it to (0, 0, -2),
  // and adding (10, 0, 0) gives (10, 0, -2).
  ExpectNear(child.position(), {10, 0, -2});
  ExpectNear(child.forward(), {1, 0, 0});
  ExpectNear(parent.InverseTransformPoint(parent.TransformPoint({3, 4, 5})), {3, 4, 5});
  ExpectNear(parent.TransformDirection({0, 0, 1}), {1, 0, 0});  // rotation only, no scale
  ExpectNear(parent.TransformVector({0, 0, 1}), {2, 0, 0});     // rotation and scale
  ExpectNear(child.lossyScale(), {2, 2, 2});

  // Moving the parent moves the child; a world-space set goes through the parent.
  parent.setPosition({0, 0, 0});
  ExpectNear(child.position(), {0, 0, -2});
  child.setPosition({5, 5, 5});
  ExpectNear(child.position(), {5, 5, 5});
}

TEST(TransformMaths, ReparentingKeepsOrDropsTheWorldPose) {
  auto w = test::MakeWorld();
  Transform& parent = w->CreateObject("Parent").transform();
  parent.setPosition({0, 10, 0});
  parent.setEulerAngles({0, 180, 0});
  Transform& a = w->CreateObject("A").transform();
  a.setPosition({1, 2, 3});
  a.setEulerAngles({0, 30, 0});
  a.SetParent(&parent, true);
  ExpectNear(a.position(), {1, 2, 3});
  ExpectNear(a.eulerAngles(), {0, 30, 0}, 1e-2f);
  // The offset from the parent is (1, -8, 3); undoing its half turn negates x and z.
  ExpectNear(a.localPosition(), {-1, -8, -3});

  Transform& b = w->CreateObject("B").transform();
  b.setPosition({1, 2, 3});
  b.SetParent(&parent, false);
  ExpectNear(b.localPosition(), {1, 2, 3});
  // The kept local position now counts from the parent: turned to (-1, 2, -3), then raised by 10.
  ExpectNear(b.position(), {-1, 12, -3});

  // A parent cannot become a child of its own descendant.
  parent.SetParent(&a);
  // The refused call leaves the parent a root, so the hierarchy stays free of cycles.
  EXPECT_EQ(parent.parent(), nullptr);
  EXPECT_TRUE(w->log().HasFragment("its own descendant"));
  // Leaving the parent keeps the world pose.
  a.SetParent(nullptr);
  ExpectNear(a.position(), {1, 2, 3});
}

TEST(TransformMaths, LookAtAndTranslateInOwnSpace) {
  auto w = test::MakeWorld();
  Transform& t = w->CreateObject("T").transform();
  t.LookAt(Vector3{0, 0, -5});
  ExpectNear(t.forward(), {0, 0, -1});
  t.Translate({0, 0, 2});  // along its own forward
  ExpectNear(t.position(), {0, 0, -2});
  // False means world axes. In its own space the object's right now points to -X, which would end
  // at (-1, 0, -2).
  t.Translate({1, 0, 0}, false);
  ExpectNear(t.position(), {1, 0, -2});
  // Read just before the rotation, so the increase is due to that call alone.
  uint64_t v = t.version();
  t.Rotate({0, 90, 0});
  EXPECT_GT(t.version(), v);
  ExpectNear(t.forward(), {-1, 0, 0});
}

// Float to whole number conversions saturate at the ends and give 0 for NaN.
TEST(MathConversions, WholeNumbersSaturate) {
  constexpr int kMax = std::numeric_limits<int>::max(), kMin = std::numeric_limits<int>::min();
  struct Case {
    float in;
    int floor, round, ceil;
  };
  // Halves round to the even neighbour, so 2.5 gives 2 and -2.5 gives -2. A plain cast of the
  // out-of-range or NaN inputs would be undefined behaviour.
  const Case cases[] = {
      {2.5f, 2, 2, 3},
      {-2.5f, -3, -2, -2},
      {1e10f, kMax, kMax, kMax},
      {-1e10f, kMin, kMin, kMin},
      {std::numeric_limits<float>::infinity(), kMax, kMax, kMax},
      {std::numeric_limits<float>::quiet_NaN(), 0, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(math::FloorToInt(c.in), c.floor) << c.in;
    EXPECT_EQ(math::RoundToInt(c.in), c.round) << c.in;
    EXPECT_EQ(math::CeilToInt(c.in), c.ceil) << c.in;
  }
  EXPECT_EQ(math::SaturateToInt64(1e300), std::numeric_limits<int64_t>::max());
  // This is exactly -2^63, the lowest int64 value, so it must come through unchanged.
  EXPECT_EQ(math::SaturateToInt64(-9223372036854775808.0), std::numeric_limits<int64_t>::min());
}

}  // namespace
}  // namespace vekt
