// The health of one player object: the owner's copy and, on every other client, a remote copy.
//
// All damage to players enters through GetDamage, called only on the client that detected the hit (the
// shooter's for bullets, the falling player's for falls, the zone logic for zone damage). GetDamage
// opens with its gates (team, spawn protection, match state) and, when the hit counts, broadcasts
// "SyncDamage" to every client, buffered, with the local player as sender, through the relay to itself
// too (every copy applies the hits of all clients in one order). Every copy then lowers its
// own health and runs the death sequence by itself; the owner's copy also drives the HUD, counts the
// death, hands over to the kill camera and drops the guns, and the killer's client credits the kill.
//
// State lives for one life: a new life is a new object. After death every later "SyncDamage" is
// dropped, and the owner destroys the object over the network 0.15 s after it died.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "game/match/damage.h"
#include "game/match/types.h"
#include "game/match/zone_links.h"
#include "platform/engine.h"
#include "platform/network.h"

namespace vekt {

class kz_BodyPartManager;
class kz_CombatHUD;
class kz_GunManager;
class CharacterController;
class Animator;

// InSafeArea (the zone check's verdict) comes with IZonePlayerHealth.
class kz_PlayerHealthManager : public Component, public NetCallbacks, public IZonePlayerHealth {
 public:
  // Fields that carry behaviour -----------------------------------------------------------------
  bool DamageEnabled = true;  // accept damage whatever the dealer's team
  float health = 100;
  float maxHealth = 100;
  float StartRegenerateIn = 4;  // seconds after a hit before regeneration
  float RegenerationSpeed = 3;  // hit points per second
  float DeathIconShowTime = 5;  // seconds a team mate's death icon stays
  bool dead = false;
  std::string lastDamageGiverActor;  // the last dealer whose hit counted: the killer
  bool HealthRegeneration = true;    // from the game settings at wake
  float TimeToRegenerate = 4;
  int32_t protecTime = 0;  // seconds of spawn protection left; from the game settings at wake
  int32_t m_RepetingDamage = 1;
  std::optional<DamageData> RepetingDamageInfo;
  float damageAlphaValue = 0;  // target opacity of the red damage overlay
  Team thisPlayerTeam = Team::None;
  float nextHealthSend = 0;
  // Regenerated on the owner since the last broadcast; it counts on every copy, the owner's too, when
  // the broadcast comes back from the relay, so that every copy meets each hit with the same health.
  float regenerated = 0;

  // Presentation (template fields) ----------------------------------------------------------------
  std::vector<std::string> InjuredSounds;  // falls and fire
  std::vector<std::string> HitsSound;      // everything else
  std::string DeathIcon = "death_icon";
  std::string KillCameraPrefab = "KillCamera";  // template of the kill camera; skipped when unknown
  float RagdollLifeTime = 10;                   // seconds a remote copy's body stays

  // Damage entries ---------------------------------------------------------------------------------
  // The one door for damage: gates, then "SyncDamage" to everyone.
  void GetDamage(const DamageData& e) override;
  // A landing that hurts: protection and match gates only, then "SyncDamage" as a fall (gun id 103).
  void GetFallDamage(int32_t damage);
  // A tick of damage now and then every `each` seconds until cancelled. Without `info` each tick is a
  // map hit of `damage`; with it, `info` with its damage replaced.
  void DoRepetingDamage(int32_t damage, int32_t each, std::optional<DamageData> info = std::nullopt);
  void CancelRepetingDamage() override;
  // Kills the local player (owner's copy, while alive).
  void Suicide();
  // A medical kit (owner's copy): more health, up to the maximum, and the others told.
  void OnPickUp(int32_t amount);
  void OnRoundEnd();
  bool isProtectionEnable() const { return protecTime > 0; }

  // This copy belongs to the local player.
  bool isMine() const;
  // Fill of the health bar: health clamped to [0, 900], per hundred.
  float HealthFraction() const;
  // The health text: "73<size=12>/100</size>".
  std::string HealthText() const;

  // Remote calls -------------------------------------------------------------------------------------
  // The hit on this copy. The sender travels as an argument too; the relay's stamp in `info` is the
  // one believed.
  void SyncDamage(int32_t damage, std::string killer, DamageCause cause, Vector3 direction, bool isHeadShot,
                  int32_t weaponID, NetPlayer sender, const NetMessageInfo& info);
  // The owner's health; as a remote call it counts only when the owner sent it.
  void PickUpHealth(float value);
  void RpcSyncHealth(float value, const NetMessageInfo& info);

  // Hooks -------------------------------------------------------------------------------------------
  void Awake() override;
  void OnEnable() override;
  void Start() override;
  void Update() override;
  void OnDisable() override;
  void OnPlayerEnteredRoom(const NetPlayer& player) override;

 private:
  void Die(const std::string& killer, bool isHeadshot, DamageCause cause, int32_t gunID,
           const Vector3& hitPos, const NetPlayer& sender);
  void CreditKill(const std::string& killMethod, bool isHeadshot, int32_t gunID);
  void OwnerDeath(const std::string& killer, bool isHeadshot, DamageCause cause, int32_t gunID,
                  GameObject* body, const NetPlayer& sender);
  GameObject* Ragdoll(const Vector3& hitPos);
  void ShowDeathIcon();
  void PlayHitReaction();
  void RefreshHUD();
  void ProtectionTick();
  void RepetingTick();
  bool DamageHeldBack() const;
  void SendDamage(int32_t damage, const std::string& killer, DamageCause cause, const Vector3& direction,
                  bool isHeadShot, int32_t weaponID);
  void AddToProperty(const char* key, int32_t amount);
  void PickUpHealthCall(float value, const NetMessageInfo& info);
  // The call came from the player who owns this object (only the owner reports its health).
  bool FromOwner(const char* call, const NetMessageInfo& info);
  // The reported health is a number from 0 up (more reads as the maximum); logged with its sender if not.
  bool HealthInRange(const char* call, float value, const NetMessageInfo& info);
  NetworkService* net() const;
  NetworkView* view() const;
  std::string LocalName() const;

  // The last hit held back by the spawn protection: what a death the owner reports later came from.
  struct HeldHit {
    std::string killer;
    DamageCause cause = DamageCause::Player;
    Vector3 direction{0, 0, 0};
    bool isHeadShot = false;
    int32_t weaponID = 0;
  };
  std::optional<HeldHit> heldHit_;
  bool updating_ = false;   // registered for the per-frame update (woke while connected)
  bool started_ = false;    // the start completed (a bad team datum leaves it false)
  bool listening_ = false;  // registered for the room's callbacks
  Ref<CharacterController> movement_;
};

}  // namespace vekt
