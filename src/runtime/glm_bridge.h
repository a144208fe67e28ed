// The engine's vector types to and from the maths library's, for the runtime files that use its
// matrix and rotation algorithms. Both lay their floats out alike; the conversions copy them.
#pragma once

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "platform/math.h"

namespace vekt {

inline glm::vec3 ToGlm(const Vector3& v) {
  return {v.x, v.y, v.z};
}
inline glm::vec4 ToGlm(const Vector4& v) {
  return {v.x, v.y, v.z, v.w};
}
inline glm::quat ToGlm(const Quaternion& q) {
  return {q.w, q.x, q.y, q.z};
}
inline glm::mat4 ToGlm(const Matrix4& m) {
  return {ToGlm(m[0]), ToGlm(m[1]), ToGlm(m[2]), ToGlm(m[3])};
}

inline Vector3 FromGlm(const glm::vec3& v) {
  return {v.x, v.y, v.z};
}
inline Vector4 FromGlm(const glm::vec4& v) {
  return {v.x, v.y, v.z, v.w};
}
inline Quaternion FromGlm(const glm::quat& q) {
  return {q.w, q.x, q.y, q.z};
}
inline Matrix4 FromGlm(const glm::mat4& m) {
  return {FromGlm(m[0]), FromGlm(m[1]), FromGlm(m[2]), FromGlm(m[3])};
}

}  // namespace vekt
