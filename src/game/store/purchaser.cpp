/*
 * Connects the app store's purchase service to the wallet. Start registers the catalogue with a
 * listener, OnInitialized keeps the controller and extensions the service hands back, and the Buy
 * methods then start purchases through that controller. Starting a purchase credits nothing; VP is
 * added when the service calls ProcessPurchase. The controller, listener and set of handled
 * transactions live in the World's statics, so buying or restoring before initialisation has
 * succeeded only writes a log line.
 */
#include "game/store/purchaser.h"

#include "game/account/api_manager.h"
#include "game/app/app_manager.h"
#include "game/store/game_shop.h"
#include "game/ui/text_format.h"

namespace CompleteProject {

namespace {

// Forwards the service's callbacks to the World's purchase logic; owned by the World's statics.
class Listener final : public StoreListener {
 public:
  explicit Listener(World& world) : world_(world) {}
  void OnInitialized(StoreController& controller, StoreExtensions& extensions) override {
    World::Scope scope(world_);
    Purchaser::OnInitialized(world_, controller, extensions);
  }
  void OnInitializeFailed(InitializationFailureReason reason) override {
    Purchaser::OnInitializeFailed(world_, reason);
  }
  PurchaseProcessingResult ProcessPurchase(const PurchaseEventArgs& args) override {
    // ProcessPurchase finds the wallet and the backend client through AppManager, which is given
    // no World, so the scope has to be open before the call.
    World::Scope scope(world_);
    return Purchaser::ProcessPurchase(world_, args);
  }
  void OnPurchaseFailed(const Product& product, PurchaseFailureReason reason) override {
    Purchaser::OnPurchaseFailed(world_, product, reason);
  }

 private:
  // Refers to the World and not to a Purchaser, which is why the callbacks go to the static
  // overloads. The World must outlive any callback.
  World& world_;
};

}  // namespace

void Purchaser::Start() {
  // A controller left by an earlier Purchaser of this World means the service is ready, so it is
  // not initialised again.
  if (!world().Statics<Statics>().m_StoreController) InitializePurchasing();
}

bool Purchaser::IsInitialized() const {
  const Statics& s = world().Statics<Statics>();
  // Both pointers are required, because BuyProductID dereferences the controller and
  // RestorePurchases the extensions with no further test.
  return s.m_StoreController && s.m_StoreExtensionProvider;
}

void Purchaser::InitializePurchasing() {
  if (IsInitialized()) return;
  Statics& s = world().Statics<Statics>();
  std::vector<ProductDefinition> products;
  // Consumable, so that the same pack can be bought repeatedly.
  for (const Pack& pack : kPacks) products.push_back({pack.id, ProductType::Consumable, {}});
  products.push_back({kProductIDNonConsumable, ProductType::NonConsumable, {}});
  // The code refers to the subscription by its general id; the map gives the id used in each
  // store.
  products.push_back({kProductIDSubscription,
                      ProductType::Subscription,
                      {{"AppleAppStore", kProductNameAppleSubscription},
                       {"GooglePlay", kProductNameGooglePlaySubscription}}});
  // An existing listener is reused when initialisation is requested again, for instance after a
  // failed attempt.
  if (!s.listener) s.listener = std::make_shared<Listener>(world());
  CommerceServices::Of(world()).purchases->Initialize(s.listener, std::move(products));
}

void Purchaser::BuyConsumable(int id) {
  // Ids count from 1 while the array counts from 0: id 3 selects kPacks[2], the 4500 pack. Ids 0
  // and 8 are out of range and ignored.
  if (id < 1 || id > static_cast<int>(std::size(kPacks))) return;
  BuyProductID(kPacks[id - 1].id);
}

void Purchaser::BuyNonConsumable() {
  BuyProductID(kProductIDNonConsumable);
}

void Purchaser::BuySubscription() {
  BuyProductID(kProductIDSubscription);
}

void Purchaser::BuyProductID(const std::string& productId) {
  if (!IsInitialized()) {
    log().Info("BuyProductID FAIL. Not initialized.");
    return;
  }
  StoreController& controller = *world().Statics<Statics>().m_StoreController;
  const Product* product = controller.WithID(productId);
  // The lookup may yield null for an unknown id, so the pointer is tested before the availability
  // flag. A refused product is only logged.
  if (product && product->availableToPurchase) {
    log().Info(FormatText("Purchasing product asychronously: '{0}'", {product->definition.id}));
    controller.InitiatePurchase(*product);
    return;
  }
  log().Info(
      "BuyProductID: FAIL. Not purchasing product, either is not found or is not available for purchase");
}

void Purchaser::RestorePurchases() {
  if (!IsInitialized()) {
    log().Info("RestorePurchases FAIL. Not initialized.");
    return;
  }
  std::string platform = CommerceServices::Of(world()).purchases->Platform();
  // Restoring goes ahead only on the iPhone and macOS players; elsewhere the extension is not
  // called.
  if (platform != PurchasePlatform::IPhonePlayer && platform != PurchasePlatform::OSXPlayer) {
    log().Info("RestorePurchases FAIL. Not supported on this platform. Current = " + platform);
    return;
  }
  log().Info("RestorePurchases started ...");
  World* w = &world();
  // The callback only logs the outcome, and it captures the World so that it does not depend on
  // this component.
  world().Statics<Statics>().m_StoreExtensionProvider->RestoreTransactions([w](bool success) {
    w->log().Info(std::string("RestorePurchases continuing: ") + (success ? "True" : "False") +
                  ". If no further messages, no purchases available to restore.");
  });
}

void Purchaser::OnInitialized(StoreController& controller, StoreExtensions& extensions) {
  OnInitialized(world(), controller, extensions);
}

void Purchaser::OnInitialized(World& world, StoreController& controller, StoreExtensions& extensions) {
  Statics& s = world.Statics<Statics>();
  // Plain pointers to objects the service passes by reference; nothing here owns or frees them.
  s.m_StoreController = &controller;
  s.m_StoreExtensionProvider = &extensions;
  world.log().Info("OnInitialized: PASS");
}

void Purchaser::OnInitializeFailed(InitializationFailureReason reason) {
  OnInitializeFailed(world(), reason);
}

void Purchaser::OnInitializeFailed(World& world, InitializationFailureReason reason) {
  // The statics stay as they were, so after a failed first attempt IsInitialized is still false
  // and InitializePurchasing can be called again.
  world.log().Info(std::string("OnInitializeFailed InitializationFailureReason:") + ReasonName(reason));
}

void Purchaser::OnPurchaseFailed(const Product& product, PurchaseFailureReason reason) {
  OnPurchaseFailed(world(), product, reason);
}

void Purchaser::OnPurchaseFailed(World& world, const Product& product, PurchaseFailureReason reason) {
  // There is nothing to roll back, since VP is credited only in ProcessPurchase.
  world.log().Info(FormatText("OnPurchaseFailed: FAIL. Product: '{0}', PurchaseFailureReason: {1}",
                              {product.storeSpecificId, ReasonName(reason)}));
}

PurchaseProcessingResult Purchaser::ProcessPurchase(const PurchaseEventArgs& args) {
  return ProcessPurchase(world(), args);
}

PurchaseProcessingResult Purchaser::ProcessPurchase(World& world, const PurchaseEventArgs& args) {
  const Product& product = args.purchasedProduct;
  const std::string& id = product.definition.id;
  for (const Pack& pack : kPacks) {
    if (id != pack.id) continue;
    GameShop* shop = AppManager::GameShopIns();
    // Tested before the transaction is recorded. In the opposite order, the repeated callback
    // would find its id in the set and be completed without any VP.
    if (!shop) {
      // Left pending: the store hands the purchase over again when the game next asks.
      world.log().Error(FormatText(
          "There is no wallet to credit the {0} VP of '{1}'; the purchase stays pending", {pack.vp, id}));
      return PurchaseProcessingResult::Pending;
    }
    Statics& s = world.Statics<Statics>();
    // insert reports false in `second` when the id is already present, so one call both tests and
    // records. An empty id skips the set; otherwise a second purchase without an id would pass for
    // a repeat of the first.
    if (!product.transactionID.empty() && !s.processedTransactions.insert(product.transactionID).second) {
      world.log().Info(FormatText("ProcessPurchase: the transaction '{0}' of '{1}' was processed already",
                                  {product.transactionID, id}));
      return PurchaseProcessingResult::Complete;
    }
    world.log().Info(FormatText("ProcessPurchase: PASS. Product: '{0}'", {id}));
    shop->AddPremiumCoins(pack.vp);
    // The report follows the credit and does not decide the result: without a backend client the
    // purchase is still completed.
    if (ApiManager* api = AppManager::ApiManagerIns())
      api->UserPurchaseEvent(id, product.transactionID, product.metadata.isoCurrencyCode,
                             product.metadata.localizedPrice, "Online", "COMPLETED");
    return PurchaseProcessingResult::Complete;
  }
  if (id == kProductIDNonConsumable || id == kProductIDSubscription)
    world.log().Info(FormatText("ProcessPurchase: PASS. Product: '{0}'", {id}));
  else
    world.log().Info(FormatText("ProcessPurchase: FAIL. Unrecognized product: '{0}'", {id}));
  // Reached when no pack matched, so nothing has been credited. Pending is returned only for a
  // pack that found no wallet.
  return PurchaseProcessingResult::Complete;
}

}  // namespace CompleteProject
