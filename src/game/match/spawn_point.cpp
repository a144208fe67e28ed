/*
 * Registers a spawn point when it is enabled, preferring its assigned manager; without any manager
 * it only logs a warning.
 */
#include "game/match/spawn_point.h"

#include "game/match/game_manager.h"

namespace vekt {

void kz_SpawnPoint::OnEnable() {
  kz_GameManager* manager = Manager ? Manager.get() : world().Instance<kz_GameManager>();
  if (!manager) {
    log().Warning("Spawn point " + gameObject().path() + " found no match manager to register with");
    return;
  }
  manager->RegisterSpawnPoint(*this);
}

}  // namespace vekt
