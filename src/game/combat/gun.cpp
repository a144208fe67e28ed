/*
 * Turns the local player's input into shots, stabs, throws and reloads. Update reads the buttons
 * each frame and calls the action methods: FirePressed serves single presses, FireHeld serves held
 * automatic fire, and both ask MayFire first. nextFireTime spaces the shots. Bursts, stabs, throws
 * and reloads span several frames as coroutines and share bulletsLeft, numberOfClips, CanFire and
 * isReloading with the direct paths, which is how a reload stops a burst. Shot sends out one round
 * but leaves the count alone, so its caller must lower bulletsLeft afterwards. SetUp has to run
 * before the ammunition counts are usable.
 */
#include "game/combat/gun.h"

#include <algorithm>
#include <cmath>

#include "game/combat/combat_hud.h"
#include "game/combat/gun_manager.h"
#include "game/combat/links.h"
#include "game/combat/object_pool.h"
#include "game/combat/projectiles.h"
#include "game/match/game_manager.h"
#include "game/match/hud.h"
#include "game/ui/game_texts.h"
#include "game/ui/text_format.h"
#include "platform/input.h"
#include "platform/physics.h"
#include "platform/presentation.h"

namespace vekt {

namespace {
// Shots due within this of now wait for the next frame: frame times and fire rates are floats, and a
// shot due exactly at the end of a held second must not fire inside it.
constexpr double kClockSlack = 1e-6;
// How far the aim ray looks for what the crosshair is on.
constexpr float kAimRayLength = 500.0f;
// Used as the aim point when the ray hits nothing, or hits too near the muzzle to aim from there.
constexpr float kAimPointDistance = 100.0f;
constexpr float kMuzzleMinDistance = 5.0f;
// Serves the reload key as well as the automatic reload; shotguns and snipers wait longer when
// they reload by themselves.
constexpr float kAutoReloadDelay = 0.2f;

void Effect(World& world, const GameObject& at, std::string name) {
  PresentationLog::Of(world).Record(world, "effect", std::move(name), &at, at.transform().position());
}

// The HUD's name of the fire mode a gun type stands for.
const char* FireModeText(GunType type) {
  return type == GunType::Machinegun ? kz_GameTexts::FireTypeAuto
         : type == GunType::Burst    ? kz_GameTexts::FireTypeSemi
                                     : kz_GameTexts::FireTypeSingle;
}
}  // namespace

const kz_GunInfo& kz_Gun::Info() const {
  // Looked up anew on each call, so a type changed by CycleFireMode shows in the next call of
  // Type().
  return kz_GameData::Of(world()).GetWeapon(GunID);
}

kz_GunManager* kz_Gun::manager() const {
  return GetComponentInParent<kz_GunManager>();
}

bool kz_Gun::PlayerRunning() const {
  // A gun without a manager, or a player without a motion component, counts as not running.
  kz_GunManager* m = manager();
  IPlayerMotion* motion = m ? FindInterfaceIn<IPlayerMotion>(m->gameObject()) : nullptr;
  return motion && motion->IsRunning();
}

IPlayerShotSync* kz_Gun::ShotSync() const {
  kz_GunManager* m = manager();
  return m ? FindInterfaceIn<IPlayerShotSync>(m->gameObject()) : nullptr;
}

// Falls back to the gun's own transform, so the result is never null and callers use it unchecked.
Transform* kz_Gun::CameraTransform() const {
  kz_GunManager* m = manager();
  Transform* cam = m ? m->CameraTransform() : nullptr;
  return cam ? cam : &transform();
}

Vector3 kz_Gun::MuzzlePosition() const {
  return MuzzlePoint ? MuzzlePoint->position() : transform().position();
}

// ---------------------------------------------------------------------------------------------
// Set-up and state

void kz_Gun::Awake() {
  spread = spreadMinMax.x;
}

void kz_Gun::SetUp() {
  // Each call refills the magazine, so ammunition that comes with a picked-up gun has to be
  // written after SetUp.
  bulletsLeft = bulletsPerClip;
  if (!setUpOnce_) {
    setUpOnce_ = true;
    // The template gives a Bullets reserve in magazines, and from here on it counts bullets: 5
    // magazines of 50 become 250. A second pass would make that 12500, hence the flag.
    if (AmmoType == AmmunitionType::Bullets) numberOfClips = SaturatedMul(numberOfClips, bulletsPerClip);
  }
  GunType type = Type();
  // This overrides the template's reloadPer: shotguns and snipers load bullet by bullet, other
  // types a magazine at once.
  reloadPer = type == GunType::Shotgun || type == GunType::Sniper ? ReloadPer::Bullet : ReloadPer::Magazine;
  CanFire = CanAim = true;
  isReloading = inReloadMode = false;
  spread = spreadMinMax.x;
  // The weapon camera's field of view is the player's setting in the room menu.
  kz_RoomMenu* menu = world().Instance<kz_RoomMenu>();
  kz_GunManager* m = manager();
  Transform* view = m ? m->CameraTransform() : nullptr;
  if (Camera* weaponCamera = menu && view ? view->gameObject().GetComponentInChildren<Camera>(true) : nullptr)
    weaponCamera->fieldOfView = menu->WeaponFov;
  RefreshAmmoDisplay();
}

bool kz_Gun::MayFire() const {
  if (!CanFire || isReloading) return false;
  if (Type() != GunType::Knife && bulletsLeft < 1) return false;
  return kz_GameData::Of(world()).CanFireWhileRunning || !PlayerRunning();
}

bool kz_Gun::MayReload() const {
  // reloadRunning covers the pause at the start of ReloadTask, in which isReloading is still
  // false.
  if (isReloading || reloadRunning() || numberOfClips <= 0 || bulletsLeft >= bulletsPerClip) return false;
  if (Type() == GunType::Knife && nextFireTime >= world().time().timeAsDouble) return false;
  return !PlayerRunning();
}

bool kz_Gun::InputAllowed() const {
  kz_GunManager* m = manager();
  kz_ChatRoom* chat = world().Instance<kz_ChatRoom>();
  // Without a manager no input counts; a missing chat room does not block it.
  return m && m->isMine() && m->isGameStarted && !m->weaponsBlocked && !(chat && chat->isChatting);
}

// The automatic fire of touch devices: the crosshair is on somebody else's body.
bool kz_Gun::AutoFireOnTarget() const {
  Transform* cam = CameraTransform();
  kz_GunManager* m = manager();
  World& w = world();
  RaycastHit hit;
  Vector3 from = cam->position();
  if (!CastSegment(w, from, from + cam->forward() * kAimRayLength, BulletMask(w, {}),
                   m ? &m->transform() : nullptr, hit) ||
      !hit.collider)
    return false;
  return hit.collider->CompareTag("BodyPart") || hit.collider->CompareTag("AI");
}

void kz_Gun::OnEnable() {
  // The manager sets its current slot before it activates the gun, so the ownership and
  // current-gun tests in RefreshAmmoDisplay already pass here.
  RefreshAmmoDisplay();
  if (kz_CombatHUD* hud = world().Instance<kz_CombatHUD>()) hud->SetFireMode(FireModeText(Type()));
}

void kz_Gun::OnDisable() {
  // Sequences stop with the gun: a reload, burst, stab or throw cut short leaves nothing blocked.
  CanFire = CanAim = true;
  isReloading = inReloadMode = false;
  isFiring = isAiming = false;
}

// ---------------------------------------------------------------------------------------------
// Input

void kz_Gun::Update() {
  if (!InputAllowed()) {
    // Clearing isFiring lets the spread shrink back while the player is typing in the chat.
    isFiring = false;
    UpdateSpread();
    return;
  }
  Input& in = world().input();
  bool fireDown = in.GetButtonDown("Fire1") || in.GetKeyDown(Key::Mouse0);
  bool fireHeld = in.GetButton("Fire1") || in.GetKey(Key::Mouse0);
  bool aimHeld = in.GetButton("Fire2") || in.GetKey(Key::Mouse1);
  // Touch: the fire button drives the same actions, or the automatic fire does when the game says so.
  if (TouchControls& touch = TouchControls::Of(world()); touch.mobile) {
    bool touchFire = kz_GameData::Of(world()).AutoWeaponFire ? AutoFireOnTarget() : touch.fire;
    // Touch gives only a held state, so the press is derived from the last frame's value. Without
    // this a held finger would count as a new press each frame, and a pistol would keep firing.
    fireDown = fireDown || (touchFire && !touchFireHeld_);
    fireHeld = fireHeld || touchFire;
    touchFireHeld_ = touchFire;
    aimHeld = aimHeld || touch.aim;
  }
  isFiring = fireHeld;
  if (fireDown) FirePressed();
  if (fireHeld) FireHeld();
  if (in.GetKeyDown(Key::R)) ReloadPressed();
  if (in.GetKeyDown(Key::B)) CycleFireMode();
  Aim(aimHeld);
  // Runs after Aim because the lower spread limit depends on this frame's isAiming.
  UpdateSpread();
  // Recoil fades at RecoilSpeed per second: from the default limit of 20 at speed 2 it needs ten
  // seconds without shots.
  recoil = math::MoveTowards(recoil, 0.0f, RecoilSpeed * world().time().deltaTime);
}

void kz_Gun::FirePressed() {
  GunType type = Type();
  // A press during a bullet-by-bullet reload only stops the reload. The bullets loaded so far stay
  // in the magazine, and the next press fires.
  if (isReloading && (type == GunType::Shotgun || type == GunType::Sniper) && bulletsLeft > 0) {
    CancelReload();
    return;
  }
  if (!MayFire()) {
    // The empty click is for an empty magazine alone; a press refused because the player runs with
    // bullets left stays silent.
    if (bulletsLeft < 1 && type != GunType::Knife && !isReloading && !DryFireSound.empty())
      AudioSource::PlayClipAtPoint(world(), DryFireSound, transform().position());
    return;
  }
  switch (type) {
    case GunType::Shotgun:
    case GunType::Sniper:
    case GunType::Pistol:
    case GunType::Launcher:
      FireLoop();
      break;
    case GunType::Burst:
      // A burst outlasts the frame it starts in, so a second press must not start another beside
      // it. The throw and the stab are guarded in the same way.
      if (!burstRunning()) burst_ = StartCoroutine(BurstTask());
      break;
    case GunType::Grenade:
      if (!actionRunning()) action_ = StartCoroutine(ThrowTask());
      break;
    case GunType::Knife:
      if (!actionRunning()) action_ = StartCoroutine(StabTask());
      break;
    case GunType::Machinegun:
      break;  // held: FireHeld
  }
}

void kz_Gun::FireHeld() {
  // FireLoop is called on each frame of the hold, and its clock decides whether a shot is due.
  if (Type() == GunType::Machinegun && MayFire()) FireLoop();
}

void kz_Gun::ReloadPressed() {
  if (MayReload()) Reload(kAutoReloadDelay);
}

void kz_Gun::Aim(bool held) {
  GunType type = Type();
  isAiming = held && CanAim && !isReloading && type != GunType::Grenade && type != GunType::Knife;
}

void kz_Gun::CycleFireMode() {
  GunType type = Type();
  if (type != GunType::Machinegun && type != GunType::Pistol && type != GunType::Burst) return;
  // Auto, Semi, Single, and round again; modes the gun does not allow are skipped.
  const GunType order[] = {GunType::Machinegun, GunType::Burst, GunType::Pistol};
  const bool allowed[] = {CanAuto, CanSemi, CanSingle};
  int at = type == GunType::Machinegun ? 0 : type == GunType::Burst ? 1 : 2;
  // Steps 1 and 2 visit the two other modes. With CanSemi off, a gun on auto (at = 0) passes over
  // 1 and lands on 2, single. If neither is allowed, the mode stays.
  for (int step = 1; step < 3; ++step) {
    int next = (at + step) % 3;
    if (!allowed[next]) continue;
    kz_GameData& data = kz_GameData::Mutable(world());
    if (GunID >= 0 && GunID < static_cast<int32_t>(data.AllWeapons.size()))
      data.AllWeapons[static_cast<size_t>(GunID)].Type = order[next];
    if (kz_CombatHUD* hud = world().Instance<kz_CombatHUD>()) hud->SetFireMode(FireModeText(order[next]));
    return;
  }
}

void kz_Gun::UpdateSpread() {
  // Aiming halves the smallest spread: 0.01 becomes 0.005 with the defaults. The upper limit stays
  // the same.
  float lo = isAiming ? spreadMinMax.x * 0.5f : spreadMinMax.x;
  if (isFiring)
    spread += isAiming ? spreadPerSecond * 0.5f : spreadPerSecond;
  else
    spread -= decreaseSpreadPerSec;
  spread = math::Clamp(spread, lo, spreadMinMax.y);
}

// ---------------------------------------------------------------------------------------------
// Firing

void kz_Gun::FireLoop() {
  const Time& t = world().time();
  double now = t.timeAsDouble;
  double rate = Info().FireRate;
  // After a longer rest the clock is pulled up to the start of this frame, so idle time does not
  // pay out as a volley. At now = 10, a frame of 0.02 and a rate of 0.1, it becomes 9.98: one shot
  // fires and the next is due at 10.08. With a rate of 0.01, two shots fall due within the same
  // frame.
  if (nextFireTime < now - rate) nextFireTime = now - t.deltaTime;
  while (nextFireTime < now - kClockSlack && bulletsLeft >= 1 && CanFire && !isReloading) {
    Shot();
    --bulletsLeft;
    nextFireTime += rate;
    AfterShotKick();
    AutoReloadAfterShot();
    if (rate <= 0) break;  // no fire rate: one shot per pass
  }
}

void kz_Gun::AutoReloadAfterShot() {
  // Expects bulletsLeft to be lowered already, so the last round is the one that triggers the
  // reload.
  if (bulletsLeft > 0 || numberOfClips <= 0 || !AutoReload) return;
  GunType type = Type();
  // With the default delayForSecondFireSound of 0.45, a shotgun waits 0.75 seconds and a sniper
  // 0.65.
  float delay = type == GunType::Shotgun  ? delayForSecondFireSound + 0.3f
                : type == GunType::Sniper ? delayForSecondFireSound + 0.2f
                                          : kAutoReloadDelay;
  Reload(delay);
}

void kz_Gun::AfterShotKick() {
  // With the defaults of 5 per shot and a limit of 20, rapid fire reaches the limit at about the
  // fourth shot.
  recoil = std::min(recoil + RecoilAmount, RecoilLimit);
  Effect(world(), gameObject(), "shake fire");
  if (!isAiming) Effect(world(), gameObject(), "muzzle flash");
  RefreshAmmoDisplay();
}

BulletData kz_Gun::BuildBulletData() const {
  const kz_GunInfo& info = Info();
  BulletData r;
  r.Damage = static_cast<float>(info.Damage + extraDamage);
  r.ImpactForce = static_cast<float>(impactForce);
  // A sniper fired without aiming gets three times the spread and the limit: 0.01 becomes 0.03 and
  // 0.08 becomes 0.24. Both must grow together, or the limit would undercut the wider spread.
  bool hipSniper = info.Type == GunType::Sniper && !isAiming;
  r.Spread = hipSniper ? spread * 3.0f : spread;
  r.MaxSpread = hipSniper ? spreadMinMax.y * 3.0f : spreadMinMax.y;
  r.Speed = bulletSpeed;
  r.WeaponName = info.Name;
  kz_GunManager* m = manager();
  // This is the player's position, not the muzzle's; the bullet's starting point is passed
  // separately to SpawnBullet.
  r.Position = m ? m->transform().position() : transform().position();
  r.WeaponID = GunID;
  r.isNetwork = false;
  r.LifeTime = static_cast<float>(info.Range);
  r.ActorViewID = kz_GameManager::shared(world()).LocalPlayerViewID;
  if (kz_GameManager* gm = world().Instance<kz_GameManager>()) r.VektActor = gm->LocalActor;
  return r;
}

void kz_Gun::ShotOrigin(Vector3& origin, Quaternion& rotation, Vector3& aimPoint) const {
  Transform* cam = CameraTransform();
  // Starts from the camera's own line, which stays in force when nothing is hit or the hit is
  // close.
  origin = cam->position();
  rotation = cam->rotation();
  Vector3 forward = cam->forward();
  aimPoint = origin + forward * kAimPointDistance;
  kz_GunManager* m = manager();
  RaycastHit hit;
  World& w = world();
  if (CastSegment(w, origin, origin + forward * kAimRayLength, BulletMask(w, {}),
                  m ? &m->transform() : nullptr, hit)) {
    Vector3 muzzle = MuzzlePosition();
    // Only a distant hit moves the start to the muzzle and turns the shot towards the crosshair's
    // point. Up close the sideways offset would bend the shot too far: a muzzle 0.3 off the line
    // turns it by about 17 degrees at distance 1, but by 3.4 at distance 5.
    if (math::Distance(hit.point, muzzle) > kMuzzleMinDistance) {
      origin = muzzle;
      rotation = math::LookRotation(hit.point - muzzle);
      aimPoint = hit.point;
    }
  }
}

// Takes the bullet from the pool under BulletName and hands it the record; when the pool gives
// none, the round is skipped without a message.
void kz_Gun::SpawnBullet(const BulletData& record, const Vector3& origin, const Quaternion& rotation) {
  GameObject* go = kz_ObjectPool::Of(world()).Instantiate(BulletName, origin, rotation);
  if (!go) return;
  if (kz_Bullet* bullet = go->GetComponent<kz_Bullet>())
    bullet->SetUp(record);
  else
    log().Error("The pooled object " + BulletName + " has no bullet");
}

void kz_Gun::Shot() {
  BulletData record = BuildBulletData();
  Vector3 origin, aimPoint;
  Quaternion rotation;
  ShotOrigin(origin, rotation, aimPoint);
  GunType type = Type();
  IPlayerShotSync* sync = ShotSync();
  if (type == GunType::Launcher) {
    GameObject* go = kz_ObjectPool::Of(world()).Instantiate(BulletName, origin, rotation);
    if (kz_GrenadeLauncherProjectile* p = go ? go->GetComponent<kz_GrenadeLauncherProjectile>() : nullptr)
      p->SetInfo(record);
    else if (go)
      log().Error("The pooled object " + BulletName + " has no launcher projectile");
    if (sync)
      sync->SyncCustomProjectile(
          {{"position", MuzzlePosition()}, {"rotation", CameraTransform()->rotation()}});
  } else {
    // A shotgun fires at least one pellet even if pelletsPerShot is zero or negative.
    int pellets = type == GunType::Shotgun ? std::max(pelletsPerShot, 1) : 1;
    // The pellets share one origin, rotation and record, and no scatter is added here; the record
    // only carries the spread values along.
    for (int i = 0; i < pellets; ++i) SpawnBullet(record, origin, rotation);
    // One message stands for the whole shot, however many pellets it had.
    if (sync) sync->IsFire(type, aimPoint);
  }
  Effect(world(), gameObject(), "crosshair fire");
  if (type != GunType::Grenade && !FireSound.empty())
    AudioSource::PlayClipAtPoint(world(), FireSound, MuzzlePosition());
  ++shots_;
  if (bulletsLeft == 0) Reload(kAutoReloadDelay);
}

Task kz_Gun::BurstTask() {
  const Time& t = world().time();
  double rate = Info().FireRate;
  // The same catch-up as in FireLoop, but the clock is tested once for the whole burst, not for
  // each round.
  if (nextFireTime < t.timeAsDouble - rate) nextFireTime = t.timeAsDouble - t.deltaTime;
  if (nextFireTime >= t.timeAsDouble - kClockSlack) co_return;
  // The conditions are tested again after each wait, so a reload started between two rounds ends
  // the burst.
  for (int i = 0; i < roundsPerBurst && bulletsLeft >= 1 && CanFire && !isReloading; ++i) {
    Shot();
    --bulletsLeft;
    AfterShotKick();
    // There is no wait after the final round or on an empty magazine, so the default three rounds
    // 0.5 apart take one second in all, not one and a half.
    if (i + 1 < roundsPerBurst && bulletsLeft >= 1) co_await Seconds{lagBetweenShots};
  }
  // The whole burst costs one step of the clock, whatever number of rounds it fired.
  nextFireTime += rate;
  AutoReloadAfterShot();
}

Task kz_Gun::StabTask() {
  World& w = world();
  double now = w.time().timeAsDouble;
  const kz_GunInfo& info = Info();
  if (nextFireTime > now) co_return;
  nextFireTime = now + info.FireRate;
  Transform* cam = CameraTransform();
  Vector3 origin = cam->position(), forward = cam->forward();
  // A catalogue range below 0.5 still gives the knife a reach of 0.5.
  float reach = std::max(static_cast<float>(info.Range), 0.5f);
  Vector3 end = origin + forward * reach;
  kz_GunManager* m = manager();
  RaycastHit hit;
  BulletData record = BuildBulletData();
  if (CastSegment(w, origin, end, BulletMask(w, {}), m ? &m->transform() : nullptr, hit)) {
    end = hit.point;
    // A stab has no bullet to carry the record, so the damage and the push are applied here at
    // once.
    HitDispatch::Damage(w, *hit.collider, record, static_cast<int32_t>(record.Damage));
    HitDispatch::Impact(w, hit, forward, record.ImpactForce);
  }
  // Sent on a miss too; end is then the full reach instead of the hit point.
  if (IPlayerShotSync* sync = ShotSync()) sync->IsFire(GunType::Knife, end);
  if (!FireSound.empty()) AudioSource::PlayClipAtPoint(w, FireSound, origin);
  ++shots_;
  // Keeps actionRunning true for the length of the stab, so FirePressed ignores presses until it
  // is over.
  co_await Seconds{info.FireRate};
}

Task kz_Gun::ThrowTask() {
  World& w = world();
  const kz_GunInfo& info = Info();
  double now = w.time().timeAsDouble;
  if (nextFireTime > now) co_return;
  nextFireTime = now + info.FireRate;
  // The grenade is counted out at the press, before the delay, so the display drops at once.
  --bulletsLeft;
  RefreshAmmoDisplay();
  co_await Seconds{ThrowDelay};
  // The camera is read after the delay, so the grenade follows the view at the moment of release,
  // not at the press.
  Transform* cam = CameraTransform();
  Vector3 position = cam->position() + cam->forward() * 0.6f;
  Quaternion rotation = cam->rotation();
  GameObject* go = w.HasTemplate(BulletName) ? w.Instantiate(BulletName, position, rotation) : nullptr;
  kz_Projectile* grenade = go ? go->GetComponent<kz_Projectile>() : nullptr;
  if (!grenade) {
    log().Error("The grenade template " + BulletName + " has no projectile");
    if (go) w.Destroy(go);
  } else {
    BulletData record = BuildBulletData();
    kz_GunManager* m = manager();
    // The random spin is drawn once and given to both the local grenade and the message, so the
    // two start with the same spin.
    Vector3 angular = w.random().InsideUnitSphere() * 10.0f;
    grenade->Throw(record, cam->forward() * bulletSpeed, angular, m ? &m->transform() : nullptr);
    if (IPlayerShotSync* sync = ShotSync()) sync->IsFireGrenade(spread, position, rotation, angular);
    ++shots_;
  }
  // Starts the reload before the last wait, so the two run side by side.
  AutoReloadAfterShot();
  co_await Seconds{info.FireRate};
}

// ---------------------------------------------------------------------------------------------
// Reloading and ammunition

void kz_Gun::Reload(float delay) {
  // A request during a running reload is dropped, and the first one keeps its delay.
  if (reloadRunning()) return;
  reload_ = StartCoroutine(ReloadTask(delay));
}

void kz_Gun::CancelReload() {
  StopCoroutine(reload_);
  reload_ = {};
  // The stopped task never reaches its closing lines, so the flags are restored here; otherwise
  // the gun would stay blocked.
  CanFire = CanAim = true;
  isReloading = inReloadMode = false;
  RefreshAmmoDisplay();
}

Task kz_Gun::ReloadTask(float delay) {
  // Fire and aim are blocked from the opening delay on, while isReloading only rises after it.
  CanFire = CanAim = false;
  isAiming = false;
  co_await Seconds{delay};
  // The reserve is tested after the delay. If it is empty, the task falls through to the closing
  // lines, which free the gun again.
  if (numberOfClips > 0 || inReloadMode) {
    isReloading = true;
    if (!ReloadSound.empty()) AudioSource::PlayClipAtPoint(world(), ReloadSound, transform().position());
    bool bullets = AmmoType == AmmunitionType::Bullets;
    // Room is fixed before the loading wait; firing is blocked meanwhile, so no shot can enlarge
    // it.
    int32_t room = std::max(bulletsPerClip - bulletsLeft, 0);
    if (reloadPer == ReloadPer::Bullet) {
      inReloadMode = true;
      // One bullet at a time, as the reload animation would call back; in Clips mode the bullets come
      // out of one magazine taken at the end.
      int32_t count = bullets ? std::min(room, numberOfClips) : room;
      for (int32_t i = 0; i < count; ++i) {
        co_await Seconds{Info().ReloadTime};
        // Each bullet moves on its own, so a reload cancelled after three bullets leaves three
        // more in the magazine.
        ++bulletsLeft;
        if (bullets) --numberOfClips;
        RefreshAmmoDisplay();
      }
      if (!bullets) --numberOfClips;
    } else {
      if (!bullets) --numberOfClips;
      co_await Seconds{Info().ReloadTime};
      if (bullets) {
        // The reserve is read after the wait, so bullets picked up meanwhile count. With 20 of 50
        // loaded and 12 in reserve, room is 30, 12 move, and the gun ends with 32 and none in
        // reserve.
        int32_t moved = std::min(room, numberOfClips);
        bulletsLeft += moved;
        numberOfClips -= moved;
      } else {
        bulletsLeft = bulletsPerClip;
      }
    }
  }
  RefreshAmmoDisplay();
  CanFire = CanAim = true;
  isReloading = inReloadMode = false;
}

void kz_Gun::OnPickUpAmmo(int32_t bullets, int32_t t_clips, int32_t projectiles) {
  GunType type = Type();
  if (type == GunType::Knife) return;
  if (AmmoType == AmmunitionType::Clips) {
    // A reserve already above the maximum is left as it is; without this test, 12 magazines with a
    // maximum of 10 would be cut to 10.
    if (numberOfClips < maxNumberOfClips)
      numberOfClips = std::min(SaturatedAdd(numberOfClips, t_clips), maxNumberOfClips);
  } else if (type == GunType::Grenade) {
    numberOfClips = SaturatedAdd(numberOfClips, projectiles);
    if (kz_CombatHUD* hud = world().Instance<kz_CombatHUD>())
      hud->ShowNotice(FormatText("+{0} {1}", projectiles, Info().Name));
  } else {
    // Magazines are turned into bullets first: 2 magazines of 50 and 15 loose bullets add 115. The
    // saturated sums stop at the int32 limit instead of turning negative.
    int32_t added = SaturatedAdd(SaturatedMul(bulletsPerClip, t_clips), bullets);
    numberOfClips = SaturatedAdd(numberOfClips, added);
    if (kz_CombatHUD* hud = world().Instance<kz_CombatHUD>())
      hud->ShowNotice(FormatText("+{0} {1} Bullets", added, Info().Name));
  }
  RefreshAmmoDisplay();
}

void kz_Gun::RefreshAmmoDisplay() {
  kz_GunManager* m = manager();
  // Only the gun in hand of the player's own copy may write to the HUD, so other guns can call
  // this freely without overwriting its numbers.
  if (!m || !m->isMine() || m->CurrentGun() != this) return;
  kz_CombatHUD* hud = world().Instance<kz_CombatHUD>();
  if (!hud) return;
  if (Type() == GunType::Knife) {
    hud->SetAmmo("--", "/ --", Color::White());
    return;
  }
  // A magazine size of zero gives an empty fill instead of a division by zero.
  float fill =
      bulletsPerClip > 0 ? static_cast<float>(bulletsLeft) / static_cast<float>(bulletsPerClip) : 0.0f;
  hud->SetAmmo(std::to_string(bulletsLeft), FormatText("/ {0}", numberOfClips),
               hud->AmmoColorGradient.Evaluate(fill));
}

}  // namespace vekt
