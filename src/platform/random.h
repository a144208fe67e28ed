// Uniform random numbers, seedable, one generator per World.
//
// Float ranges include both ends; integer ranges exclude the upper bound.
#pragma once

#include <cstdint>

#include "platform/math.h"

namespace vekt {

class Random {
 public:
  explicit Random(uint64_t seed = 1) { Seed(seed); }
  void Seed(uint64_t seed);

  uint64_t NextU64();
  // [0, 1], both ends included.
  float Value();
  // [min, max], both ends included.
  float Range(float min, float max);
  // [min, max), the upper bound excluded; min when max <= min.
  int Range(int min, int max);
  Vector3 InsideUnitSphere();
  Vector3 OnUnitSphere();
  Vector2 InsideUnitCircle();
  Quaternion RotationUniform();

 private:
  uint64_t s_[4];
};

}  // namespace vekt
