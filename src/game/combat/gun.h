// One first-person gun of the local player: input to shots at the gun's fire rate, ammunition and
// reloading, spread, and the shot itself (a bullet from the object pool, a knife stab, a grenade throw
// or a launcher projectile). Bullets deal damage on the shooter's client only; the hit becomes a
// networked "SyncDamage" in the victim's health.
//
// A gun sits in the player template (below its gun manager) and runs only while it is the gun in hand
// of the owner's copy. Its catalogue entry (kz_GameData::AllWeapons[GunID]) gives name, type, damage,
// fire rate and reload time; the fire-mode key changes the entry's type, so every copy of the same gun
// on this client fires in the new mode.
#pragma once

#include <cstdint>
#include <string>

#include "game/combat/bullet.h"
#include "game/match/game_data.h"
#include "game/store/store_links.h"
#include "platform/engine.h"
#include "platform/task.h"

namespace vekt {

class kz_GunManager;
class IPlayerShotSync;

enum class AmmunitionType : int32_t { Clips = 0, Bullets = 1 };
template <>
struct EnumMembers<AmmunitionType> {
  static constexpr EnumMember<AmmunitionType> list[] = {{"Clips", AmmunitionType::Clips},
                                                        {"Bullets", AmmunitionType::Bullets}};
};
enum class ReloadPer : int32_t { Bullet = 0, Magazine = 1 };
template <>
struct EnumMembers<ReloadPer> {
  static constexpr EnumMember<ReloadPer> list[] = {{"Bullet", ReloadPer::Bullet},
                                                   {"Magazine", ReloadPer::Magazine}};
};

// Ammunition arithmetic: counts come from pick-ups, crates and the wire as signed 32-bit values, so
// products and sums hold at the int32 limits instead of wrapping.
inline int32_t SaturatedMul(int32_t a, int32_t b) {
  int32_t out;
  if (!__builtin_mul_overflow(a, b, &out)) return out;
  return (a < 0) == (b < 0) ? INT32_MAX : INT32_MIN;
}
inline int32_t SaturatedAdd(int32_t a, int32_t b) {
  int32_t out;
  if (!__builtin_add_overflow(a, b, &out)) return out;
  return b > 0 ? INT32_MAX : INT32_MIN;
}

class kz_Gun : public Component, public CustomizableGun {
 public:
  // Template fields ----------------------------------------------------------------------------------
  int32_t GunID = 0;
  std::string BulletName = "bullet";  // pool key of the bullet (or projectile) template
  int32_t pelletsPerShot = 10;
  float delayForSecondFireSound = 0.45f;
  int32_t roundsPerBurst = 3;
  float lagBetweenShots = 0.5f;
  int32_t impactForce = 50;
  float bulletSpeed = 200;
  bool AutoReload = true;
  ReloadPer reloadPer = ReloadPer::Magazine;
  int32_t bulletsPerClip = 50;
  int32_t numberOfClips = 5;  // the reserve: magazines (Clips) or bullets (Bullets)
  int32_t maxNumberOfClips = 10;
  Vector2 spreadMinMax{0.01f, 0.08f};
  float spreadPerSecond = 0.2f;
  float decreaseSpreadPerSec = 0.5f;
  float RecoilAmount = 5, RecoilSpeed = 2;
  float RecoilLimit = 20;
  bool CanAuto = true, CanSemi = true, CanSingle = true;
  AmmunitionType AmmoType = AmmunitionType::Bullets;
  int32_t extraDamage = 0;
  std::string FireSound, DryFireSound, ReloadSound;
  Ref<Transform> MuzzlePoint;  // where bullets leave the gun; the gun itself when empty
  float ThrowDelay = 0.25f;    // grenades: seconds between the press and the throw
  // Aiming: where the gun sits while aimed, the extra zoom, and the sniper scope (optional); the
  // attachments shown on the gun may change them.
  Vector3 AimPosition{0, 0, 0};
  int32_t AimZoom = 0;
  Ref<GameObject> SniperScope;

  // Run-time state ---------------------------------------------------------------------------------
  int32_t bulletsLeft = 0;
  bool isAiming = false, isFiring = false;
  float spread = 0;
  float recoil = 0;
  double nextFireTime = 0;  // the fire-rate clock, seconds of game time
  bool isReloading = false, CanFire = true, inReloadMode = false;
  bool CanAim = true;

  // The catalogue entry of GunID (entry 0 outside the catalogue).
  const kz_GunInfo& Info() const;
  // CustomizableGun: the values the attachments shown on this gun change.
  int32_t CustomizerGunID() const override { return GunID; }
  GunHandling Handling() override {
    return {&AimPosition, &FireSound,    &bulletsPerClip,  &AimZoom,
            &extraDamage, &spreadMinMax, SniperScope.get()};
  }
  GunType Type() const { return Info().Type; }

  // Taken into a slot: magazine filled; on the first set-up a Bullets reserve becomes a bullet count.
  void SetUp();
  bool wasSetUp() const { return setUpOnce_; }
  // Magazine not empty (a knife has none), fire allowed, not reloading, not running unless allowed.
  bool MayFire() const;
  // Magazine not full, reserve left, not running, not reloading.
  bool MayReload() const;

  // Input actions (what the keys do; Update calls them). Each answers whether it did something.
  void FirePressed();
  void FireHeld();
  void ReloadPressed();
  void CycleFireMode();

  // The fire-rate loop: as many shots as the clock allows.
  void FireLoop();
  // Starts a reload after `delay` seconds; ignored while one runs.
  void Reload(float delay);
  void CancelReload();
  // An ammunition kit: `t_clips` magazines and `bullets` (projectiles for grenades).
  void OnPickUpAmmo(int32_t bullets, int32_t t_clips, int32_t projectiles);
  void RefreshAmmoDisplay();

  // The record of the next shot (what the bullet will carry).
  BulletData BuildBulletData() const;
  bool burstRunning() const { return IsRunning(burst_); }
  bool actionRunning() const { return IsRunning(action_); }
  bool reloadRunning() const { return IsRunning(reload_); }
  int shotsFired() const { return shots_; }

  void Awake() override;
  void OnEnable() override;
  void OnDisable() override;
  void Update() override;

 private:
  void Shot();
  void SpawnBullet(const BulletData& record, const Vector3& origin, const Quaternion& rotation);
  void AfterShotKick();
  void AutoReloadAfterShot();
  void UpdateSpread();
  void Aim(bool held);
  bool InputAllowed() const;
  bool AutoFireOnTarget() const;
  kz_GunManager* manager() const;
  bool PlayerRunning() const;
  IPlayerShotSync* ShotSync() const;
  Transform* CameraTransform() const;
  Vector3 MuzzlePosition() const;
  // Camera origin and aim: origin and rotation of a shot and the point the others replay it to.
  void ShotOrigin(Vector3& origin, Quaternion& rotation, Vector3& aimPoint) const;
  Task BurstTask();
  Task StabTask();
  Task ThrowTask();
  Task ReloadTask(float delay);

  bool setUpOnce_ = false;
  bool touchFireHeld_ = false;
  int shots_ = 0;
  CoroutineHandle burst_, action_, reload_;
};

}  // namespace vekt
