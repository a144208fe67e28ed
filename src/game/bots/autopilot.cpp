/*
 * Turns the state of the world into one frame of input for the local player. The constructor hooks
 * Think into the ScriptedPlayer, and each call works out the phase afresh and hands over to the
 * airplane, parachute or ground code. On the ground a visible enemy comes first, then a crate,
 * then the zone, and the first to want the frame ends it. Walking and parachuting go through
 * Steer, aiming through TurnToward. The path, the chosen crate and the jump fraction are kept in
 * members so that a plan outlasts its frame.
 */
#include "game/bots/autopilot.h"

#include <algorithm>
#include <cmath>

#include "game/bots/ai_manager.h"
#include "game/combat/bullet.h"
#include "game/combat/gun.h"
#include "game/combat/gun_manager.h"
#include "game/loot/gun_pickup.h"
#include "game/loot/inventory.h"
#include "game/match/airplane.h"
#include "game/match/game_manager.h"
#include "game/match/zone_status.h"
#include "game/player/first_person_controller.h"
#include "platform/navigation.h"
#include "platform/physics.h"
#include "platform/ui.h"

namespace vekt {
namespace {

Vector3 Flat(Vector3 v) {
  v.y = 0;
  return v;
}

// Ignores height, so a player high over a point counts as being at it: (0, 50, 0) and (3, 0, 4)
// are 5 apart.
float FlatDistance(const Vector3& a, const Vector3& b) {
  return math::Distance(Flat(a), Flat(b));
}

// Heading (degrees, clockwise from +z) and pitch (degrees up) of a direction.
float Yaw(const Vector3& d) {
  // Passing x before z is what puts zero at +z: (1, 0, 0) gives atan2(1, 0), 90 degrees.
  return std::atan2(d.x, d.z) * math::kRad2Deg;
}
float Pitch(const Vector3& d) {
  return std::atan2(d.y, std::sqrt(d.x * d.x + d.z * d.z)) * math::kRad2Deg;
}

// A line of the airplane's local points in world space.
Vector3 OnLine(const AirplaneFunction& plane, const Vector3& local) {
  const Transform* parent = plane.transform().parent();
  return parent ? parent->TransformPoint(local) : local;
}

}  // namespace

Autopilot::Autopilot(World& world, AutopilotSettings settings)
    : world_(world), settings_(settings), pilot_(world), random_(world.random().NextU64()) {
  // The script holds `this`, so the autopilot has to stay at one address while its ScriptedPlayer
  // can call it.
  pilot_.SetScript([this](ScriptedPlayer& p, const Time& t) { Think(p, t); });
}

void Autopilot::Think(ScriptedPlayer& p, const Time& t) {
  // Target and trigger are cleared first; they hold for a frame only if Fight sets them again, so
  // no early return leaves the gun firing.
  target_.reset();
  p.Fire(false);
  kz_GameManager* manager = world_.Instance<kz_GameManager>();
  if (!manager) return;
  GameObject* local = manager->LocalPlayer.get();
  if (!local) {
    p.Move(0, 0);
    // With no local player, jumps_ tells before from after: zero is still waiting or flying, more
    // reads as Dead. Dead is not final, since a player found on a later call leads on to Falling
    // or Ground.
    if (jumps_ > 0) {
      phase_ = Phase::Dead;
      return;
    }
    AirplaneFunction* plane = world_.FindObjectOfType<AirplaneFunction>();
    if (plane && plane->Iinitialized && !plane->m_PlayerSpawned) {
      InAirplane(p, *plane);
    } else {
      phase_ = Phase::Waiting;
    }
    return;
  }
  // jumps_ has to leave zero here, or the later loss of this player would read as Waiting. The
  // landing point falls right under the player, so Parachute does not steer away from it.
  if (jumps_ == 0) {
    // Out without pressing the jump: thrown at the end of the line, or a map without an airplane.
    jumps_ = 1;
    jumpPoint_ = local->transform().position();
    landingPoint_ = Flat(jumpPoint_);
  }
  kz_FirstPersonController* body = local->GetComponent<kz_FirstPersonController>();
  if (!body) return;
  // Steer and TurnToward divide by this, hence the fallback to 1; it is stored before either can
  // run.
  sensitivity_ = body->lookSensitivity > 0 ? body->lookSensitivity : 1;
  if (body->Parachuting && !body->isGrounded()) {
    phase_ = Phase::Falling;
    Parachute(p, *body);
    return;
  }
  phase_ = Phase::Ground;
  OnGround(p, *body, local->GetComponentInChildren<kz_GunManager>(true), t);
}

void Autopilot::InAirplane(ScriptedPlayer& p, AirplaneFunction& plane) {
  (void)p;
  phase_ = Phase::Airplane;
  const Vector3 from = OnLine(plane, plane.initialPoint), to = OnLine(plane, plane.FinalPoint);
  // A negative fraction means nothing is chosen yet, so the choice and its random draw happen
  // once.
  if (jumpFraction_ < 0) {
    // The point of the line nearest the zone's target (its centre before the first stage), moved by a
    // seeded amount so that autopilots of different seeds spread out.
    Vector3 goal{0, 0, 0};
    float radius = 0;
    ZoneGoal(from, goal, radius);
    Vector3 line = Flat(to - from);
    float length2 = math::SqrLength(line);
    // Projects the goal onto the line: from (0, 0, 0) to (1000, 0, 0) with the goal at (400, 0,
    // 300), 400000 / 1000000 gives 0.4. A line without length takes its middle instead of dividing
    // by zero.
    float best = length2 > 0 ? math::Dot(Flat(goal - from), line) / length2 : 0.5f;
    float spread = random_.Range(-settings_.jumpSpread, settings_.jumpSpread);
    // The clamp keeps the jump off both ends and the fraction positive. Without a zone the goal is
    // the start, so best is 0 and a spread of -0.1 still ends at 0.05.
    jumpFraction_ = math::Clamp(best + spread, 0.05f, 0.95f);
    Vector3 under = math::Lerp(Flat(from), Flat(to), jumpFraction_);
    Vector3 toward = Flat(goal) - under;
    // Carrying on the example at 0.4 with a reach of 60: the goal lies 300 to the side of (400, 0,
    // 0), so the landing point becomes (400, 0, 60).
    landingPoint_ = under + math::ClampLength(toward, settings_.steerReach);
  }
  if (plane.DistanceCovered < jumpFraction_) return;
  kz_GameManager* manager = world_.Instance<kz_GameManager>();
  Button* jump = manager ? manager->JumpButton.get() : nullptr;
  // Written again on each frame past the fraction, because a missing button or a refused click
  // leaves jumps_ alone and the press is tried again next frame.
  jumpPoint_ = plane.transform().position();
  // The spawn menu's jump, pressed as a person presses it.
  if (jump && jump->Click()) ++jumps_;
}

void Autopilot::Parachute(ScriptedPlayer& p, kz_FirstPersonController& body) {
  Transform& t = body.transform();
  // This close, a small drift would swing the heading widely, so the stick is let go.
  if (FlatDistance(t.position(), landingPoint_) < 2) {
    p.Move(0, 0);
    return;
  }
  Steer(p, t, landingPoint_, sensitivity_);
}

void Autopilot::OnGround(ScriptedPlayer& p, kz_FirstPersonController& body, kz_GunManager* guns,
                         const Time& t) {
  Transform& me = body.transform();
  if (Fight(p, me, guns)) return;
  Transform* view = guns ? guns->CameraTransform() : nullptr;
  if (Loot(p, me, view, t)) return;
  Vector3 goal;
  float radius = 0;
  // With a target radius of 100 and a margin of 0.6 it walks until it is within 60 of the centre,
  // not merely inside the edge.
  if (ZoneGoal(me.position(), goal, radius) &&
      FlatDistance(me.position(), goal) > radius * settings_.zoneMargin) {
    Walk(p, me, goal, t);
    return;
  }
  path_.clear();
  p.Move(0, 0);
  p.Run(false);
}

// When there is no zone, `goal` becomes `from` and `radius` is left untouched, so callers set it
// beforehand or test the result.
bool Autopilot::ZoneGoal(const Vector3& from, Vector3& goal, float& radius) const {
  std::optional<ZoneStatus> zone = ReadZoneStatus(world_);
  if (!zone) {
    goal = from;
    return false;
  }
  bool staged = zone->stagesReceived > 0;
  goal = staged ? zone->targetCentre : zone->centre;
  radius = (staged ? zone->targetDiameter : zone->diameter) * 0.5f;
  return true;
}

// Picks the nearest enemy in sight and answers true when it has used the frame, even if it only
// turned or reloaded.
bool Autopilot::Fight(ScriptedPlayer& p, Transform& body, kz_GunManager* guns) {
  kz_GameManager* manager = world_.Instance<kz_GameManager>();
  Transform* view = guns ? guns->CameraTransform() : nullptr;
  if (!manager || !view) return false;
  const Vector3 eye = view->position();
  const uint32_t mask = BulletMask(world_, {});
  kz_Gun* gun = guns->CurrentGun();
  const bool knife = gun && gun->Type() == GunType::Knife;
  Transform* best = nullptr;
  Vector3 bestPoint{0, 0, 0};
  // A knife reaches an arm's length; it walks on (to a crate's gun) rather than stand and stab the air.
  float bestDistance = knife ? settings_.knifeReach : settings_.fireRange;
  // Every other participant is an enemy, but for team mates in a team mode (outside one, a shared
  // team value means nothing).
  const bool teams = manager->Rules().PlaysInTeams();
  const Team mine = manager->LocalPlayerTeam;
  for (const VektPlayerPtr& other : manager->OthersActorsInScene) {
    if (!other || !other->isAlive || !other->Actor) continue;
    if (teams && other->Team == mine) continue;
    Transform* actor = other->Actor.get();
    Vector3 point =
        other->AimPosition ? other->AimPosition->position() : actor->position() + Vector3(0, 1.35f, 0);
    float distance = math::Distance(eye, point);
    // bestDistance starts as the weapon's range and shrinks with each find, so the ray below is
    // cast only for enemies that could still win.
    if (distance >= bestDistance) continue;
    // In sight: the ray from the eye meets nothing, or meets the enemy first.
    RaycastHit hit;
    if (CastSegment(world_, eye, point, mask, &body, hit) &&
        !hit.collider->transform().IsChildOf(actor->root()))
      continue;
    best = actor;
    bestPoint = point;
    bestDistance = distance;
  }
  if (!best) return false;
  target_ = best;
  p.Move(0, 0);
  p.Run(false);
  // Dropping the path makes Walk plan from the new position once the fight is over.
  path_.clear();
  // An empty magazine keeps the frame: the view follows the enemy during the reload, and the
  // button is not pressed again while one is running.
  if (gun && !knife && gun->bulletsLeft <= 0) {
    if (!gun->isReloading && gun->MayReload()) p.Reload();
    TurnToward(p, *view, bestPoint, sensitivity_);
    return true;
  }
  // The angle is measured before this frame's turn, so a view 10 degrees off turns now and fires
  // on a later frame. shotsPressed_ counts frames with the trigger pressed, not bullets.
  if (TurnToward(p, *view, bestPoint, sensitivity_) <= settings_.aimTolerance) {
    p.Fire(true);
    ++shotsPressed_;
  }
  return true;
}

bool Autopilot::Loot(ScriptedPlayer& p, Transform& body, Transform* view, const Time& t) {
  InventoryManager* inventories = world_.Instance<InventoryManager>();
  if (!inventories || !view) return false;
  // The chosen crate is kept from frame to frame, so that the pilot does not waver between two at
  // similar distances.
  if (!crate_ || looted_.count(crate_.get())) {
    crate_.reset();
    // The nearest crate inside the zone with a gun left, not looted by this pilot yet.
    Vector3 centre;
    float radius = 0;
    bool zone = ZoneGoal(body.position(), centre, radius);
    float bestDistance = 1e9f;
    for (const Ref<PlayerInventory>& crate : inventories->Crates) {
      if (!crate || looted_.count(crate.get()) || !crate->gameObject().activeInHierarchy()) continue;
      Vector3 at = crate->transform().position();
      if (zone && FlatDistance(at, centre) > radius) continue;
      bool any = false;
      for (const Ref<kz_GunPickUp>& gun : crate->InventoryWeapons)
        any = any || (gun && gun->GunID != InventoryMenu::kHiddenGunID);
      if (!any) continue;
      float distance = FlatDistance(body.position(), at);
      if (distance < bestDistance) {
        bestDistance = distance;
        crate_ = crate;
      }
    }
    crateSince_ = -1;
  }
  if (!crate_) return false;
  PlayerInventory& crate = *crate_;
  Vector3 at = crate.transform().position();
  if (FlatDistance(body.position(), at) > settings_.crateReach) {
    Walk(p, body, at, t);
    return true;
  }
  // At the crate: look at it until the look-at ray opens its menu, then take the first gun.
  p.Move(0, 0);
  p.Run(false);
  // The clock starts on arrival, so the walk does not count toward giving up; a fight that breaks
  // out afterwards does, as nothing stops the clock.
  if (crateSince_ < 0) crateSince_ = t.timeAsDouble;
  TurnToward(p, *view, at + Vector3(0, 0.3f, 0), sensitivity_);
  InventoryMenu* menu = world_.Instance<InventoryMenu>();
  if (menu && menu->isOpen() && crate.IsOpen) {
    // Button i belongs to weapon i, and the shorter list sets the bound. A refused click moves on
    // to the next gun.
    for (size_t i = 0; i < crate.InventoryWeapons.size() && i < menu->WeponButtons.size(); ++i) {
      const Ref<kz_GunPickUp>& gun = crate.InventoryWeapons[i];
      if (!gun || gun->GunID == InventoryMenu::kHiddenGunID || !menu->WeponButtons[i]) continue;
      if (menu->WeponButtons[i]->Click()) break;
    }
    ++cratesOpened_;
    // Marked as looted even if no click was accepted, so an opened crate is not chosen again.
    looted_.insert(&crate);
    crate_.reset();
    return true;
  }
  if (t.timeAsDouble - crateSince_ > settings_.crateGiveUpSeconds) {
    looted_.insert(&crate);
    crate_.reset();
  }
  return true;
}

void Autopilot::Walk(ScriptedPlayer& p, Transform& body, const Vector3& goal, const Time& t) {
  const Vector3 here = body.position();
  // The map's mesh, as the roster builds it for its bots.
  NavMesh* nav = world_.GetService<NavMesh>();
  // pathTime_ starts at -1000, so the first walk may ask for the mesh at once; later ones ask only
  // when the last plan is over five seconds old.
  if ((!nav || nav->builtForLoad() != world_.sceneLoadCount()) && pathTime_ < t.timeAsDouble - 5) {
    if (kz_AIMananger* roster = world_.FindObjectOfType<kz_AIMananger>()) roster->EnsureNavigation();
    nav = world_.GetService<NavMesh>();
  }
  bool stale = path_.empty() || FlatDistance(goal, pathGoal_) > 1 ||
               t.timeAsDouble - pathTime_ > settings_.repathSeconds;
  if (stale && nav && nav->ready()) {
    std::vector<Vector3> corners;
    if (nav->FindPath(here, goal, corners) && !corners.empty()) {
      path_ = std::move(corners);
      // Corner 0 is where the path starts, so the walk heads for corner 1 unless there is just
      // one.
      corner_ = path_.size() > 1 ? 1 : 0;
    } else {
      // Without a route it walks straight at the goal until the next plan.
      path_ = {here, goal};
      corner_ = 1;
    }
    pathGoal_ = goal;
    pathTime_ = t.timeAsDouble;
  } else if (stale) {
    path_ = {here, goal};
    corner_ = 1;
    pathGoal_ = goal;
    pathTime_ = t.timeAsDouble;
  }
  while (corner_ + 1 < path_.size() && FlatDistance(here, path_[corner_]) < settings_.cornerReach) ++corner_;
  // path_ cannot be empty here, since an empty path is stale and both branches above fill it;
  // size() - 1 therefore does not wrap.
  Steer(p, body, path_[std::min(corner_, path_.size() - 1)], sensitivity_);
  p.Run(true);
}

void Autopilot::Steer(ScriptedPlayer& p, Transform& body, const Vector3& goal, float sensitivity) {
  Vector3 to = Flat(goal - body.position());
  if (math::SqrLength(to) < 1e-4f) {
    p.Move(0, 0);
    return;
  }
  // The stick only pushes forward, so direction comes from turning the body: facing +z with the
  // goal toward +x, the turn is 90 and it stands, while at 45 it walks and turns together.
  float turn = math::DeltaAngle(Yaw(Flat(body.forward())), Yaw(to));
  p.Look(turn / sensitivity, 0);
  // Walks while roughly facing the way, and stands to turn round otherwise.
  p.Move(std::fabs(turn) < 60 ? 1.0f : 0.0f, 0);
}

float Autopilot::TurnToward(ScriptedPlayer& p, Transform& view, const Vector3& point, float sensitivity) {
  Vector3 want = point - view.position();
  Vector3 have = view.forward();
  // DeltaAngle takes the short way round, so 350 to 10 degrees is a turn of 20. Pitch stays
  // between -90 and 90 and needs no wrapping.
  float yaw = math::DeltaAngle(Yaw(have), Yaw(want));
  float pitch = Pitch(want) - Pitch(have);
  p.Look(yaw / sensitivity, pitch / sensitivity);
  return math::Angle(have, want);
}

}  // namespace vekt
