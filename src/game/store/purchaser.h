// Coin packs: seven consumable products of the app store's purchase service that credit VP through
// the wallet and are reported to the backend as payments ("user/addPayment").
//
// The catalogue and the store controller are per run (kept in the World's statics), so a second
// Purchaser (a later lobby visit) finds the service initialised and its callbacks still arrive. A
// purchase whose transaction was processed already in this run (the store may repeat the callback)
// is completed again without a second credit or report.
#pragma once

#include <memory>
#include <set>
#include <string>

#include "platform/commerce.h"
#include "platform/engine.h"

namespace CompleteProject {

using namespace vekt;

class Purchaser : public Component {
 public:
  struct Statics {
    StoreController* m_StoreController = nullptr;
    StoreExtensions* m_StoreExtensionProvider = nullptr;
    std::shared_ptr<StoreListener> listener;
    std::set<std::string> processedTransactions;
  };

  static constexpr const char* Coins750 = "com.kelmo.vorn.750coins";
  static constexpr const char* Coins1500 = "com.kelmo.vorn.1500coins";
  static constexpr const char* Coins4500 = "com.kelmo.vorn.4500coins";
  static constexpr const char* Coins10000 = "com.kelmo.vorn.10000coins";
  static constexpr const char* Coins15000 = "com.kelmo.vorn.15000coins";
  static constexpr const char* Coins20000 = "com.kelmo.vorn.20000coins";
  static constexpr const char* Coins30000 = "com.kelmo.vorn.30000coins";
  static constexpr const char* kProductIDNonConsumable = "nonconsumable";
  static constexpr const char* kProductIDSubscription = "subscription";
  static constexpr const char* kProductNameAppleSubscription = "com.kelmo.vorn.subscription";
  static constexpr const char* kProductNameGooglePlaySubscription = "com.kelmo.vorn.subscription";

  struct Pack {
    const char* id;
    int vp;
  };
  // In BuyConsumable order (ids 1 to 7).
  static constexpr Pack kPacks[] = {{Coins750, 750},     {Coins1500, 1500},   {Coins4500, 4500},
                                    {Coins10000, 10000}, {Coins15000, 15000}, {Coins20000, 20000},
                                    {Coins30000, 30000}};

  void Start() override;
  void InitializePurchasing();
  bool IsInitialized() const;
  void BuyConsumable(int id);
  void BuyNonConsumable();
  void BuySubscription();
  void BuyProductID(const std::string& productId);
  void RestorePurchases();

  // The service's callbacks.
  void OnInitialized(StoreController& controller, StoreExtensions& extensions);
  void OnInitializeFailed(InitializationFailureReason reason);
  PurchaseProcessingResult ProcessPurchase(const PurchaseEventArgs& args);
  void OnPurchaseFailed(const Product& product, PurchaseFailureReason reason);

  // The callbacks for a World without a Purchaser in it (the listener outlives the component).
  static void OnInitialized(World& world, StoreController& controller, StoreExtensions& extensions);
  static void OnInitializeFailed(World& world, InitializationFailureReason reason);
  static PurchaseProcessingResult ProcessPurchase(World& world, const PurchaseEventArgs& args);
  static void OnPurchaseFailed(World& world, const Product& product, PurchaseFailureReason reason);
};

}  // namespace CompleteProject
