// The flare gun: a hand-held item that fires a burning flare lighting the surroundings for a few
// seconds, its flares, and the spare rounds lying about. Purely local: nothing here is networked.
#pragma once

#include <cstdint>
#include <string>

#include "platform/engine.h"
#include "platform/presentation.h"

namespace vekt {

class Flaregun : public Component {
 public:
  std::string flareBullet;  // template of the flare (a rigid body)
  Ref<Transform> barrelEnd;
  std::string muzzleParticles;
  std::string flareShotSound, noAmmoSound, reloadSound;
  int32_t bulletSpeed = 2000;
  int32_t maxSpareRounds = 5;
  int32_t spareRounds = 3;
  int32_t currentRound = 0;
  float AnimationLength = 1.0f;  // seconds any of the gun's animations plays

  // What the fire button and R do (Update calls them); each answers whether it did anything.
  bool Fire();
  bool Reload();
  bool animationPlaying() const;
  const std::string& lastAnimation() const { return animation_; }

  void Update() override;

 private:
  void Play(const std::string& animation, const std::string& sound);
  std::string animation_;
  double animationEnds_ = -1;
};

class flarebullet : public Component {
 public:
  Ref<Light> flarelight;
  Ref<AudioSource> flaresound;
  Ref<ParticleSystem> smokepParSystem;
  bool myCoroutine = false;  // burning
  float smooth = 2.4f;
  float flareTimer = 9;
  std::string flareBurningSound;
  float smokeSize = 1.0f;  // the smoke's largest particle size

  void Start() override;
  void Update() override;
};

class flareround : public Component {
 public:
  Ref<GameObject> flaregun;  // the scene object named "flaregun"
  Ref<Flaregun> flare;
  std::string pickupSound;

  void Start() override;
  void OnTriggerEnter(Collider& other) override;

 private:
  bool taken_ = false;
};

}  // namespace vekt
