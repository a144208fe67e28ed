/*
 * Vector, quaternion and scalar helpers, with glm doing the quaternion work between ToGlm and
 * FromGlm. Angles go in and out in degrees, and radians stay inside. Euler and EulerAngles rely on
 * the same rotation order, so a change to one needs the other changed too. Conversions to integers
 * go through the saturating helpers.
 */
#include "platform/math.h"

#include "glm_bridge.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace vekt::math {

Quaternion AngleAxis(float degrees, const Vector3& axis) {
  Vector3 n = Normalize(axis);
  if (SqrLength(n) == 0) return Identity();
  return FromGlm(glm::angleAxis(degrees * kDeg2Rad, ToGlm(n)));
}

Quaternion Euler(float x, float y, float z) {
  // Z first, then X, then Y: q = qy * qx * qz.
  return AngleAxis(y, Up()) * AngleAxis(x, Right()) * AngleAxis(z, Forward());
}

static float Wrap360(float deg) {
  float r = std::fmod(deg, 360.0f);
  if (r < 0) r += 360.0f;
  // A tiny negative remainder plus 360 can round to exactly 360, which must become 0 to stay in
  // range.
  if (r >= 360.0f) r -= 360.0f;
  return r;
}

Vector3 EulerAngles(const Quaternion& qIn) {
  Quaternion q = Normalize(qIn);
  // Rotation matrix columns of q = Ry * Rx * Rz. With m = R, the entries used are:
  //   m12 = -sin(x)         (row 1, column 2)
  //   m02 =  sin(y) cos(x),  m22 = cos(y) cos(x)
  //   m10 =  cos(x) sin(z),  m11 = cos(x) cos(z)
  glm::mat3 m = glm::mat3_cast(ToGlm(q));  // glm is column-major: m[col][row]
  float m12 = m[2][1];
  float sx = -m12;
  // Rounding can push the sine just past 1, where asin would return NaN.
  sx = Clamp(sx, -1.0f, 1.0f);
  float x, y, z;
  // Up to about 89.7 degrees of pitch. Beyond that cos(x) is close to zero, and the yaw and roll
  // terms scaled by it become unreliable.
  if (std::fabs(sx) < 0.99999f) {
    x = std::asin(sx);
    y = std::atan2(m[2][0], m[2][2]);
    z = std::atan2(m[0][1], m[1][1]);
  } else {
    // Gimbal lock: pitch is +-90; fold roll into yaw.
    x = sx > 0 ? kPi / 2 : -kPi / 2;
    // With roll taken as 0, the first matrix column is (cos y, 0, -sin y), which still gives the
    // yaw.
    y = std::atan2(-m[0][2], m[0][0]);
    z = 0;
  }
  return {Wrap360(x * kRad2Deg), Wrap360(y * kRad2Deg), Wrap360(z * kRad2Deg)};
}

// The up vector is only a hint: the real up is rebuilt from forward and right, so the three axes
// are perpendicular.
Quaternion LookRotation(const Vector3& forward, const Vector3& up) {
  Vector3 f = Normalize(forward);
  if (SqrLength(f) == 0) return Identity();
  Vector3 r = Cross(up, f);
  if (SqrLength(r) < 1e-12f) {
    // Up parallel to forward: pick any perpendicular right.
    r = Cross(std::fabs(f.y) < 0.9f ? Up() : Right(), f);
  }
  r = Normalize(r);
  Vector3 u = Cross(f, r);
  glm::mat3 m(ToGlm(r), ToGlm(u), ToGlm(f));  // columns: right, up, forward
  return Normalize(FromGlm(glm::quat_cast(m)));
}

Quaternion Slerp(const Quaternion& a, const Quaternion& b, float t) {
  return Normalize(FromGlm(glm::slerp(ToGlm(a), ToGlm(b), Clamp01(t))));
}

// q and -q are the same rotation, hence the absolute value. Angles below about 0.16 degrees report
// 0, because acos is too coarse near 1; RotateTowards then snaps to its target.
float Angle(const Quaternion& a, const Quaternion& b) {
  float d = std::fabs(glm::dot(ToGlm(Normalize(a)), ToGlm(Normalize(b))));
  d = std::min(d, 1.0f);
  return d > 1.0f - 1e-6f ? 0.0f : 2.0f * std::acos(d) * kRad2Deg;
}

Quaternion RotateTowards(const Quaternion& from, const Quaternion& to, float maxDegrees) {
  float angle = Angle(from, to);
  if (angle == 0) return to;
  return Slerp(from, to, std::min(1.0f, maxDegrees / angle));
}

Quaternion Inverse(const Quaternion& q) {
  return FromGlm(glm::inverse(ToGlm(q)));
}

Quaternion Normalize(const Quaternion& q) {
  float l = glm::length(ToGlm(q));
  if (l < 1e-12f) return Identity();
  return q / l;
}

Vector3 ClampLength(const Vector3& v, float maxLength) {
  float l = Length(v);
  return l > maxLength && l > 0 ? v * (maxLength / l) : v;
}

Vector3 MoveTowards(const Vector3& current, const Vector3& target, float maxDelta) {
  Vector3 d = target - current;
  float dist = Length(d);
  if (dist <= maxDelta || dist == 0) return target;
  return current + d / dist * maxDelta;
}

// Dividing by the squared length means the normal need not be a unit vector.
Vector3 ProjectOnPlane(const Vector3& v, const Vector3& normal) {
  float sq = SqrLength(normal);
  if (sq < 1e-12f) return v;
  return v - normal * (Dot(v, normal) / sq);
}

// Expects n to have unit length.
Vector3 Reflect(const Vector3& d, const Vector3& n) {
  return d - 2.0f * Dot(d, n) * n;
}

float Angle(const Vector3& from, const Vector3& to) {
  float denom = std::sqrt(SqrLength(from) * SqrLength(to));
  if (denom < 1e-15f) return 0;
  float c = Clamp(Dot(from, to) / denom, -1.0f, 1.0f);
  return std::acos(c) * kRad2Deg;
}

float SignedAngle(const Vector3& from, const Vector3& to, const Vector3& axis) {
  float a = Angle(from, to);
  float s = Dot(axis, Cross(from, to));
  return s < 0 ? -a : a;
}

float InverseLerp(float a, float b, float v) {
  return a == b ? 0.0f : Clamp01((v - a) / (b - a));
}

float MoveTowards(float current, float target, float maxDelta) {
  if (std::fabs(target - current) <= maxDelta) return target;
  return current + Sign(target - current) * maxDelta;
}

// Using floor makes negative values wrap upwards: -30 with length 360 gives 330. The clamp catches
// rounding at the ends.
float Repeat(float t, float length) {
  return Clamp(t - std::floor(t / length) * length, 0.0f, length);
}

// With length 3, t = 4 lies one past the turning point and gives 2.
float PingPong(float t, float length) {
  t = Repeat(t, length * 2.0f);
  return length - std::fabs(t - length);
}

// The shorter way round: from 350 to 10 the difference -340 wraps to 20, and from 10 to 350 it is
// 340, then -20.
float DeltaAngle(float current, float target) {
  float d = Repeat(target - current, 360.0f);
  if (d > 180.0f) d -= 360.0f;
  return d;
}

float ClampAngle(float angle, float min, float max) {
  if (angle < -360.0f) angle += 360.0f;
  if (angle > 360.0f) angle -= 360.0f;
  return Clamp(angle, min, max);
}

float LerpAngle(float a, float b, float t) {
  return a + DeltaAngle(a, b) * Clamp01(t);
}

float SmoothStep(float from, float to, float t) {
  t = Clamp01(t);
  t = -2.0f * t * t * t + 3.0f * t * t;
  return to * t + from * (1.0f - t);
}

// The tolerance grows with the larger value, about 0.001 at 1000, but does not drop below
// 0.000008, so values near zero can still match.
bool Approximately(float a, float b) {
  return std::fabs(b - a) < std::max(1e-6f * std::max(std::fabs(a), std::fabs(b)), 1e-6f * 8);
}

// Casting an out of range or NaN double to int is undefined in C++, so the limits are tested
// before the cast.
int SaturateToInt(double v) {
  if (std::isnan(v)) return 0;
  if (v >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  if (v <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
  return static_cast<int>(v);
}
int64_t SaturateToInt64(double v) {
  if (std::isnan(v)) return 0;
  // 2^63 is exact as a double; every double below it converts.
  if (v >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}
// In the default rounding mode halves go to the even number: 2.5 gives 2 and 3.5 gives 4.
int RoundToInt(float v) {
  return SaturateToInt(std::nearbyint(v));
}
int FloorToInt(float v) {
  return SaturateToInt(std::floor(v));
}
int CeilToInt(float v) {
  return SaturateToInt(std::ceil(v));
}

std::string ToString(const Vector3& v) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "(%.2f, %.2f, %.2f)", v.x, v.y, v.z);
  return buf;
}

}  // namespace vekt::math
