/*
 * Builds a room of game clients that share one in-process network and gives tests short ways to
 * act in it. Each client has its own world, so a room is made in order: the constructor sets the
 * clients up, Meet connects them, puts them in one room and loads the same map into every world,
 * and Spawn then adds characters. The accessors look objects up in one client's world and
 * dereference what they find, so they need the map, and for guns a spawned character, to be there
 * first. Code that acts inside a world opens a World::Scope on it, since several worlds live side
 * by side in the process.
 */
#include "loot/loot_fixture.h"

#include "game/combat/gun.h"
#include "game/match/game_data.h"
#include "game/match/match_setup.h"
#include "game/match/properties_keys.h"

namespace vekt::test {

namespace {
// Every world loads this same text, so the fixed view ids 1, 3, 4 and 5 name the same manager on
// each client and calls between them find their target. The order of AvailableDrops sets the kit
// ids that tests use: 0 is AmmoKit, 1 MedicalKit, 2 SupplyCrateA and 3 SupplyCrateB. The ground
// box is 1 high and centred at -0.5, which puts its surface at height 0.
constexpr const char* kMap = R"({"objects": [
  {"name": "GameManager", "components": [{"type": "NetworkView", "viewId": 1}, {"type": "kz_GameManager"}]},
  {"name": "Ground", "tag": "Dirt", "layer": "Ground", "position": [0, -0.5, 0],
   "components": [{"type": "BoxCollider", "size": [400, 1, 400]}]},
  {"template": "CombatHUD"},
  {"name": "DropDispacher", "position": [0, 600, 0], "components": [
    {"type": "NetworkView", "viewId": 5, "sync": "Off"},
    {"type": "kz_DropDispacher", "DropDeliveryPrefab": "KitDelivery", "CrateDeliveryPrefab": "CrateDelivery",
     "DeliveryTime": 10, "AvailableDrops": [{"Name": "Ammunition", "Prefab": "AmmoKit"},
       {"Name": "Medical", "Prefab": "MedicalKit"}, {"Name": "Supply crate", "Prefab": "SupplyCrateA"},
       {"Name": "Heavy supply crate", "Prefab": "SupplyCrateB"}]}]},
  {"name": "InventoryManager", "components": [{"type": "NetworkView", "viewId": 3, "sync": "Off"},
    {"type": "InventoryManager", "DeadPlayerCratePrefab": "DeathCrate", "inventoryMenu": "InventoryMenu"}]},
  {"name": "PickUpManager", "components": [{"type": "NetworkView", "viewId": 4, "sync": "Off"},
    {"type": "kz_GunPickUpManager", "ForceImpulse": 3, "Prompt": "PickUpManager/Prompt"}],
   "children": [{"name": "Prompt", "components": [{"type": "Text"}]}]},
  {"name": "InventoryMenu", "components": [{"type": "Canvas"}, {"type": "InventoryMenu",
    "InventoryRoot": "InventoryMenu/Root", "InventoryButtonsRoot": "InventoryMenu/Root/Buttons",
    "WeponButtons": ["InventoryMenu/Root/Buttons/Slot0", "InventoryMenu/Root/Buttons/Slot1",
      "InventoryMenu/Root/Buttons/Slot2", "InventoryMenu/Root/Buttons/Slot3",
      "InventoryMenu/Root/Buttons/Slot4", "InventoryMenu/Root/Buttons/Slot5"],
    "WeaponImage": ["InventoryMenu/Root/Buttons/Slot0", "InventoryMenu/Root/Buttons/Slot1",
      "InventoryMenu/Root/Buttons/Slot2", "InventoryMenu/Root/Buttons/Slot3",
      "InventoryMenu/Root/Buttons/Slot4", "InventoryMenu/Root/Buttons/Slot5"]}],
   "children": [{"name": "Root", "children": [{"name": "Buttons", "children": [
     {"name": "Slot0", "components": [{"type": "Button"}, {"type": "Image"}], "children": [{"name": "Name", "components": [{"type": "Text"}]}]},
     {"name": "Slot1", "components": [{"type": "Button"}, {"type": "Image"}], "children": [{"name": "Name", "components": [{"type": "Text"}]}]},
     {"name": "Slot2", "components": [{"type": "Button"}, {"type": "Image"}], "children": [{"name": "Name", "components": [{"type": "Text"}]}]},
     {"name": "Slot3", "components": [{"type": "Button"}, {"type": "Image"}], "children": [{"name": "Name", "components": [{"type": "Text"}]}]},
     {"name": "Slot4", "components": [{"type": "Button"}, {"type": "Image"}], "children": [{"name": "Name", "components": [{"type": "Text"}]}]},
     {"name": "Slot5", "components": [{"type": "Button"}, {"type": "Image"}], "children": [{"name": "Name", "components": [{"type": "Text"}]}]}
   ]}]}]},
  {"name": "Crates", "children": [
    {"template": "LootCrateA", "name": "Crate01", "position": [10, 0, 0]},
    {"template": "LootCrateB", "name": "Crate02", "position": [-10, 0, 0]}]}
]})";
}  // namespace

LootRoom::LootRoom(int clients) {
  for (int i = 0; i < clients; ++i) {
    int index = net.AddClient();
    // A failed setup is recorded together with that world's log, but the loop goes on, so the
    // client indices still match the count asked for.
    EXPECT_TRUE(SetUpGameClient(net.world(index))) << Dump(net.world(index).log());
  }
}

// Stops with false at the first network stage that fails, before any map is loaded, so callers
// assert on the result before they touch a manager.
bool LootRoom::Meet(int creator) {
  if (!net.ConnectAll()) return false;
  RoomOptions options;
  options.customRoomProperties = {{PropertiesKeys::GameModeKey, EnumName(GameMode::FFA)}};
  if (!net.MeetInRoom("loot", options, creator)) return false;
  for (int i = 0; i < size(); ++i) {
    World::Scope scope(world(i));
    LoadScene(world(i), kMap);
  }
  // Two frames let the freshly loaded objects start before a test uses them.
  Step(2);
  return true;
}

// The new client's index is the one AddClient answers, so callers must use the result and not
// assume it equals the old index. A failed setup, a refused connection and a wait that runs out
// all give -1.
int LootRoom::NewClientFor(int gone) {
  net.RemoveClient(gone);
  int i = net.AddClient();
  if (!SetUpGameClient(world(i)) || !client(i).Connect()) return -1;
  return StepUntil([&] { return client(i).IsConnected(); }) ? i : -1;
}

bool LootRoom::JoinLate(int i) {
  if (!net.Join(i, "loot")) return false;
  // With the queue stopped, calls that reach the newcomer wait until the map's managers exist to
  // receive them. Were it running, they could arrive before their network views are loaded.
  client(i).SetMessageQueueRunning(false);  // as the lobby does while the map loads
  {
    World::Scope scope(world(i));
    LoadScene(world(i), kMap);
  }
  client(i).SetMessageQueueRunning(true);
  return true;
}

GameObject* LootRoom::Spawn(int i, Vector3 position, float yaw) {
  World::Scope scope(world(i));
  kz_GameManager* m = world(i).Instance<kz_GameManager>();
  m->LocalPlayerTeam = m->playerTeam = Team::All;
  // The team goes into the player's network properties as well as the local manager, because the
  // other clients cannot read this world's fields.
  client(i).LocalPlayer().SetCustomProperties({{PropertiesKeys::TeamKey, EnumName(Team::All)}});
  GameObject* player = client(i).Instantiate("Player1", position, math::Euler(0, yaw, 0), NetArgs(Team::All));
  EXPECT_NE(player, nullptr) << Dump(world(i).log());
  // EXPECT_NE records a failure without ending the test, so this return keeps the lines below from
  // dereferencing null.
  if (!player) return nullptr;
  // The character is entered in the manager by hand, as both the local player and the local actor,
  // so that game code asking the manager for either finds it.
  m->LocalPlayer = player;
  m->LocalActor->Actor = &player->transform();
  m->LocalActor->ActorView = player->GetComponent<NetworkView>();
  m->LocalActor->Team = Team::All;
  GunPickUpData startingGun;
  startingGun.ID = kz_GameData::kStartingGunID;
  player->GetComponent<kz_GunManager>()->PickUpGun(startingGun);
  // Clients outside the room are skipped, so one that is connected but has not joined yet does not
  // hold up the wait. If the wait runs out, the failure is recorded and the player is still
  // returned.
  EXPECT_TRUE(StepUntil([&] {
    for (int v = 0; v < size(); ++v)
      if (client(v).InRoom() && !CopyOf(v, i)) return false;
    return true;
  }));
  return player;
}

GameObject* LootRoom::CopyOf(int viewer, int owner) {
  // The actor number is the network identity of the owner and is the same in every world, so it
  // finds the viewer's copy of that character. Null means the viewer has none yet, which Spawn
  // relies on while waiting. With viewer equal to owner it gives the client's own character.
  return FindCopyOwnedBy<kz_GunManager>(world(viewer), client(owner).LocalPlayer().ActorNumber());
}

kz_GunManager& LootRoom::Guns(int i) {
  return *CopyOf(i, i)->GetComponent<kz_GunManager>();
}

void LootRoom::Arm(int i, const std::vector<int32_t>& guns) {
  World::Scope scope(world(i));
  kz_GunManager& g = Guns(i);
  for (size_t s = 0; s < g.PlayerEquip.size(); ++s) {
    // Slots past the end of the list are emptied and guns past the last slot are ignored. For {0,
    // 22}, slot 0 gets gun 0, slot 1 gets gun 22 and the remaining slots get null.
    kz_Gun* gun = s < guns.size() ? g.FindGun(guns[s]) : nullptr;
    g.PlayerEquip[s] = gun;
    if (gun) gun->SetUp();
  }
  // The weapon is selected last, when every slot already holds its new gun, so the choice cannot
  // fall on one that was just replaced.
  g.ChangeCurrentWeapon(0);
}

InventoryManager& LootRoom::Inventories(int i) {
  return *world(i).Instance<InventoryManager>();
}
kz_GunPickUpManager& LootRoom::PickUps(int i) {
  return *world(i).Instance<kz_GunPickUpManager>();
}
InventoryMenu& LootRoom::Menu(int i) {
  return *world(i).Instance<InventoryMenu>();
}
kz_DropDispacher& LootRoom::Dispatcher(int i) {
  return *world(i).FindObjectOfType<kz_DropDispacher>();
}

// The client index is not needed here, since the crate already belongs to one world. Free slots
// become -1 because 0 is a real gun id: gun 0, a taken slot and gun 3 give {0, -1, 3}.
std::vector<int32_t> LootRoom::Slots(int, const PlayerInventory& crate) {
  std::vector<int32_t> out;
  for (const Ref<kz_GunPickUp>& p : crate.InventoryWeapons) out.push_back(IsGone(p) ? -1 : p->GunID);
  return out;
}

std::vector<int32_t> LootRoom::Slots(int i, InventoryType kind, int index) {
  PlayerInventory* crate = Inventories(i).At(kind, index);
  // A missing crate fails the test but yields an empty list, so the caller's comparison reports a
  // mismatch and does not crash.
  EXPECT_NE(crate, nullptr) << "client " << i << " has no crate " << index;
  return crate ? Slots(i, *crate) : std::vector<int32_t>{};
}

}  // namespace vekt::test
