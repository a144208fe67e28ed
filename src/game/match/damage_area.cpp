/*
 * Turns trigger notifications into damage at intervals. OnTriggerStay sorts the collider into
 * player or bot, drops whom the zone rules spare, runs the shared countdown and then deals one
 * hit. A player gets a record built on the spot; a bot gets cacheInformation, which SetInfo must
 * have filled just before, because OnDisable empties it.
 */
#include "game/match/damage_area.h"

#include "game/match/game_data.h"
#include "platform/network.h"

namespace vekt {

bool DamageArea::IsMaster() const {
  NetworkService* n = NetworkService::Of(world());
  return n && n->IsMasterClient();
}

void DamageArea::SetInfo(const std::string& /*from*/, bool network) {
  isNetwork = network;
  isPlayerCaused = true;
  cacheInformation = DamageData{};
  cacheInformation->Cause = DamageCause::FallDamage;
}

void DamageArea::OnTriggerStay(Collider& other) {
  const bool isPlayer = other.CompareTag("Player");
  const bool isBot = other.CompareTag("AI");
  auto* player = isPlayer ? other.GetComponent<IZonePlayerHealth>() : nullptr;
  IZoneBotHealth* bot =
      isBot ? other.transform().root().gameObject().GetComponent<IZoneBotHealth>() : nullptr;

  // Outside the zone only: the zone check's last verdict spares whoever it found inside.
  if (CompareTag("OutsideArea")) {
    // Leaving here, before the countdown, keeps spared players from using up the timer of those
    // outside.
    if (player && player->InSafeArea) return;
    if (isBot) {
      if (!IsMaster()) return;
      if (bot && bot->InSafeArea) {
        bot->CancelRepetingDamage();
        return;
      }
    }
  }

  // When each notification takes off 0.2 s, the countdown goes from 0.5 to 0.3, 0.1 and -0.1, so
  // the third one deals the hit; the overshoot is dropped, not carried over.
  if (CallTime != 0) {
    CallTime -= world().time().deltaTime;
    if (CallTime >= 0) return;
    CallTime = 0;
  }

  SetInfo("", false);
  if (player) {
    DamageData hit;
    hit.Damage = Damage;
    hit.Direction = transform().position();
    hit.Cause = DamageCause::FallDamage;
    player->GetDamage(hit);
  } else if (bot) {
    cacheInformation->Direction = transform().position();
    const int32_t molotov = kz_GameData::Of(world()).GetWeaponID("Molotov");
    if (molotov > 0) cacheInformation->GunID = molotov;
    bot->DoRepetingDamage(Damage, *cacheInformation);
    bool known = false;
    for (const InterfaceRef<IZoneBotHealth>& b : AIHitted) known = known || b.get() == bot;
    if (!known) AIHitted.emplace_back(bot);
  }
  CallTime = kHitInterval;
}

void DamageArea::OnDisable() {
  cacheInformation.reset();
  for (const InterfaceRef<IZonePlayerHealth>& p : AllHitted)
    if (p) p->CancelRepetingDamage();
}

}  // namespace vekt
