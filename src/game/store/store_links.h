// What the stores and the customization ask of the layers above them: the gun an attachment is
// fitted to (combat's kz_Gun), the player's network object that sends a selection to the other
// players (player's kz_PlayerNetwork), and the weapon catalogue of the game settings (the match side
// fills it when it sets a client up). Each is implemented up there and found on the scene objects.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/engine.h"

namespace vekt {

// The handling values an attachment may change, as pointers into the gun. `sniperScope` is null on a
// gun without a scope.
struct GunHandling {
  Vector3* aimPosition = nullptr;
  std::string* fireSound = nullptr;
  int32_t* bulletsPerClip = nullptr;
  int32_t* aimZoom = nullptr;
  int32_t* extraDamage = nullptr;
  Vector2* spreadMinMax = nullptr;
  GameObject* sniperScope = nullptr;
};

class CustomizableGun {
 public:
  virtual ~CustomizableGun() = default;
  virtual int32_t CustomizerGunID() const = 0;
  virtual GunHandling Handling() = 0;
};

// The owner's network object of a player: sends a weapon's selection (its text form) to the other
// players, and says whether this copy is the local player's.
class CustomizerSync {
 public:
  virtual ~CustomizerSync() = default;
  virtual bool IsLocalOwner() const = 0;
  virtual void SyncCustomizer(int32_t gunID, const std::string& selection) = 0;
};

// One gun of the weapon catalogue, as the gun cards show it.
struct StoreGunInfo {
  std::string Name;
  std::string GunIcon;
  int32_t Price = 0;
};

// The weapon catalogue, indexed by gun id; one per World (World::Statics). Empty until the client's
// set-up (or a test) gives it a reader.
struct StoreWeaponCatalogue {
  std::function<std::vector<StoreGunInfo>()> read;

  static std::vector<StoreGunInfo> Guns(World& world) {
    const StoreWeaponCatalogue& c = world.Statics<StoreWeaponCatalogue>();
    return c.read ? c.read() : std::vector<StoreGunInfo>{};
  }
};

}  // namespace vekt
