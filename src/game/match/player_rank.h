// The battle royale's placement list. Every death of a player or bot is entered on every client
// (the death sequences call AddToList). The dying local player is shown its placement, and the death
// that leaves one participant standing finishes the round.
//
// The rank of an entry is N + i − the number of entries, where N is the number of participants: those
// in the zone's registry (the local player included) and, while the local player is still aboard the
// airplane, the room's players not in it yet, and i the entry's index (the latest death first).
// The panel shows "rank/(N + 1)": with 10 registered the first death reads 9/11 and the ninth 1/11.
// A player who leaves the room stands no more either: it is entered as a death would be.
//
// The master keeps its list in the room ("rPl", the names, latest first). A client that joins the
// match under way never sees the deaths before its own coming (a dead player's object is gone from the
// room), so it takes the master's list when its map starts and whenever the list changes: the dead it
// has no record of are registered as dead participants, and its list follows the master's order
// (the deaths it has seen that the list does not hold yet stay in front).
#pragma once

#include <cstdint>
#include <vector>

#include "game/match/collaborators.h"
#include "game/match/types.h"
#include "platform/engine.h"
#include "platform/network.h"
#include "platform/ui.h"

namespace vekt {

class SafeDistanceMapper;

class PlayerRank : public Component, public IPlacementList, public NetCallbacks {
 public:
  Ref<Text> PlayersName;
  Ref<Text> PlayersRank;
  Ref<GameObject> Ranking;                       // hidden until the local player dies
  Ref<SafeDistanceMapper> m_SafeDistanceMapper;  // the scene's registry when empty
  std::vector<VektPlayerPtr> Rank;               // the dead, latest first

  static PlayerRank* instance(World& world) { return world.Instance<PlayerRank>(); }

  void AddToList(const VektPlayerPtr& Player) override;
  // Entered behind the deaths seen here; it shows no placement and finishes nothing: the participant
  // registry may still be filling while the map's copies start, and the rank of the deaths seen
  // afterwards counts it.
  void AddEarlierDeath(const VektPlayerPtr& Player) override;
  // The rank computed for the last entry added (0 before any).
  int32_t lastRank() const { return lastRank_; }

  void Awake() override;
  void OnEnable() override;
  void Start() override;
  void OnDisable() override;
  void OnPlayerLeftRoom(const NetPlayer& player) override;
  void OnRoomPropertiesUpdate(const NetTable& changed) override;

 private:
  int32_t PlayersNotRegistered() const;
  SafeDistanceMapper* Registry();
  // The master writes its list into the room.
  void Publish();
  void Adopt(const std::vector<std::string>& names);

  int32_t lastRank_ = 0;
  bool listening_ = false;
};

}  // namespace vekt
