// Guns lying in the world or held in a crate (kz_GunPickUp), and the scene's pick-up manager
// (kz_GunPickUpManager) through which every take and every drop travels.
//
// A pick-up's identity is its unique name: a dropped one is named by the dropping client (template
// name without "(Clone)" followed by the client's nick and a random number), a crate's own items by
// the crate's list position and slot. Every client holds its own copy of every pick-up; "PickUp",
// "TrowGunRPC" and "TrowGunInInventory" reach all clients, the sender too, in the relay's order, so
// the first of two takers gets the gun and the second finds nothing. A player who enters later gets
// the master's picture of every crate's slots and of the loose pick-ups ("SyncLoot"), since what was
// taken or destroyed before is not replayed to it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "game/combat/links.h"
#include "game/match/game_data.h"
#include "platform/engine.h"
#include "platform/network.h"
#include "platform/ui.h"

namespace vekt {

class PlayerInventory;
struct LootItem;
struct LootPicture;

enum class DetectMode : int32_t { Raycast = 0, Trigger = 1 };
template <>
struct EnumMembers<DetectMode> {
  static constexpr EnumMember<DetectMode> list[] = {{"Raycast", DetectMode::Raycast},
                                                    {"Trigger", DetectMode::Trigger}};
};

// The ammunition a pick-up carries.
struct m_Info {
  int32_t Clips = 0;
  int32_t Bullets = 0;
};

class kz_GunPickUp : public Component {
 public:
  static constexpr float kNoPickupTime = 2.0f;  // seconds a new pick-up ignores players

  // Template fields.
  int32_t GunID = 0;
  DetectMode m_DetectMode = DetectMode::Trigger;
  bool PickupOnCollide = true;
  bool AutoDestroy = true;
  float DestroyIn = 15;
  m_Info Info;

  // State.
  bool SentPickup = false;
  bool Into = false;  // the local player is inside the trigger
  bool Equiped = false;
  bool isFocus = false;
  uint8_t uniqueLocal = 0;

  // The catalogue entry of GunID.
  const kz_GunInfo& CacheGun() const;
  // The name every client knows this pick-up by.
  const std::string& UniqueName() const { return gameObject().name(); }
  void SetUniqueName(std::string name);

  // Takes this gun: "PickUp" to everyone.
  void Pickup();
  void SetFocus(bool focus);
  // From now on an item of a crate: no colliders, no first child object, no rigid body, no timers.
  void MakeCrateItem();
  bool isCrateItem() const { return crateItem_; }
  // Seconds left before the pick-up destroys itself; negative when it does not.
  float AutoDestroyLeft() const;
  // The prompt as shown: the table's text with the gun's name, in capitals.
  std::string PromptText() const;

  void Awake() override;
  void Start() override;
  void Update() override;
  void OnDestroy() override;
  void OnTriggerEnter(Collider& other) override;
  void OnTriggerExit(Collider& other) override;

 private:
  bool crateItem_ = false;
  double destroyAt_ = -1;
};

// Gone: taken, destroyed, or never there (an empty slot).
bool IsGone(const Ref<kz_GunPickUp>& pickUp);

class kz_GunPickUpManager : public Component, public IGunDropper, public NetCallbacks {
 public:
  // Scene fields.
  float ForceImpulse = 3;
  Ref<Text> Prompt;  // where a focused pick-up shows its prompt
  Ref<NetworkView> m_NetworkView;

  // State.
  Ref<kz_GunPickUp> LastTrigger;

  // IGunDropper: the ammunition record gets the dropping player's view appended.
  void TrownGun(int32_t gunID, const Vector3& point, std::array<int32_t, 2> ammo, bool autoDestroy) override;
  void TrownAllGunsInInventory(int32_t gunID, const Vector3& point, std::array<int32_t, 2> ammo,
                               bool keepCrate, int32_t slot) override;
  void SendPickUp(const std::string& name, int32_t gunID, const m_Info& info);
  // The same take for a bot of this client: the pick-up goes everywhere, no gun reaches the player.
  void TakeForBot(kz_GunPickUp& pickUp);

  // Remote calls.
  void TrowGunRPC(int32_t gunID, Vector3 point, std::string prefix, std::vector<int32_t> ammo,
                  bool autoDestroy, const NetMessageInfo& info);
  void TrowGunInInventory(int32_t gunID, Vector3 point, std::string prefix, std::vector<int32_t> ammo,
                          bool keepCrate, int32_t slot, const NetMessageInfo& info);
  void PickUp(std::string name, int32_t gunID, std::vector<int32_t> ammo, const NetMessageInfo& info);
  void SyncLoot(NetTable state, const NetMessageInfo& info);

  // The pick-up known by `name`; null when there is none (or it is being destroyed).
  kz_GunPickUp* FindPickUp(const std::string& name) const;
  void Register(kz_GunPickUp& pickUp);
  void Forget(const kz_GunPickUp& pickUp);

  // The picture a late joiner gets: every crate's slots, the loose pick-ups, the open crate.
  NetTable LootState() const;
  // Applies LootState; answers false when it was unusable (logged).
  bool ApplyLootState(const NetTable& state);

  void ShowPrompt(const std::string& text);
  void HidePrompt();

  void Awake() override;
  void OnEnable() override;
  void OnDisable() override;
  void Update() override;
  void OnPlayerEnteredRoom(const NetPlayer& player) override;

 private:
  // A pick-up of `gunID` at `point`, named, under this manager; null (logged) without a template.
  kz_GunPickUp* CreatePickUp(int32_t gunID, const Vector3& point, const Quaternion& rotation,
                             const std::string& prefix, const std::vector<int32_t>& ammo);
  void IgnoreDropper(kz_GunPickUp& pickUp, int32_t viewID);
  std::string DropPrefix();
  void Send(std::string_view method, NetValues args);
  kz_GunPickUp* Restore(const LootItem& item, PlayerInventory* crate, size_t slot);
  bool ReadLootState(const NetTable& state, LootPicture& picture);
  bool ApplyLootPicture(const LootPicture& picture);

  std::unordered_map<std::string, Ref<kz_GunPickUp>> byName_;
  // Notes a call's relay time; while a late joiner waits for its picture, keeps the call to apply
  // again on top of the picture when the master had not seen it yet.
  void Remember(const NetMessageInfo& info, std::function<void()> again);
  // A call's gun, ammunition and slot within what the game gives them (a catalogue gun, counts
  // from 0, a slot from 0); false, logged with its sender, otherwise.
  bool InRange(const char* call, int32_t gunID, const std::vector<int32_t>& ammo, int32_t slot,
               const NetMessageInfo& info) const;

  std::vector<std::string> botTakes_;  // names this client takes for its bots
  NetTable pendingState_;
  bool statePending_ = false;
  double pictureSentAt_ = 0;  // relay time of the picture waiting in pendingState_
  double lastCallAt_ = 0;     // relay time of the last call applied here
  bool awaitingPicture_ = false;
  bool replaying_ = false;
  struct EarlyCall {
    double at;
    std::function<void()> again;
  };
  std::vector<EarlyCall> early_;
};

}  // namespace vekt
