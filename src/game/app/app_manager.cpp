#include "game/app/app_manager.h"

// The accessors of the managers (PlayerInfoInstance, ApiManagerIns, GameShopIns, ...) are defined
// beside their types, in account/ and store/: this folder sits below both and sees neither.

namespace vekt {

AppManager* AppManager::AppaManager() {
  return CurrentInstance<AppManager>();
}

bool AppManager::BackendMode() {
  AppManager* app = AppaManager();
  return app && app->UseAPI;
}

void AppManager::Awake() {
  // The World's instance is the first one awoken; a later one (the lobby loaded again) goes.
  AppManager* surviving = world().Instance<AppManager>();
  if (!surviving) {
    world().SetInstance(this);
    surviving = this;
  } else if (surviving != this) {
    world().Destroy(this);
  }
  world().DontDestroyOnLoad(surviving->gameObject());
}

}  // namespace vekt
