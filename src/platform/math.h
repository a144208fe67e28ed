// Vector maths with the engine's conventions.
//
// Space is left-handed with Y up: +X is right, +Y is up, +Z is forward. Euler angles are in degrees
// and are applied Z first, then X, then Y (so a rotation reads as roll, then pitch, then yaw). A
// positive yaw turns forward towards right, a positive pitch turns forward downwards.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>

namespace vekt {

// The vector types are plain structs of floats (trivially copyable, no padding), with the
// arithmetic of the usual shader conventions: component-wise operators, scalars on either side.
// Default construction gives zeros (a Quaternion too: math::Identity() is the rotation that does
// nothing).

struct Vector2 {
  float x = 0, y = 0;

  constexpr Vector2() = default;
  template <class X, class Y>
  constexpr Vector2(X x_, Y y_) : x(static_cast<float>(x_)), y(static_cast<float>(y_)) {}
  constexpr explicit Vector2(float s) : x(s), y(s) {}

  constexpr float& operator[](int i) { return i == 0 ? x : y; }
  constexpr const float& operator[](int i) const { return i == 0 ? x : y; }

  constexpr Vector2& operator+=(const Vector2& o) { return x += o.x, y += o.y, *this; }
  constexpr Vector2& operator-=(const Vector2& o) { return x -= o.x, y -= o.y, *this; }
  constexpr Vector2& operator*=(const Vector2& o) { return x *= o.x, y *= o.y, *this; }
  constexpr Vector2& operator/=(const Vector2& o) { return x /= o.x, y /= o.y, *this; }
  constexpr Vector2& operator*=(float s) { return x *= s, y *= s, *this; }
  constexpr Vector2& operator/=(float s) { return x /= s, y /= s, *this; }
  friend constexpr bool operator==(const Vector2&, const Vector2&) = default;
};

struct Vector4;

struct Vector3 {
  float x = 0, y = 0, z = 0;

  constexpr Vector3() = default;
  template <class X, class Y, class Z>
  constexpr Vector3(X x_, Y y_, Z z_)
      : x(static_cast<float>(x_)), y(static_cast<float>(y_)), z(static_cast<float>(z_)) {}
  constexpr explicit Vector3(float s) : x(s), y(s), z(s) {}
  constexpr Vector3(const Vector2& v, float z_) : x(v.x), y(v.y), z(z_) {}
  constexpr explicit Vector3(const Vector4& v);

  constexpr float& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
  constexpr const float& operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }

  constexpr Vector3& operator+=(const Vector3& o) { return x += o.x, y += o.y, z += o.z, *this; }
  constexpr Vector3& operator-=(const Vector3& o) { return x -= o.x, y -= o.y, z -= o.z, *this; }
  constexpr Vector3& operator*=(const Vector3& o) { return x *= o.x, y *= o.y, z *= o.z, *this; }
  constexpr Vector3& operator/=(const Vector3& o) { return x /= o.x, y /= o.y, z /= o.z, *this; }
  constexpr Vector3& operator*=(float s) { return x *= s, y *= s, z *= s, *this; }
  constexpr Vector3& operator/=(float s) { return x /= s, y /= s, z /= s, *this; }
  friend constexpr bool operator==(const Vector3&, const Vector3&) = default;
};

struct Vector4 {
  float x = 0, y = 0, z = 0, w = 0;

  constexpr Vector4() = default;
  template <class X, class Y, class Z, class W>
  constexpr Vector4(X x_, Y y_, Z z_, W w_)
      : x(static_cast<float>(x_)),
        y(static_cast<float>(y_)),
        z(static_cast<float>(z_)),
        w(static_cast<float>(w_)) {}
  constexpr explicit Vector4(float s) : x(s), y(s), z(s), w(s) {}
  constexpr Vector4(const Vector3& v, float w_) : x(v.x), y(v.y), z(v.z), w(w_) {}

  constexpr float& operator[](int i) { return i == 0 ? x : (i == 1 ? y : (i == 2 ? z : w)); }
  constexpr const float& operator[](int i) const { return i == 0 ? x : (i == 1 ? y : (i == 2 ? z : w)); }

  constexpr Vector4& operator+=(const Vector4& o) { return x += o.x, y += o.y, z += o.z, w += o.w, *this; }
  constexpr Vector4& operator-=(const Vector4& o) { return x -= o.x, y -= o.y, z -= o.z, w -= o.w, *this; }
  constexpr Vector4& operator*=(const Vector4& o) { return x *= o.x, y *= o.y, z *= o.z, w *= o.w, *this; }
  constexpr Vector4& operator/=(const Vector4& o) { return x /= o.x, y /= o.y, z /= o.z, w /= o.w, *this; }
  constexpr Vector4& operator*=(float s) { return x *= s, y *= s, z *= s, w *= s, *this; }
  constexpr Vector4& operator/=(float s) { return x /= s, y /= s, z /= s, w /= s, *this; }
  friend constexpr bool operator==(const Vector4&, const Vector4&) = default;
};

constexpr Vector3::Vector3(const Vector4& v) : x(v.x), y(v.y), z(v.z) {}

// The binary operators of the three vector types, component-wise.
#define VEKT_VECTOR_OPERATORS(V)                                                        \
  constexpr V operator+(const V& v) {                                                   \
    return v;                                                                           \
  }                                                                                     \
  constexpr V operator-(V v) {                                                          \
    for (int i = 0; i < static_cast<int>(sizeof(V) / sizeof(float)); ++i) v[i] = -v[i]; \
    return v;                                                                           \
  }                                                                                     \
  constexpr V operator+(V a, const V& b) {                                              \
    return a += b;                                                                      \
  }                                                                                     \
  constexpr V operator-(V a, const V& b) {                                              \
    return a -= b;                                                                      \
  }                                                                                     \
  constexpr V operator*(V a, const V& b) {                                              \
    return a *= b;                                                                      \
  }                                                                                     \
  constexpr V operator/(V a, const V& b) {                                              \
    return a /= b;                                                                      \
  }                                                                                     \
  constexpr V operator*(V a, float s) {                                                 \
    return a *= s;                                                                      \
  }                                                                                     \
  constexpr V operator*(float s, V a) {                                                 \
    return a *= s;                                                                      \
  }                                                                                     \
  constexpr V operator/(V a, float s) {                                                 \
    return a /= s;                                                                      \
  }                                                                                     \
  constexpr V operator/(float s, const V& a) {                                          \
    return V(s) / a;                                                                    \
  }                                                                                     \
  constexpr V operator+(V a, float s) {                                                 \
    return a += V(s);                                                                   \
  }                                                                                     \
  constexpr V operator+(float s, const V& a) {                                          \
    return V(s) + a;                                                                    \
  }                                                                                     \
  constexpr V operator-(V a, float s) {                                                 \
    return a -= V(s);                                                                   \
  }                                                                                     \
  constexpr V operator-(float s, const V& a) {                                          \
    return V(s) - a;                                                                    \
  }
VEKT_VECTOR_OPERATORS(Vector2)
VEKT_VECTOR_OPERATORS(Vector3)
VEKT_VECTOR_OPERATORS(Vector4)
#undef VEKT_VECTOR_OPERATORS

// A rotation. The constructor takes w first, as the usual quaternion notation w + xi + yj + zk;
// the members lie x, y, z, w in memory.
struct Quaternion {
  float x = 0, y = 0, z = 0, w = 0;

  constexpr Quaternion() = default;
  template <class W, class X, class Y, class Z>
  constexpr Quaternion(W w_, X x_, Y y_, Z z_)
      : x(static_cast<float>(x_)),
        y(static_cast<float>(y_)),
        z(static_cast<float>(z_)),
        w(static_cast<float>(w_)) {}

  constexpr float& operator[](int i) { return i == 0 ? x : (i == 1 ? y : (i == 2 ? z : w)); }
  constexpr const float& operator[](int i) const { return i == 0 ? x : (i == 1 ? y : (i == 2 ? z : w)); }

  // Composition: (a * b) rotates by b first, then by a.
  constexpr Quaternion& operator*=(const Quaternion& r) {
    const Quaternion p = *this;
    const Quaternion q = r;
    w = p.w * q.w - p.x * q.x - p.y * q.y - p.z * q.z;
    x = p.w * q.x + p.x * q.w + p.y * q.z - p.z * q.y;
    y = p.w * q.y + p.y * q.w + p.z * q.x - p.x * q.z;
    z = p.w * q.z + p.z * q.w + p.x * q.y - p.y * q.x;
    return *this;
  }
  constexpr Quaternion& operator+=(const Quaternion& o) {
    return x += o.x, y += o.y, z += o.z, w += o.w, *this;
  }
  constexpr Quaternion& operator-=(const Quaternion& o) {
    return x -= o.x, y -= o.y, z -= o.z, w -= o.w, *this;
  }
  constexpr Quaternion& operator*=(float s) { return x *= s, y *= s, z *= s, w *= s, *this; }
  constexpr Quaternion& operator/=(float s) { return x /= s, y /= s, z /= s, w /= s, *this; }
  friend constexpr bool operator==(const Quaternion&, const Quaternion&) = default;
};

constexpr Quaternion operator+(const Quaternion& q) {
  return q;
}
constexpr Quaternion operator-(const Quaternion& q) {
  return Quaternion(-q.w, -q.x, -q.y, -q.z);
}
constexpr Quaternion operator+(Quaternion a, const Quaternion& b) {
  return a += b;
}
constexpr Quaternion operator-(Quaternion a, const Quaternion& b) {
  return a -= b;
}
constexpr Quaternion operator*(Quaternion a, const Quaternion& b) {
  return a *= b;
}
constexpr Quaternion operator*(Quaternion q, float s) {
  return q *= s;
}
constexpr Quaternion operator*(float s, Quaternion q) {
  return q *= s;
}
constexpr Quaternion operator/(Quaternion q, float s) {
  return q /= s;
}
// Rotates a vector.
constexpr Vector3 operator*(const Quaternion& q, const Vector3& v) {
  const Vector3 u(q.x, q.y, q.z);
  const Vector3 uv(u.y * v.z - v.y * u.z, u.z * v.x - v.z * u.x, u.x * v.y - v.x * u.y);
  const Vector3 uuv(u.y * uv.z - uv.y * u.z, u.z * uv.x - uv.z * u.x, u.x * uv.y - uv.x * u.y);
  return v + ((uv * q.w) + uuv) * 2.0f;
}

// A 4 x 4 matrix of four columns (m[column][row]), acting on column vectors.
struct Matrix4 {
  Vector4 columns[4];

  constexpr Matrix4() = default;
  // The diagonal (1: the identity).
  constexpr explicit Matrix4(float d) : columns{{d, 0, 0, 0}, {0, d, 0, 0}, {0, 0, d, 0}, {0, 0, 0, d}} {}
  constexpr Matrix4(const Vector4& c0, const Vector4& c1, const Vector4& c2, const Vector4& c3)
      : columns{c0, c1, c2, c3} {}

  constexpr Vector4& operator[](int i) { return columns[i]; }
  constexpr const Vector4& operator[](int i) const { return columns[i]; }
  friend constexpr bool operator==(const Matrix4&, const Matrix4&) = default;
};

constexpr Vector4 operator*(const Matrix4& m, const Vector4& v) {
  return (m[0] * v.x + m[1] * v.y) + (m[2] * v.z + m[3] * v.w);
}
constexpr Matrix4 operator*(const Matrix4& a, const Matrix4& b) {
  Matrix4 r;
  for (int c = 0; c < 4; ++c) r[c] = a[0] * b[c].x + a[1] * b[c].y + a[2] * b[c].z + a[3] * b[c].w;
  return r;
}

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

constexpr float Dot(const Vector3& a, const Vector3& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
constexpr Vector3 Cross(const Vector3& a, const Vector3& b) {
  return {a.y * b.z - b.y * a.z, a.z * b.x - b.z * a.x, a.x * b.y - b.x * a.y};
}
constexpr float SqrLength(const Vector3& v) {
  return Dot(v, v);
}
inline float Length(const Vector3& v) {
  return std::sqrt(Dot(v, v));
}
inline float Distance(const Vector3& a, const Vector3& b) {
  return Length(a - b);
}
// Unit vector, or zero for a vector too short to normalise.
inline Vector3 Normalize(const Vector3& v) {
  const float l = Length(v);
  if (l < 1e-5f) return {0, 0, 0};
  return v / l;
}
// Component-wise.
inline Vector3 Abs(const Vector3& v) {
  return {std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)};
}
constexpr Vector3 Min(const Vector3& a, const Vector3& b) {
  return {b.x < a.x ? b.x : a.x, b.y < a.y ? b.y : a.y, b.z < a.z ? b.z : a.z};
}
constexpr Vector3 Max(const Vector3& a, const Vector3& b) {
  return {a.x < b.x ? b.x : a.x, a.y < b.y ? b.y : a.y, a.z < b.z ? b.z : a.z};
}
Vector3 ClampLength(const Vector3& v, float maxLength);
constexpr Vector3 LerpUnclamped(const Vector3& a, const Vector3& b, float t) {
  return a + (b - a) * t;
}
Vector3 MoveTowards(const Vector3& current, const Vector3& target, float maxDelta);
Vector3 ProjectOnPlane(const Vector3& v, const Vector3& normal);
Vector3 Reflect(const Vector3& direction, const Vector3& normal);
// Unsigned angle between two directions in degrees (0..180).
float Angle(const Vector3& from, const Vector3& to);
// Angle from `from` to `to` in degrees, signed by the sense of rotation around `axis`.
float SignedAngle(const Vector3& from, const Vector3& to, const Vector3& axis);

constexpr float Clamp(float v, float lo, float hi) {
  return v < lo ? lo : (v > hi ? hi : v);
}
constexpr int Clamp(int v, int lo, int hi) {
  return v < lo ? lo : (v > hi ? hi : v);
}
constexpr float Clamp01(float v) {
  return Clamp(v, 0.0f, 1.0f);
}
constexpr float Lerp(float a, float b, float t) {  // t clamped to [0, 1]
  return a + (b - a) * Clamp01(t);
}
constexpr Vector3 Lerp(const Vector3& a, const Vector3& b, float t) {  // t clamped to [0, 1]
  return LerpUnclamped(a, b, Clamp01(t));
}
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
constexpr float Sign(float v) {  // 1 for zero and positives, -1 for negatives
  return v >= 0 ? 1.0f : -1.0f;
}

// Rotates a vector by a quaternion.
constexpr Vector3 Rotate(const Quaternion& q, const Vector3& v) {
  return q * v;
}

std::string ToString(const Vector3& v);

}  // namespace math
}  // namespace vekt
