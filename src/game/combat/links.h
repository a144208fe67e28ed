// What combat needs of the subsystems around it that are built elsewhere: the placement list, the kill
// camera and its panel, the elimination rounds, the bots, the crate system and pick-up manager, the
// first-person controller and the player's network component. Each is an interface that the other
// subsystem's component implements; combat finds the component in the scene (or on the player object)
// and skips the step when there is none, as the match spine does with its collaborators.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "game/match/collaborators.h"
#include "game/match/damage.h"
#include "game/match/game_data.h"
#include "game/match/types.h"
#include "platform/engine.h"
#include "platform/network.h"

namespace vekt {

// Whether `component`'s object is the local player's own copy (an object without a network view is).
inline bool IsOwnersCopy(const Component& component) {
  NetworkView* v = component.GetComponent<NetworkView>();
  return !v || v->IsMine();
}

// The on-screen controls of a touch device, one set per World: the touch controls (or a scripted
// player) write them, the first-person controller and the guns read them.
struct TouchControls {
  bool mobile = false;     // the device plays by touch: joystick and buttons instead of keys
  Vector2 joystick{0, 0};  // the movement joystick, each axis in [-1, 1]
  bool fire = false;       // the fire button is held
  bool aim = false;        // the aim button is held
  static TouchControls& Of(World& world) { return world.Statics<TouchControls>(); }
};

// The camera a dead local player watches through. Created from a template at the death.
class IKillCamera {
 public:
  virtual ~IKillCamera() = default;
  // Orbit mode: look at the killer (a bot by object name, a player by its network player).
  virtual void SetTarget(const NetPlayer& sender, DamageCause cause, const std::string& killer,
                         Transform* secureTarget) = 0;
  // Observe mode: stand behind and above the body, looking at it.
  virtual void PositionedAndLookAt(Transform* reference) = 0;
};

// The kill-camera panel: who killed the local player, with what.
class IKillCameraPanel {
 public:
  virtual ~IKillCameraPanel() = default;
  virtual void Show(const std::string& killer, int32_t gunID) = 0;
};

// The elimination mode's round logic, told about the local player's death.
class IEliminationRound {
 public:
  virtual ~IEliminationRound() = default;
  virtual void OnLocalDeath(GameObject* killCamera) = 0;
};

// The bots' roster: a bot scored a kill.
class IBotRoster {
 public:
  virtual ~IBotRoster() = default;
  virtual void SetBotKill(const std::string& killer) = 0;
};

// A bot's health, reached from a collider tagged "AI" (on the collider's object or above it).
class IBotDamageTarget {
 public:
  virtual ~IBotDamageTarget() = default;
  virtual void DoDamage(int32_t damage, const std::string& weaponName, const Vector3& direction,
                        int32_t attackerViewID, bool fromBot, Team team, bool isHead, int32_t hitBoxID) = 0;
  virtual Team BotTeam() const = 0;
  // Hit points left (the kill camera's panel shows a bot killer's).
  virtual int32_t BotHealth() const = 0;
};

// The crate system of a map (its presence decides how a dead player's guns drop).
class ICrateSystem {
 public:
  virtual ~ICrateSystem() = default;
  // A bot at `at` takes a gun from a crate within `reach` metres, as a player's take would: answers the
  // gun's weapon catalogue id, or -1 when there is nothing to take there (the default).
  virtual int32_t TakeGunForBot(const Vector3& /*at*/, float /*reach*/) { return -1; }
};

// The gun pick-up manager of a map: drops guns over the network. Ammunition is (clips, bullets); the
// manager appends the dropping player's view.
class IGunDropper {
 public:
  virtual ~IGunDropper() = default;
  // A loose pick-up in the world.
  virtual void TrownGun(int32_t gunID, const Vector3& point, std::array<int32_t, 2> ammo,
                        bool autoDestroy) = 0;
  // One gun of a death drop: slot 0 (keepCrate false) creates the crate, the others join it.
  virtual void TrownAllGunsInInventory(int32_t gunID, const Vector3& point, std::array<int32_t, 2> ammo,
                                       bool keepCrate, int32_t slot) = 0;
};

// The first-person controller of the local player.
class IPlayerMotion {
 public:
  virtual ~IPlayerMotion() = default;
  virtual bool IsRunning() const = 0;
  virtual Vector3 Velocity() const = 0;
};

// The player's network component: replays the owner's shots on the other clients.
class IPlayerShotSync {
 public:
  virtual ~IPlayerShotSync() = default;
  virtual void IsFire(GunType type, const Vector3& hitPosition) = 0;
  virtual void IsFireGrenade(float spread, const Vector3& position, const Quaternion& rotation,
                             const Vector3& angular) = 0;
  virtual void SyncCustomProjectile(const NetTable& data) = 0;
  virtual void SetWeaponBlocked(bool blocked) = 0;
  // The transform that holds the third-person guns; null when there is none.
  virtual Transform* NetGunsRoot() = 0;
};

}  // namespace vekt
