// What the safe zone asks of the objects around it that other subsystems build: the transport
// airplane's crate flights, the players' health (combat) and the bots' health. Their components implement
// these interfaces; the zone finds them in the scene and skips the step when there are none, so a map runs
// without either.
#pragma once

#include <cstdint>

#include "platform/engine.h"

namespace vekt {

struct DamageData;

// The transport airplane: a crate flight for the zone stage that has just been received.
class IZoneAirplane {
 public:
  virtual ~IZoneAirplane() = default;
  // `ZoneToSet` is the zone's count of received stages (1 for the first). Acts on the master only,
  // and only for the first stages; the zone calls it on every client for every stage.
  virtual void DropCrateInitialized(int32_t ZoneToSet) = 0;
};

// A player's health (kz_PlayerHealthManager) as the zone and the damage volumes see it.
class IZonePlayerHealth {
 public:
  virtual ~IZonePlayerHealth() = default;
  // The one door for damage to a player (gates, then "SyncDamage").
  virtual void GetDamage(const DamageData& e) = 0;
  virtual void CancelRepetingDamage() = 0;

  // The zone check's last verdict for this player; written only by the zone check.
  bool InSafeArea = false;
};

// A bot's health as the zone and the damage volumes see it.
class IZoneBotHealth {
 public:
  virtual ~IZoneBotHealth() = default;
  // One networked hit of `damage` (the zone names its weapon "[Zone]").
  virtual void DoRepetingDamage(int32_t damage, DamageData& info) = 0;
  virtual void CancelRepetingDamage() = 0;

  // The zone check's last verdict for this bot; written only by the zone check.
  bool InSafeArea = false;
};

}  // namespace vekt
