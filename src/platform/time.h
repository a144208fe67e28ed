// Engine time. Simulation time only moves when the World steps; only the runtime reads the wall clock.
#pragma once

#include <cstdint>

namespace vekt {

struct Time {
  // Seconds of scaled engine time since the World started, at the start of this frame.
  double timeAsDouble = 0;
  float time = 0;
  // Scaled duration of this frame; during the physics step it reads as the fixed step.
  float deltaTime = 0;
  float unscaledDeltaTime = 0;
  float unscaledTime = 0;
  float fixedDeltaTime = 0.02f;
  float fixedTime = 0;
  // Exponentially smoothed frame time.
  float smoothDeltaTime = 0;
  float timeScale = 1;
  // Longest scaled frame time counted for the physics steps.
  float maximumDeltaTime = 1.0f / 3.0f;
  int64_t frameCount = 0;
  // Seconds since the active scene finished loading.
  float timeSinceLevelLoad = 0;
  double levelLoadTime = 0;
  bool inFixedTimeStep = false;
  // Wall-clock seconds since the World started (real clock), or unscaled time (manual clock).
  double realtimeSinceStartup = 0;
};

}  // namespace vekt
