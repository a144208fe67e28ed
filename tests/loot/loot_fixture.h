// Loot tests: clients of one in-process relay in a battle-royale room, each with a small flat map
// that holds the real loot objects (inventory manager and menu, pick-up manager, drop dispatcher, two
// placed crates) and the real character templates, spawned where a test puts them.
#pragma once

#include <string>
#include <vector>

#include "game/combat/gun_manager.h"
#include "game/loot/drops.h"
#include "game/loot/gun_pickup.h"
#include "game/loot/inventory.h"
#include "game/match/game_manager.h"
#include "support/harness.h"
#include "support/net/harness.h"

namespace vekt::test {

class LootRoom {
 public:
  explicit LootRoom(int clients);

  NetHarness net;
  World& world(int i) { return net.world(i); }
  NetworkService& client(int i) { return net.client(i); }
  int size() const { return static_cast<int>(net.size()); }

  // Everyone in the room with the map loaded; `creator` makes the room (and is the master).
  bool Meet(int creator = 0);
  // Client i joins the room now and loads the map (a late joiner).
  bool JoinLate(int i);
  // Client `gone` goes away and a new game client takes its place, connected but not in the room yet;
  // answers its index, -1 when it did not connect.
  int NewClientFor(int gone);
  // Client i's character at `position` facing `yaw`; waits until every client in the room has a copy.
  GameObject* Spawn(int i, Vector3 position, float yaw = 0);
  GameObject* CopyOf(int viewer, int owner);
  kz_GunManager& Guns(int i);
  // Client i's player holds exactly `guns`, slot by slot.
  void Arm(int i, const std::vector<int32_t>& guns);

  InventoryManager& Inventories(int i);
  kz_GunPickUpManager& PickUps(int i);
  InventoryMenu& Menu(int i);
  kz_DropDispacher& Dispatcher(int i);
  PlayerInventory& Crate(int i, int index) { return *Inventories(i).Crates.at(static_cast<size_t>(index)); }

  // Gun ids of a crate's slots on client i, -1 for a free slot.
  std::vector<int32_t> Slots(int i, const PlayerInventory& crate);
  std::vector<int32_t> Slots(int i, InventoryType kind, int index);

  void Step(int frames = 1) { net.Step(frames); }
  void StepSeconds(float seconds) { net.Step(static_cast<int>(seconds / net.dt() + 0.5f)); }
  bool StepUntil(const std::function<bool()>& done, int maxFrames = 600) {
    return net.StepUntil(done, maxFrames);
  }
};

}  // namespace vekt::test
