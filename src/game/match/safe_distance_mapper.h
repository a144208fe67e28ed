// The zone check of a battle-royale map. It sits on the zone object itself and keeps the match's
// participant registry: every player and bot seen in the scene, the local player once it has an object.
//
// Once a second (every 1 s plus one frame) it measures, on every client, each registered participant's
// horizontal distance from the zone's centre, marks it inside or outside (`InSafeArea`), and damages
// everyone outside by the current stage's damage. There is no coordination between clients: each one
// checks against its own copy of the zone and each one's hits are broadcast on their own, so in a room
// of n clients a player outside loses n × the stage damage per second.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

#include "game/match/collaborators.h"
#include "game/match/damage.h"
#include "game/match/types.h"
#include "game/match/zone_links.h"
#include "platform/engine.h"
#include "platform/presentation.h"

namespace vekt {

class SafeDistanceMapper : public Component {
 public:
  // The scene's zone check (set when the object wakes); null when the scene has none.
  static SafeDistanceMapper* nstance();

  // Fields, in their declared order -------------------------------------------------------------
  Ref<Renderer> m_meshRenderer;  // the zone mesh (scene reference)
  bool SetAllActors = false;     // scene flag
  float Second = 1;              // countdown to the next check
  float PlayerDistance = 1;      // horizontal distance measured last
  int32_t Damage = 1;            // per check outside the zone; set by each zone stage
  Vector3 ImportantVector{1, 0, 1};
  // One record reused for every zone hit: cause FallDamage, no dealer.
  DamageData info = [] {
    DamageData d;
    d.Direction = Vector3(0, 0, 1);
    return d;
  }();
  // The lists only grow; entries whose component is gone are skipped by the check.
  std::vector<InterfaceRef<IZonePlayerHealth>> AllPlayersInGame;
  std::vector<InterfaceRef<IZoneBotHealth>> AllBotsInGame;
  // Every participant seen, the local player included (its record is the match manager's own).
  std::vector<VektPlayerPtr> OthersActorsInScene;

  // Participants the last check found outside the zone (those still present).
  int outsideAtLastCheck() const { return outsideAtLastCheck_; }
  int checksDone() const { return checks_; }

  // One registry pass and one check now, whatever the countdown says (tools and benchmarks).
  void RegisterParticipants();
  void CheckNow();

  void Awake() override;
  void Update() override;

 private:
  bool Known(const VektPlayer* record) const { return seen_.count(record) > 0; }
  void Register(const VektPlayerPtr& record);
  void FillHit();

  std::unordered_set<const VektPlayer*> seen_;
  // The object of each entry of AllPlayersInGame, in the same order (kept up as the list grows).
  std::vector<const Transform*> playerBodies_;
  int outsideAtLastCheck_ = 0;
  int checks_ = 0;
};

}  // namespace vekt
