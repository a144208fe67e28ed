#include "game/store/ownership.h"

#include "game/account/api_manager.h"
#include "game/account/player_info.h"
#include "game/account/stamps.h"
#include "game/app/app_manager.h"
#include "platform/services.h"

namespace vekt {

std::string SubscriptionStamp(World& world) {
  return FormatLocalDateTime(PlatformServices::Of(world).clock->Now());
}

namespace {

void Persist(World& world, void (ApiManager::*send)()) {
  World::Scope scope(world);
  if (AppManager::BackendMode()) {
    if (ApiManager* api = AppManager::ApiManagerIns())
      (api->*send)();
    else
      world.log().Warning("There is no backend client to send the owned items to");
  } else if (PlayerInfo* info = AppManager::PlayerInfoInstance()) {
    info->SaveData();
  }
}

}  // namespace

void PersistOwnedGuns(World& world) {
  Persist(world, &ApiManager::SendGunData);
}

void PersistOwnedCharacters(World& world) {
  Persist(world, &ApiManager::SendCharacterData);
}

}  // namespace vekt
