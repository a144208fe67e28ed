// Crates and the inventory menu.
//
// An inventory is a crate object (PlayerInventory) holding a fixed number of slots, each a gun pick-up
// or nothing. Crates of kind Crate are placed in the map or delivered from the air; DeathDrop crates
// appear where a player died. Every client holds its own copy of every crate; crates are addressed
// across clients by their position in InventoryManager's two lists (PlayerInventories for death
// drops, Crates for the others), which every client grows in the same order and never shrinks.
//
// The local player opens a crate by standing in its trigger and looking at it (kz_CameraRay); the
// others learn it from "OpenPlayerInventory" / "OpenCrateInventory" and keep the crate marked open
// until "ClosePlayerInventory" / "CloseCrateInventory". The crate opened last (OpenedInventory) is
// where a swapped-out gun lands on every client.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "game/combat/links.h"
#include "game/loot/gun_pickup.h"
#include "platform/engine.h"
#include "platform/network.h"
#include "platform/ui.h"

namespace vekt {

enum class InventoryType : int32_t { Crate = 0, DeathDrop = 1 };
template <>
struct EnumMembers<InventoryType> {
  static constexpr EnumMember<InventoryType> list[] = {{"Crate", InventoryType::Crate},
                                                       {"DeathDrop", InventoryType::DeathDrop}};
};

class PlayerInventory : public Component {
 public:
  bool IsOpen = false;
  InventoryType m_InventoryType = InventoryType::Crate;
  // The slots; their number is the template's.
  std::vector<Ref<kz_GunPickUp>> InventoryWeapons;
  Vector3 DropPosition{0, 0, 0};
  uint8_t uniqueLocal = 0;
  // The template a crate made at run time came from (delivered crates); empty for placed ones.
  std::string SourceTemplate;

  // The first slot whose pick-up is gone; -1 when every slot holds one.
  int FirstFreeSlot() const;
  // Puts `pickUp` into slot `slot` as a crate item; false (logged) outside the template's slots.
  bool Store(kz_GunPickUp& pickUp, int slot);

  void Awake() override;
  void Start() override;
  void OnTriggerEnter(Collider& other) override;
  void OnTriggerExit(Collider& other) override;

 private:
  bool registered_ = false;
};

// The menu: one button, one name and one image per slot.
class InventoryMenu : public Component {
 public:
  static constexpr const char* kEmpty = "Empty";
  static constexpr int32_t kHiddenGunID = 22;

  Ref<GameObject> InventoryRoot;
  Ref<GameObject> InventoryButtonsRoot;
  std::vector<Ref<Button>> WeponButtons;
  std::vector<Ref<Text>> WeponName;  // each button's first child's text, found when the menu wakes
  std::vector<Ref<Image>> WeaponImage;

  static InventoryMenu* Instance();  // the current World's

  void OpenMenu(PlayerInventory& CrateInfo);
  void CloseMenu();
  void SetButtonEmpty(int index);
  bool isOpen() const;

  void Awake() override;
};

class InventoryManager : public Component, public ICrateSystem {
 public:
  std::vector<Ref<PlayerInventory>> PlayerInventories;
  std::vector<Ref<PlayerInventory>> Crates;
  Ref<PlayerInventory> OpenedInventory;
  Ref<PlayerInventory> CreatedInventory;
  std::string DeadPlayerCratePrefab;
  Ref<InventoryMenu> inventoryMenu;
  int32_t OpenIndex = 0;
  Ref<NetworkView> m_NetworkView;

  static InventoryManager* Instance();  // the current World's

  // Appends a crate to its kind's list; one already listed keeps its first position.
  void AddCrate(PlayerInventory& crate);
  void AddPlayerInventory(PlayerInventory& crate);
  void RemoveCrate(PlayerInventory& crate);
  void RemovePlayerInventory(PlayerInventory& crate);
  // The crate's first position in its kind's list; -1 when it is not listed.
  int32_t IndexOf(const PlayerInventory& crate) const;
  // The crate of `kind` at `index`; null outside the list.
  PlayerInventory* At(InventoryType kind, int32_t index) const;

  void OpenInventory(PlayerInventory& CrateInfo);
  void CloseInventory();
  // ICrateSystem: a bot takes the first shown gun of the nearest crate within `reach`, through the
  // same "PickUp" as a player (so it is gone everywhere), without the gun reaching this client's player.
  int32_t TakeGunForBot(const Vector3& at, float reach) override;

  // A death-drop crate at `Position`, appended to PlayerInventories and made CreatedInventory.
  PlayerInventory* CreateCrateInventory(const Vector3& Position);

  // Remote calls.
  void OpenPlayerInventory(int32_t Index, const NetMessageInfo& info);
  void OpenCrateInventory(int32_t Index, const NetMessageInfo& info);
  void ClosePlayerInventory(int32_t Index, const NetMessageInfo& info);
  void CloseCrateInventory(int32_t Index, const NetMessageInfo& info);

  void Awake() override;
  void Start() override;

 private:
  void Opened(InventoryType kind, int32_t index, const NetMessageInfo& info);
  void Closed(InventoryType kind, int32_t index, const NetMessageInfo& info);
  Ref<PlayerInventory> openedHere_;  // the crate this client opened and has not closed
};

// The local player's look-at ray: runs while some crate or pick-up has registered its identifier.
class kz_CameraRay : public Component {
 public:
  int32_t CheckFrameRate = 5;
  float DistanceCheck = 2.0f;
  std::vector<std::string> DetectLayers;  // empty: every layer a ray tests by default

  Ref<kz_GunPickUp> Focused;

  void SetActiver(bool add, uint8_t id);
  bool isRunning() const { return !ids_.empty(); }
  // One cast now (what every fifth frame does).
  void Check();

  void Awake() override;
  void Update() override;

 private:
  std::vector<uint8_t> ids_;
  uint32_t mask_ = 0;
};

// The look-at ray of the local player object that `collider` belongs to; null when it has none or
// the collider is not the local player's.
kz_CameraRay* LocalCameraRay(Collider& collider);

}  // namespace vekt
