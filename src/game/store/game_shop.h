// The wallet: the one place through which coins (basic currency) and VP (premium currency) change.
//
// Each balance operation changes the profile's balance, refreshes the lobby's coin display when the
// lobby is loaded, and persists: a currency update to the backend in backend mode (both balances as
// they stand after the change), the whole profile to the preferences store otherwise. There is no
// funds check here (the store gate of GunBuyMessageBox is the guard), so a debit may go below zero;
// a balance stops at the limits of a signed 32-bit number instead of wrapping round.
#pragma once

#include "platform/engine.h"

namespace vekt {

class PlayerInfo;

class GameShop : public Component {
 public:
  Ref<GameObject> ShopPage;

  void AddCoins(int CoinAmmount);
  void SubractCoins(int CoinAmmount);
  void AddPremiumCoins(int CoinAmmount);
  void SubractPremiumCoins(int CoinAmmount);
  void OpenShop();
  void CloseShop();

  // `balance` + `delta`, held at the limits of int.
  static int SaturatingAdd(int balance, long long delta);

 private:
  void Change(int PlayerInfo::*balance, long long delta);
  void Changed();
};

// Lets buttons of any screen open or close the wallet's shop page.
class StaticFunctionCalling : public Component {
 public:
  void OpenShop();
  void CloseShop();
};

}  // namespace vekt
