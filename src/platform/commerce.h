// The money-side services of the device: advertisements, the app store's in-app review and purchase
// services, and the attribution analytics service. Per World (CommerceServices::Of), with stand-ins on
// a development machine whose answers are set from a file ("commerce_sandbox.json" in the data
// directory: {"ads": {...}, "review": {...}, "purchases": {...}} with the field names below) or by a
// test through the sandboxes' `config`. The sandboxes also record what the game asked of them.
//
// Callbacks of these services run on the main thread in the scheduler phase of a later frame, never
// inside the call that asked for them.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/engine.h"

namespace vekt {

// ---------------------------------------------------------------------------------------------
// Advertisements: rewarded videos, interstitials, banners.

class AdsService {
 public:
  virtual ~AdsService() = default;
  virtual void SetUserConsent(bool consent) = 0;
  virtual void Initialize() = 0;
  virtual bool IsInterstitialReady() const = 0;
  // `onClosed(advertiser)` runs when the interstitial closes.
  virtual void ShowInterstitial(std::function<void(const std::string& advertiser)> onClosed) = 0;
  virtual bool IsRewardedVideoAvailable() const = 0;
  // `onClosed(completed, advertiser)` runs when the video closes; completed: watched to the end.
  virtual void ShowRewardedVideo(
      std::function<void(bool completed, const std::string& advertiser)> onClosed) = 0;
  virtual bool IsBannerOnScreen() const = 0;
  virtual void HideBanner() = 0;
  // The service's debug flag and its on-screen debug log.
  virtual bool IsDebug() const = 0;
  virtual void ScreenLog(const std::string& line) = 0;
};

struct AdsSandboxConfig {
  bool interstitialReady = true;
  bool rewardedReady = true;
  bool rewardedCompleted = true;
  bool bannerOnScreen = false;
  bool debug = false;
  std::string advertiser = "sandbox";
};

class AdsSandbox final : public AdsService {
 public:
  AdsSandbox(World& world, AdsSandboxConfig config) : world_(world), config(std::move(config)) {}
  void SetUserConsent(bool c) override { consent = c; }
  void Initialize() override { ++initializations; }
  bool IsInterstitialReady() const override { return config.interstitialReady; }
  void ShowInterstitial(std::function<void(const std::string&)> onClosed) override;
  bool IsRewardedVideoAvailable() const override { return config.rewardedReady; }
  void ShowRewardedVideo(std::function<void(bool, const std::string&)> onClosed) override;
  bool IsBannerOnScreen() const override { return config.bannerOnScreen; }
  void HideBanner() override {
    config.bannerOnScreen = false;
    ++bannersHidden;
  }
  bool IsDebug() const override { return config.debug; }
  void ScreenLog(const std::string& line) override { screenLog.push_back(line); }

 private:
  World& world_;
  std::shared_ptr<char> life_ = std::make_shared<char>(0);

 public:
  AdsSandboxConfig config;
  // What was asked.
  std::optional<bool> consent;
  int initializations = 0;
  int interstitialsShown = 0;
  int rewardedShown = 0;
  int bannersHidden = 0;
  std::vector<std::string> screenLog;
};

// ---------------------------------------------------------------------------------------------
// The app store's in-app review flow: request a flow, then launch it with the request's result.

struct ReviewFlowInfo {
  std::string error;  // empty when the request succeeded
  int flowId = 0;
};

class ReviewService {
 public:
  virtual ~ReviewService() = default;
  virtual void RequestReviewFlow(std::function<void(const ReviewFlowInfo&)> onResult) = 0;
  virtual void LaunchReviewFlow(const ReviewFlowInfo& info, std::function<void()> onFinished) = 0;
};

struct ReviewSandboxConfig {
  std::string requestError;  // non-empty: the request fails with this text
};

class ReviewSandbox final : public ReviewService {
 public:
  ReviewSandbox(World& world, ReviewSandboxConfig config) : world_(world), config(std::move(config)) {}
  void RequestReviewFlow(std::function<void(const ReviewFlowInfo&)> onResult) override;
  void LaunchReviewFlow(const ReviewFlowInfo& info, std::function<void()> onFinished) override;

 private:
  World& world_;
  std::shared_ptr<char> life_ = std::make_shared<char>(0);

 public:
  ReviewSandboxConfig config;
  int requests = 0;
  int launches = 0;
  int finished = 0;
};

// ---------------------------------------------------------------------------------------------
// Attribution analytics: named events with text values.

class AnalyticsService {
 public:
  virtual ~AnalyticsService() = default;
  virtual void SendEvent(const std::string& name, const std::map<std::string, std::string>& values) = 0;
};

class AnalyticsSandbox final : public AnalyticsService {
 public:
  struct Event {
    std::string name;
    std::map<std::string, std::string> values;
  };
  void SendEvent(const std::string& name, const std::map<std::string, std::string>& values) override {
    events.push_back({name, values});
  }
  std::vector<Event> events;
};

// ---------------------------------------------------------------------------------------------
// The app store's purchase service.

enum class ProductType { Consumable, NonConsumable, Subscription };

struct ProductDefinition {
  std::string id;
  ProductType type = ProductType::Consumable;
  // Store name ("AppleAppStore", "GooglePlay") → the product's id there; empty: `id` everywhere.
  std::map<std::string, std::string> storeIds;
};

struct ProductMetadata {
  std::string isoCurrencyCode;
  std::string localizedPrice;  // a decimal number as text ("4.99")
};

struct Product {
  ProductDefinition definition;
  std::string storeSpecificId;
  bool availableToPurchase = true;
  std::string transactionID;  // of the purchase being processed
  ProductMetadata metadata;
};

enum class InitializationFailureReason { PurchasingUnavailable, NoProductsAvailable, AppNotKnown };
enum class PurchaseFailureReason {
  PurchasingUnavailable,
  ExistingPurchasePending,
  ProductUnavailable,
  SignatureInvalid,
  UserCancelled,
  PaymentDeclined,
  DuplicateTransaction,
  Unknown
};
enum class PurchaseProcessingResult { Complete, Pending };
const char* ReasonName(InitializationFailureReason reason);
const char* ReasonName(PurchaseFailureReason reason);

// The platform the game runs on, by its player name ("Android", "IPhonePlayer", "OSXPlayer", ...).
struct PurchasePlatform {
  static constexpr const char* Android = "Android";
  static constexpr const char* IPhonePlayer = "IPhonePlayer";
  static constexpr const char* OSXPlayer = "OSXPlayer";
};

class StoreController {
 public:
  virtual ~StoreController() = default;
  // The product with this id; null when the catalogue has none.
  virtual const Product* WithID(const std::string& id) const = 0;
  virtual void InitiatePurchase(const Product& product) = 0;
};

class StoreExtensions {
 public:
  virtual ~StoreExtensions() = default;
  // The Apple stores' restore; `onResult(success)` follows, and restored products arrive again
  // through ProcessPurchase.
  virtual void RestoreTransactions(std::function<void(bool success)> onResult) = 0;
};

struct PurchaseEventArgs {
  const Product& purchasedProduct;
};

class StoreListener {
 public:
  virtual ~StoreListener() = default;
  virtual void OnInitialized(StoreController& controller, StoreExtensions& extensions) = 0;
  virtual void OnInitializeFailed(InitializationFailureReason reason) = 0;
  virtual PurchaseProcessingResult ProcessPurchase(const PurchaseEventArgs& args) = 0;
  virtual void OnPurchaseFailed(const Product& product, PurchaseFailureReason reason) = 0;
};

class PurchaseService {
 public:
  virtual ~PurchaseService() = default;
  // Registers the catalogue; the listener's OnInitialized or OnInitializeFailed follows. The service
  // keeps only a weak reference to the listener: nothing is called once it is gone.
  virtual void Initialize(std::weak_ptr<StoreListener> listener, std::vector<ProductDefinition> products) = 0;
  virtual std::string Platform() const = 0;
};

struct PurchaseSandboxConfig {
  std::string platform = PurchasePlatform::Android;
  bool initFails = false;
  InitializationFailureReason initFailure = InitializationFailureReason::PurchasingUnavailable;
  // Products the store lists but offers as unavailable; products the store does not list at all.
  std::set<std::string> unavailable;
  std::set<std::string> unknown;
  // Purchases fail with this reason when set.
  bool purchaseFails = false;
  PurchaseFailureReason purchaseFailure = PurchaseFailureReason::UserCancelled;
  // The store reports each completed purchase this many times (a store may repeat a callback).
  int purchaseCallbacks = 1;
  std::string currency = "EUR";
  std::map<std::string, std::string> prices;  // product id → localized price; "0.99" when unlisted
  bool restoreSucceeds = true;
  std::vector<std::string> restorable;  // product ids handed back again by a restore
};

class PurchaseSandbox final : public PurchaseService, public StoreController, public StoreExtensions {
 public:
  PurchaseSandbox(World& world, PurchaseSandboxConfig config) : world_(world), config(std::move(config)) {}
  void Initialize(std::weak_ptr<StoreListener> listener, std::vector<ProductDefinition> products) override;
  std::string Platform() const override { return config.platform; }
  const Product* WithID(const std::string& id) const override;
  void InitiatePurchase(const Product& product) override;
  void RestoreTransactions(std::function<void(bool)> onResult) override;

 private:
  void Deliver(const std::string& productId);
  World& world_;
  std::shared_ptr<char> life_ = std::make_shared<char>(0);
  std::weak_ptr<StoreListener> listener_;
  std::vector<Product> products_;
  int nextTransaction_ = 1;

 public:
  PurchaseSandboxConfig config;
  std::vector<ProductDefinition> registered;
  std::vector<std::string> purchasesStarted;
  std::vector<PurchaseProcessingResult> results;
  int restores = 0;
};

// ---------------------------------------------------------------------------------------------

bool LoadCommerceSandboxConfig(const std::filesystem::path& file, AdsSandboxConfig& ads,
                               ReviewSandboxConfig& review, PurchaseSandboxConfig& purchases,
                               std::string& error);

class CommerceServices final : public ServiceBase {
 public:
  std::unique_ptr<AdsService> ads;
  std::unique_ptr<ReviewService> review;
  std::unique_ptr<AnalyticsService> analytics;
  std::unique_ptr<PurchaseService> purchases;

  // The World's services, made on first use: the sandboxes, configured by the data directory's
  // "commerce_sandbox.json" when present (an unreadable file is logged and the defaults are used).
  static CommerceServices& Of(World& world);

  // The sandboxes, for tests and tools; null when a part was replaced by something else.
  AdsSandbox* adsSandbox() const { return dynamic_cast<AdsSandbox*>(ads.get()); }
  ReviewSandbox* reviewSandbox() const { return dynamic_cast<ReviewSandbox*>(review.get()); }
  AnalyticsSandbox* analyticsSandbox() const { return dynamic_cast<AnalyticsSandbox*>(analytics.get()); }
  PurchaseSandbox* purchaseSandbox() const { return dynamic_cast<PurchaseSandbox*>(purchases.get()); }
};

}  // namespace vekt
