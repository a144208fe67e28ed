// The health of one bot, on every client. Damage found by a client (a bullet, an explosion, the zone,
// a damage volume) is sent to every client, itself through the relay, with "RpcDoDamage", so that every
// copy applies the hits in one order; each copy lowers its health, and below 1 runs the bot's death by
// itself: the participant record and the placement list, the kill credit of
// the local player who shot it, and on the master the kill of the bot that shot it, the statistics,
// the roster's respawn and "BotDestroyRpc".
#pragma once

#include <cstdint>
#include <string>

#include "game/combat/damage.h"
#include "game/combat/links.h"
#include "game/match/zone_links.h"
#include "platform/engine.h"
#include "platform/network.h"

namespace vekt {

class kz_AIShooterAgent;
class kz_AIMananger;

class kz_AIShooterHealth : public Component,
                           public IBotDamageTarget,
                           public IZoneBotHealth,
                           public NetCallbacks {
 public:
  int32_t Health = 100;
  std::string DeathIcon = "death_icon";
  Ref<kz_AIShooterAgent> Agent;
  int32_t LastActorEnemy = 0;
  int32_t m_RepetingDamage = 1;
  DamageData RepetingDamageInfo;
  int32_t lastHitBoxHitted = -1;
  bool dead() const;

  // IBotDamageTarget
  void DoDamage(int32_t damage, const std::string& weaponName, const Vector3& direction,
                int32_t attackerViewID, bool fromBot, Team team, bool isHead, int32_t hitBoxID) override;
  Team BotTeam() const override;
  int32_t BotHealth() const override { return Health; }
  // IZoneBotHealth: one networked hit named "[Zone]"
  void DoRepetingDamage(int32_t damage, DamageData& info) override;
  void DoRepetingDamage(int32_t damage, int32_t each, const DamageData& info);
  void CancelRepetingDamage() override;
  // Ends the bot without a death (a human took its seat).
  void DestroyBot();

  // Remote calls
  void RpcDoDamage(int32_t damage, std::string weaponName, Vector3 direction, int32_t attackerViewID,
                   bool fromBot, bool isHead, int32_t hitBox, const NetMessageInfo& info);
  void BotDestroyRpc(NetTable data);
  void RpcSync(int32_t health);

  void Awake() override;
  void OnEnable() override;
  void OnDisable() override;
  void OnPlayerEnteredRoom(const NetPlayer& player) override;

 private:
  void Die(int32_t attacker, bool fromBot, bool isHead, const std::string& weaponName,
           const Vector3& direction);
  void CreditLocalKill(const std::string& weaponName, bool isHead);
  void CreditBotKill(int32_t attacker, const std::string& weaponName, bool isHead);
  void ReportHit(int32_t damage, const std::string& weaponName, int32_t attackerViewID, bool fromBot,
                 bool isHead);
  NetworkView* view() const;
  bool listening_ = false;
};

}  // namespace vekt
