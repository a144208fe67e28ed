// The service locator of the account and economy layer, and the switch between backend and local mode.
//
// One AppManager lives per run: the first one created becomes `AppaManager` and its object is kept
// across scene loads; a later one (a second visit of the lobby scene) removes itself, leaving the rest
// of its object alone. The accessors find their manager among the loaded objects on first use and keep
// referring to it until the engine destroys it; before any such object is loaded they yield null and
// cache nothing. Managers that must outlive scene changes (profile, REST client, wallet, daily bonus)
// sit on the AppManager's object or keep their own object across loads.
#pragma once

#include "platform/engine.h"

namespace vekt {

class PlayerInfo;
class ApiManager;
class GameShop;
class GunBuyMessageBox;
class DailyBonus;
class StatiticsManager;

class AppManager : public Component {
 public:
  // True: the profile and every purchase go to the backend. False: they stay in the local store. A
  // setting of the scene object; the REST client turns it off for the rest of the run when the login
  // meets a server error, and nothing turns it on again.
  bool UseAPI = true;

  // The surviving instance (null before the first is created).
  static AppManager* AppaManager();

  static PlayerInfo* PlayerInfoInstance();
  static ApiManager* ApiManagerIns();
  static GameShop* GameShopIns();
  static GunBuyMessageBox* GunBuyMessageBoxIns();
  static DailyBonus* DailyBonusIns();
  static StatiticsManager* MetrikStatastics();

  // Whether this run is in backend mode: the surviving instance's UseAPI, false when there is none.
  static bool BackendMode();

  void Awake() override;
};

}  // namespace vekt
