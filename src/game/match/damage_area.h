// A damage volume: a trigger that hurts the players and bots inside it every half second.
//
// The half-second timer belongs to the volume, not to whoever is inside: every trigger notification
// that gets past the volume's rules lowers it, and only the one that finds it run out deals the hit.
// With two players inside, hits therefore come about every 0.25 s in total, each to whichever of them
// was notified when the timer ran out.
//
// A volume tagged "OutsideArea" spares whoever the zone check last found inside the zone; its bot hits
// are the master client's alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "game/match/collaborators.h"
#include "game/match/damage.h"
#include "game/match/types.h"
#include "game/match/zone_links.h"
#include "platform/engine.h"
#include "platform/physics.h"

namespace vekt {

enum class AreaType : int32_t { Repeting = 0, OneTime = 1 };
template <>
struct EnumMembers<AreaType> {
  static constexpr EnumMember<AreaType> list[] = {{"Repeting", AreaType::Repeting},
                                                  {"OneTime", AreaType::OneTime}};
};

class DamageArea : public Component {
 public:
  static constexpr float kHitInterval = 0.5f;

  // Fields, in their declared order -------------------------------------------------------------
  AreaType m_Type = AreaType::OneTime;
  int32_t Damage = 5;    // per hit
  float DamagerPer = 5;  // scene setting
  bool isPlayerCaused = false;
  std::optional<DamageData> cacheInformation;              // the record of bot hits
  std::vector<InterfaceRef<IZonePlayerHealth>> AllHitted;  // players under repeating damage
  std::vector<InterfaceRef<IZoneBotHealth>> AIHitted;      // bots this volume has hit, each once
  bool isNetwork = false;
  float CallTime = 0;  // countdown to the next hit, shared by everything inside

  // Prepares a hit: a new bot record with cause FallDamage. `from` is not used.
  void SetInfo(const std::string& from, bool isNetwork);

  void OnTriggerStay(Collider& other) override;
  void OnDisable() override;

 private:
  bool IsMaster() const;
};

}  // namespace vekt
