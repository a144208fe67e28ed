/*
 * Drives the view of a dead player and fills the panel that goes with it. SetTarget or SpectPlayer
 * chooses whom to follow, and Start reads the camera mode from the game data and begins the
 * pull-back if a target is already set. After that OnUpdate orbits whatever target holds, provided
 * canManipulate is set and the mode is OrbitTarget. ChangeTarget and the panel both find their
 * players through the game manager's records.
 */
#include "game/player/kill_camera.h"

#include <algorithm>
#include <cmath>

#include "game/combat/health_manager.h"
#include "game/combat/links.h"
#include "game/match/game_manager.h"
#include "game/player/player_input.h"
#include "game/ui/game_texts.h"
#include "game/ui/text_format.h"
#include "platform/input.h"
#include "platform/network.h"
#include "platform/physics.h"
#include "platform/ui.h"

namespace vekt {

namespace {
constexpr float kPullBackDistance = 3;
constexpr float kObserveBack = 2.5f;
constexpr float kObserveDown = 0.6f;
constexpr float kScrollFactor = 5;
constexpr float kAxisFactor = 0.02f;

// The name without the death mark that a dead bot's object carries (" (die)", the blank included).
std::string WithoutDie(std::string name) {
  // Repeats until no mark is left and takes the blank before it along: in "Bot 3 (die)" the mark
  // is at 6 and the blank at 5, so six characters go from 5 and "Bot 3" remains.
  for (size_t at = name.find("(die)"); at != std::string::npos; at = name.find("(die)")) {
    const bool blank = at > 0 && name[at - 1] == ' ';
    name.erase(blank ? at - 1 : at, blank ? 6 : 5);
  }
  return name;
}
}  // namespace

void kz_KillCam::Start() {
  transform().SetParent(nullptr, true);
  Manager = world().Instance<kz_GameManager>();
  cameraType = kz_GameData::Of(world()).killCameraType;
  if (Transform* t = target.get()) {
    transform().LookAt(*t);
    pullBack_ = StartCoroutine(PullBack());
  }
}

// Both ends of the move are fixed when the coroutine begins, so the camera must already face the
// target: the end lies three units back along its view. Adding the frame time to d up to 1 makes
// the move last about a second.
Task kz_KillCam::PullBack() {
  Transform* t = target.get();
  if (!t) co_return;
  Vector3 origin = t->position();
  Vector3 end = t->position() + transform().TransformDirection({0, 0, -kPullBackDistance});
  transform().setPosition(origin);
  for (float d = 0; d < 1;) {
    co_await NextFrame{};
    d = std::min(1.0f, d + world().time().deltaTime);
    transform().setPosition(math::Lerp(origin, end, d));
    // The target is resolved again after each wait because it may be gone by then; the move still
    // runs to its end.
    if (Transform* now = target.get()) transform().LookAt(*now);
  }
}

// The fallback secureTarget goes in first and is replaced only when a killer is found. For causes
// other than Bot the sender must also not be the local player, so a self-inflicted death keeps the
// fallback and leaves canManipulate as it was.
void kz_KillCam::SetTarget(const NetPlayer& sender, DamageCause cause, const std::string& killer,
                           Transform* secureTarget) {
  if (secureTarget) target = secureTarget;
  Transform* killerObject = nullptr;
  if (cause == DamageCause::Bot) {
    if (GameObject* bot = world().Find(killer)) killerObject = &bot->transform();
  } else if (kz_GameManager* m = world().Instance<kz_GameManager>()) {
    killerObject = m->FindActor(sender);
  }
  NetworkService* n = NetworkService::Of(world());
  std::string local = n ? n->NickName() : std::string();
  if (killerObject && (cause == DamageCause::Bot || sender.NickName() != local)) {
    target = killerObject;
    canManipulate = true;
  }
}

void kz_KillCam::PositionedAndLookAt(Transform* reference) {
  if (!reference) return;
  Vector3 from = reference->position();
  Vector3 p = from - Vector3{0, kObserveDown, 0};
  Vector3 back = -reference->forward();
  Vector3 at = p + back * kObserveBack;
  uint32_t mask = layers;
  // A mask of 0 means the default layers minus the players' own, so the body does not stop the
  // ray. A negative layer number means the name is unknown and must not reach the shift.
  if (mask == 0) {
    mask = kDefaultRaycastLayers;
    for (const char* own : {"Player", "Character"})
      if (int layer = world().NameToLayer(own); layer >= 0) mask &= ~(1u << layer);
  }
  RaycastHit hit;
  if (world().physics().Raycast(from, back, &hit, kObserveBack, mask, QueryTriggers::Ignore)) at = hit.point;
  transform().setPosition(at);
  transform().LookAt(p);
}

void kz_KillCam::SpectPlayer(Transform* player) {
  canManipulate = true;
  target = player;
}

// Wraps at both ends: with three participants, next from 2 gives 0 and previous from 0 gives 2.
void kz_KillCam::ChangeTarget(bool next) {
  kz_GameManager* m = Manager ? Manager.get() : world().Instance<kz_GameManager>();
  if (!m || m->OthersActorsInScene.empty()) return;
  int32_t count = static_cast<int32_t>(m->OthersActorsInScene.size());
  if (next)
    CurrentTarget = (CurrentTarget + 1) % count;
  else
    CurrentTarget = CurrentTarget <= 0 ? count - 1 : CurrentTarget - 1;
  // The list may have shrunk since the last step: going back from 5 with three left gives 4, which
  // is cut to 2.
  CurrentTarget = std::clamp(CurrentTarget, 0, count - 1);
  const VektPlayerPtr& p = m->OthersActorsInScene[static_cast<size_t>(CurrentTarget)];
  target = p ? p->Actor.get() : nullptr;
}

void kz_KillCam::OnUpdate() {
  Transform* t = target.get();
  if (!t || !canManipulate || cameraType != KillCameraType::OrbitTarget) return;
  const Input& in = world().input();
  // Yaw scales with distance and pitch does not: at distance 10 and speed 120, an axis value of 1
  // turns 120 * 10 * 0.02 = 24 degrees sideways but 2.4 vertically.
  x += in.GetAxis(PlayerInputNames::LookX) * xSpeed * distance * kAxisFactor;
  y -= in.GetAxis(PlayerInputNames::LookY) * ySpeed * kAxisFactor;
  y = math::ClampAngle(y, yMinLimit, yMaxLimit);
  Quaternion rotation = math::Euler(y, x, 0);
  distance =
      math::Clamp(distance - in.GetAxis(PlayerInputNames::Scroll) * kScrollFactor, distanceMin, distanceMax);
  Vector3 position = math::Rotate(rotation, {0, 0, -distance}) + t->position() + Vector3{0, 1, 0};
  transform().SetPositionAndRotation(position, rotation);
}

// ---------------------------------------------------------------------------------------------
// The panel

void kz_KillCamUI::Show(const std::string& killerName, int32_t gunID) {
  const kz_GunInfo& weapon = kz_GameData::Of(world()).GetWeapon(gunID);
  if (Image* icon = GunImage.get()) icon->sprite = weapon.GunIcon;
  if (Text* gun = GunNameText.get()) gun->setText(ToUpper(weapon.Name));
  std::string killer = WithoutDie(killerName);
  if (Text* name = KillerNameText.get()) name->setText(killer);
  if (Text* spect = KillCamSpectatingText.get())
    spect->setText(FormatText("<size=8>{0}:</size>\n{1}", ToUpper(kz_GameTexts::Spectating), killer));
  Text* healthText = KillerHealthText.get();
  if (!healthText) return;
  kz_GameManager* m = world().Instance<kz_GameManager>();
  // The record is searched by the cleaned name. Without one the text is emptied, so an earlier
  // killer's health does not stay on the panel.
  VektPlayerPtr record = m ? m->FindActor(killer) : nullptr;
  if (!record) {
    healthText->setText("");
    return;
  }
  Transform* actor = record->Actor.get();
  if (!actor) return;
  if (record->isRealPlayer) {
    if (auto* health = actor->gameObject().GetComponent<kz_PlayerHealthManager>())
      healthText->setText(FormatText("HEALTH: {0}", static_cast<int>(std::floor(health->health))));
  } else if (auto* bot = actor->gameObject().GetComponentInParent<IBotDamageTarget>()) {
    healthText->setText(FormatText("HEALTH: {0}", bot->BotHealth()));
  }
}

}  // namespace vekt
