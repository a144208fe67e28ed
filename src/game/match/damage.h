// The damage record that every damage source builds, its causes, and what receives it.
//
// All damage to players enters through kz_PlayerHealthManager::GetDamage (game/combat/health_manager.h);
// hit boxes and bot bodies receive records through IVektDamageable first and pass them on. The record
// lives here, below combat, because the zone and the damage volumes of this folder build it too.
#pragma once

#include <cstdint>
#include <string>

#include "game/match/types.h"
#include "platform/math.h"
#include "platform/network.h"

namespace vekt {

// What dealt the damage. The value 2 is not assigned; the numbers travel in "SyncDamage".
enum class DamageCause : int32_t {
  Player = 0,
  Bot = 1,
  Explosion = 3,
  FallDamage = 4,
  Self = 5,
  Map = 6,
  Fire = 7
};
template <>
struct EnumMembers<DamageCause> {
  static constexpr EnumMember<DamageCause> list[] = {{"Player", DamageCause::Player},
                                                     {"Bot", DamageCause::Bot},
                                                     {"Explosion", DamageCause::Explosion},
                                                     {"FallDamage", DamageCause::FallDamage},
                                                     {"Self", DamageCause::Self},
                                                     {"Map", DamageCause::Map},
                                                     {"Fire", DamageCause::Fire}};
};

// One hit, built by the damage source and handed on by reference.
struct DamageData {
  int32_t Damage = 10;  // hit points to remove
  std::string From;     // the dealer's name (a player's nick name or a bot's name)
  DamageCause Cause = DamageCause::Player;
  Vector3 Direction{0, 0, 0};  // where the damage came from (shot origin, explosion centre, zone centre)
  bool isHeadShot = false;
  int32_t GunID = 0;        // weapon catalogue identifier
  NetPlayer Actor;          // the dealer's network player; may be empty
  VektPlayerPtr VektActor;  // the dealer's participant record; may be empty
  int32_t ActorViewID = 0;  // network view of the dealer's object
};

// A hit as one client applied it to a participant's health, told to observers through the event hub
// (kz_EventHandler::onHitApplied). Every client applies every hit to its copy.
struct AppliedHit {
  std::string Victim;  // the participant's name
  std::string From;    // the dealer's name; empty when unknown (the zone)
  int32_t Damage = 0;
  DamageCause Cause = DamageCause::Player;
  int32_t GunID = 0;
  std::string Weapon;  // the weapon's or the cause's name
  bool isHeadShot = false;
  float HealthAfter = 0;  // 0 or less: the hit killed
};

// Whatever a damage record can be handed to (hit boxes, bot bodies).
class IVektDamageable {
 public:
  virtual ~IVektDamageable() = default;
  virtual void ReceiveDamage(DamageData damageData) = 0;
};

}  // namespace vekt
