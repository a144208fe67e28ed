// Vector maths with the engine's conventions.
//
// Space is left-handed with Y up: +X is right, +Y is up, +Z is forward. Euler angles are in degrees
// and are applied Z first, then X, then Y (so a rotation reads as roll, then pitch, then yaw). A
// positive yaw turns forward towards right, a positive pitch turns forward downwards.
#pragma once

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include <cstdint>
#include <string>

namespace vekt {

using Vector2 = glm::vec2;
using Vector3 = glm::vec3;
using Vector4 = glm::vec4;
using Quaternion = glm::quat;
using Matrix4 = glm::mat4;

// Colour channels 0..1: r, g, b, a.
struct Color {
  float r = 1, g = 1, b = 1, a = 1;
  friend bool operator==(const Color&, const Color&) = default;
  static Color White() { return {1, 1, 1, 1}; }
  static Color Black() { return {0, 0, 0, 1}; }
  static Color Red() { return {1, 0, 0, 1}; }
  static Color Green() { return {0, 1, 0, 1}; }
  static Color Clear() { return {0, 0, 0, 0}; }
};

namespace math {

inline constexpr float kPi = 3.14159265358979323846f;
inline constexpr float kDeg2Rad = kPi / 180.0f;
inline constexpr float kRad2Deg = 180.0f / kPi;
inline constexpr float kEpsilon = 1e-5f;

inline Vector3 Forward() {
  return {0, 0, 1};
}
inline Vector3 Right() {
  return {1, 0, 0};
}
inline Vector3 Up() {
  return {0, 1, 0};
}
inline Quaternion Identity() {
  return {1, 0, 0, 0};
}

// Rotation from Euler angles in degrees (Z, then X, then Y).
Quaternion Euler(float x, float y, float z);
inline Quaternion Euler(const Vector3& e) {
  return Euler(e.x, e.y, e.z);
}
// Euler angles in degrees of a rotation, each in [0, 360).
Vector3 EulerAngles(const Quaternion& q);
Quaternion AngleAxis(float degrees, const Vector3& axis);
// Rotation whose forward is `forward` and whose up is as close to `up` as possible.
// A zero forward gives the identity.
Quaternion LookRotation(const Vector3& forward, const Vector3& up = Up());
Quaternion Slerp(const Quaternion& a, const Quaternion& b, float t);  // t clamped to [0, 1]
Quaternion RotateTowards(const Quaternion& from, const Quaternion& to, float maxDegrees);
float Angle(const Quaternion& a, const Quaternion& b);  // degrees
Quaternion Inverse(const Quaternion& q);
Quaternion Normalize(const Quaternion& q);

float Dot(const Vector3& a, const Vector3& b);
Vector3 Cross(const Vector3& a, const Vector3& b);
float Length(const Vector3& v);
float SqrLength(const Vector3& v);
float Distance(const Vector3& a, const Vector3& b);
// Unit vector, or zero for a vector too short to normalise.
Vector3 Normalize(const Vector3& v);
Vector3 ClampLength(const Vector3& v, float maxLength);
Vector3 Lerp(const Vector3& a, const Vector3& b, float t);  // t clamped to [0, 1]
Vector3 LerpUnclamped(const Vector3& a, const Vector3& b, float t);
Vector3 MoveTowards(const Vector3& current, const Vector3& target, float maxDelta);
Vector3 ProjectOnPlane(const Vector3& v, const Vector3& normal);
Vector3 Reflect(const Vector3& direction, const Vector3& normal);
// Unsigned angle between two directions in degrees (0..180).
float Angle(const Vector3& from, const Vector3& to);
// Angle from `from` to `to` in degrees, signed by the sense of rotation around `axis`.
float SignedAngle(const Vector3& from, const Vector3& to, const Vector3& axis);

float Clamp(float v, float lo, float hi);
int Clamp(int v, int lo, int hi);
float Clamp01(float v);
float Lerp(float a, float b, float t);  // t clamped to [0, 1]
float InverseLerp(float a, float b, float v);
float MoveTowards(float current, float target, float maxDelta);
// Angle difference wrapped to [-180, 180].
float DeltaAngle(float current, float target);
// An angle wrapped to [-360, 360] then clamped to [min, max] (the usual first-person look clamp).
float ClampAngle(float angle, float min, float max);
float LerpAngle(float a, float b, float t);
float Repeat(float t, float length);
float PingPong(float t, float length);
float SmoothStep(float from, float to, float t);
bool Approximately(float a, float b);
// Float to whole number conversions saturate: a value past the int range gives its nearest end, NaN
// gives 0 (never the undefined behaviour of a plain cast).
int SaturateToInt(double v);
int64_t SaturateToInt64(double v);
int RoundToInt(float v);
int FloorToInt(float v);
int CeilToInt(float v);
float Sign(float v);  // 1 for zero and positives, -1 for negatives

// Rotates a vector by a quaternion.
Vector3 Rotate(const Quaternion& q, const Vector3& v);

std::string ToString(const Vector3& v);

}  // namespace math
}  // namespace vekt
