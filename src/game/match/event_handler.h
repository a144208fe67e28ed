// The framework's event hub: match-wide notifications between subsystems that do not know each other.
// One hub per World (kz_EventHandler::Of), so every client in a process has its own.
//
// Components subscribe when enabled and unsubscribe when disabled:
//
//   void OnEnable() override {
//     kz_EventHandler::Of(world()).onLocalPlayerDeath.Subscribe(*this, [this] { OnLocalDeath(); });
//   }
//   void OnDisable() override { kz_EventHandler::Of(world()).onLocalPlayerDeath.Unsubscribe(this); }
//
// A listener whose owning component has been destroyed is skipped and forgotten, so a missed
// unsubscribe cannot call into a dead object. Listeners run in subscription order; one that
// unsubscribes another during a call keeps that other from being called.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "game/match/types.h"
#include "platform/engine.h"

namespace vekt {

struct DamageData;  // the damage record (game/combat)
struct AppliedHit;  // a hit as applied to a participant (game/match/damage.h)

template <class... Args>
class kz_Event {
 public:
  using Listener = std::function<void(Args...)>;

  // Subscribes a listener owned by a component; it is dropped once the component is destroyed.
  void Subscribe(const Component& owner, Listener listener) {
    Add(&owner, owner.lifeToken(), true, std::move(listener));
  }
  // Subscribes under any key (an object that is not a component, say); unsubscribe with the same key.
  void Subscribe(const void* key, Listener listener) { Add(key, {}, false, std::move(listener)); }
  // Removes every listener subscribed under `key`.
  void Unsubscribe(const void* key) {
    for (auto it = entries_.begin(); it != entries_.end();) {
      if ((*it)->key == key) {
        (*it)->removed = true;
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
  }
  bool IsSubscribed(const void* key) const {
    for (auto& e : entries_)
      if (e->key == key && e->Alive()) return true;
    return false;
  }
  size_t listenerCount() const {
    size_t n = 0;
    for (auto& e : entries_) n += e->Alive() ? 1 : 0;
    return n;
  }

  void Invoke(Args... args) {
    auto now = entries_;  // listeners may subscribe or unsubscribe while being called
    bool sawDead = false;
    for (auto& e : now) {
      if (e->removed) continue;
      if (!e->Alive()) {
        sawDead = true;
        continue;
      }
      e->listener(args...);
    }
    if (sawDead) Prune();
  }

 private:
  struct Entry {
    const void* key;
    std::weak_ptr<char> life;
    bool owned;
    Listener listener;
    bool removed = false;
    bool Alive() const { return !removed && (!owned || !life.expired()); }
  };
  void Add(const void* key, std::weak_ptr<char> life, bool owned, Listener listener) {
    auto e = std::make_shared<Entry>(Entry{key, std::move(life), owned, std::move(listener)});
    entries_.push_back(std::move(e));
  }
  void Prune() {
    std::erase_if(entries_, [](const std::shared_ptr<Entry>& e) { return !e->Alive(); });
  }
  std::vector<std::shared_ptr<Entry>> entries_;
};

class kz_EventHandler {
 public:
  // The hub of `world` (created on first use).
  static kz_EventHandler& Of(World& world) { return world.Statics<kz_EventHandler>(); }

  // The events. Subscribe to these; fire them with the calls below.
  kz_Event<> onLocalPlayerSpawn;
  kz_Event<> onLocalPlayerDeath;
  kz_Event<> onRoundEnd;
  kz_Event<> onMatchStart;
  kz_Event<const GunPickUpData&> onPickUpGun;
  // A picked-up item with an amount (a medical kit's health).
  kz_Event<int> onPickUpItem;
  kz_Event<const KillInfo&> onLocalKill;
  kz_Event<DamageData&> onDamage;
  // A player or bot object appeared (spawning) or disappeared; `playerData` may be empty.
  kz_Event<const std::string&, const VektPlayerPtr&, bool> onRemoteActorChange;
  // A supply drop was called at a position with a kit type.
  kz_Event<const Vector3&, int> onKitAir;
  // Observers (the replay recorder): a hit as this client applied it to a player's or a bot's health,
  // and a pick-up taken from the world or a crate, by whom.
  kz_Event<const AppliedHit&> onHitApplied;
  kz_Event<const LootTaken&> onLootTaken;

  void PlayerLocalSpawnEvent() { onLocalPlayerSpawn.Invoke(); }
  void PlayerLocalDeathEvent() { onLocalPlayerDeath.Invoke(); }
  void OnRoundEndEvent() { onRoundEnd.Invoke(); }
  void CallOnMatchStart() { onMatchStart.Invoke(); }
  void PickUpGunEvent(const GunPickUpData& data) { onPickUpGun.Invoke(data); }
  void PickUpItemEvent(int amount) { onPickUpItem.Invoke(amount); }
  void FireLocalKillEvent(const KillInfo& info) { onLocalKill.Invoke(info); }
  void DamageEvent(DamageData& damage) { onDamage.Invoke(damage); }
  void RemoteActorChangeEvent(const std::string& actorName, const VektPlayerPtr& playerData, bool spawning) {
    onRemoteActorChange.Invoke(actorName, playerData, spawning);
  }
  void KitAirEvent(const Vector3& position, int type) { onKitAir.Invoke(position, type); }
  void HitAppliedEvent(const AppliedHit& hit) { onHitApplied.Invoke(hit); }
  void LootTakenEvent(const LootTaken& taken) { onLootTaken.Invoke(taken); }
};

}  // namespace vekt
