/*
 * Runs a flare gun that holds one round, the flare it shoots and the pickup that refills its
 * spares. Firing and reloading share one animation timer, so neither can start while the other's
 * animation lasts. A fired flare flickers for its burning time, then fades and is removed, while a
 * pickup adds one spare round straight to the gun's count.
 */
#include "game/loot/flare_gun.h"

#include "platform/input.h"
#include "platform/physics.h"

namespace vekt {

// ---------------------------------------------------------------------------------------------
// Flaregun

bool Flaregun::animationPlaying() const {
  return animationEnds_ > world().time().timeAsDouble;
}

void Flaregun::Play(const std::string& animation, const std::string& sound) {
  animation_ = animation;
  // This end time is the lock that Fire and Reload test. It uses the same AnimationLength for each
  // animation, whatever the clip's real length.
  animationEnds_ = world().time().timeAsDouble + AnimationLength;
  if (Animator* a = GetComponent<Animator>()) a->Play(animation);
  if (!sound.empty()) AudioSource::PlayClipAtPoint(world(), sound, transform().position(), 1.0f);
}

bool Flaregun::Fire() {
  if (animationPlaying()) return false;
  // An empty gun still returns true, because the no-ammo animation has started and blocks the next
  // action.
  if (currentRound <= 0) {
    Play("noAmmo", noAmmoSound);
    return true;
  }
  currentRound = std::max(currentRound - 1, 0);
  Play("Shoot", flareShotSound);
  Transform& muzzle = barrelEnd ? *barrelEnd : transform();
  if (!flareBullet.empty())
    if (GameObject* flare = world().Instantiate(flareBullet, muzzle.position(), muzzle.rotation()))
      if (Rigidbody* rb = flare->GetComponent<Rigidbody>())
        rb->AddForce(muzzle.forward() * static_cast<float>(bulletSpeed));
  if (!muzzleParticles.empty()) world().Instantiate(muzzleParticles, muzzle.position(), muzzle.rotation());
  return true;
}

bool Flaregun::Reload() {
  // Reloading needs an empty chamber: with 0 loaded and 3 spare it leaves 1 loaded and 2 spare,
  // and a second try is refused until that round is fired.
  if (animationPlaying() || spareRounds <= 0 || currentRound != 0) return false;
  spareRounds -= 1;
  currentRound += 1;
  Play("Reload", reloadSound);
  return true;
}

void Flaregun::Update() {
  Input& in = world().input();
  if (in.GetButtonDown("Fire1")) Fire();
  if (in.GetKeyDown(Key::R)) Reload();
}

// ---------------------------------------------------------------------------------------------
// flarebullet

void flarebullet::Start() {
  if (!flareBurningSound.empty())
    AudioSource::PlayClipAtPoint(world(), flareBurningSound, transform().position());
  // True while the flare burns; Update switches from flicker to fading once the timer clears it.
  myCoroutine = true;
  Invoke("Burnt", flareTimer, [this] { myCoroutine = false; });
  // One second more than the burning time, which leaves that second for the fade. With a
  // flareTimer of 9 the flare goes at 10.
  world().Destroy(&gameObject(), flareTimer + 1);
}

void flarebullet::Update() {
  float dt = world().time().deltaTime;
  if (myCoroutine) {
    if (flarelight) flarelight->intensity = world().random().Range(2.0f, 6.0f);
    return;
  }
  if (flarelight) {
    // Each frame removes a share of what is left, so the light nears zero without a fixed end; the
    // timed removal finishes it.
    flarelight->intensity = math::Lerp(flarelight->intensity, 0.0f, dt * smooth);
    flarelight->range = math::Lerp(flarelight->range, 0.0f, dt * smooth);
  }
  if (flaresound) flaresound->volume = math::Lerp(flaresound->volume, 0.0f, dt * smooth);
  smokeSize = math::Lerp(smokeSize, 0.0f, dt * 5);
}

// ---------------------------------------------------------------------------------------------
// flareround

void flareround::Start() {
  if (!flaregun) flaregun = world().Find("flaregun");
  if (!flare && flaregun) flare = flaregun->GetComponent<Flaregun>();
}

void flareround::OnTriggerEnter(Collider& other) {
  if (taken_ || !other.CompareTag("Player") || !flare) return;
  // With the spares full, the pickup stays in place for later.
  if (flare->spareRounds >= flare->maxSpareRounds) return;
  // The object can remain for a second while its sound plays, and this flag keeps a second touch
  // in that time from adding another round.
  taken_ = true;
  flare->spareRounds += 1;
  float wait = 0;
  if (!pickupSound.empty()) {
    AudioSource::PlayClipAtPoint(world(), pickupSound, transform().position());
    wait = 1.0f;  // the clip's length
  }
  world().Destroy(&gameObject(), wait);
}

}  // namespace vekt
