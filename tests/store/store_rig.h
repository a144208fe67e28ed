// The economy's test world: the account rig (scripted backend, manual clock, lobby stand-in) with
// the wallet, the confirmation box and its UI, the real daily bonus, the ads front and a pop-up probe.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "account_rig.h"
#include "game/store/daily_bonus.h"
#include "game/store/game_shop.h"
#include "game/store/gun_buy_message_box.h"
#include "game/store/lobby_popups.h"
#include "platform/commerce.h"

namespace vekt::test {

class PopUpProbe : public Component, public LobbyPopUps {
 public:
  std::vector<std::string> windows;
  std::string loginBonus;
  void ShowPopUpWindow(const std::string& name) override { windows.push_back(name); }
  void SetLoginBonusText(const std::string& text) override { loginBonus = text; }
};

// An envelope as the backend writes it.
std::string Envelope(const std::string& type, int code, const std::string& payload = "{}");

class StoreRig {
 public:
  explicit StoreRig(RigOptions options = {});

  AccountRig rig;
  World& world() { return rig.world(); }
  PlayerInfo& info() { return *rig.info; }
  CommerceServices& services() { return CommerceServices::Of(world()); }

  GameShop* shop = nullptr;
  GunBuyMessageBox* box = nullptr;
  DailyBonus* bonus = nullptr;
  PopUpProbe* popUps = nullptr;
  GameObject* shopPage = nullptr;

  // The currency updates the backend received, as (coins, VP).
  std::vector<std::pair<int, int>> CurrencyUpdates();
  // Loads a profile (the default one in local mode, an empty record in backend mode), balances set.
  void LocalProfile(int coins, int vp);

 private:
  void Build(World& w);
};

}  // namespace vekt::test
