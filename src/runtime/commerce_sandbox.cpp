// Stand-ins for the advertisement, review, analytics and purchase services on a development machine.
#include "platform/commerce.h"
#include "platform/json.h"
#include "runtime/settings_file.h"

namespace vekt {

namespace {

// Runs `call` in a later scheduler phase, unless the sandbox behind `life` is gone by then.
void Later(World& world, const std::shared_ptr<char>& life, std::string name, std::function<void()> call) {
  // The queued call holds only a weak reference, so waiting in the scheduler does not keep `life`
  // alive. The lambdas passed in capture a raw `this`, so the expiry check has to come before
  // `call()` touches any member.
  std::weak_ptr<char> alive = life;
  world.scheduler().Invoke(nullptr, std::move(name), 0, [alive, call = std::move(call)] {
    if (!alive.expired()) call();
  });
}

// One row of a table that is read both ways: NameIn turns a value into its text, ReadNamed turns
// text from the settings file into a value. Renaming an entry therefore changes both what
// ReasonName returns and what the file may contain.
template <class E>
struct NamedValue {
  const char* name;
  E value;
};

constexpr NamedValue<InitializationFailureReason> kInitReasons[] = {
    {"PurchasingUnavailable", InitializationFailureReason::PurchasingUnavailable},
    {"NoProductsAvailable", InitializationFailureReason::NoProductsAvailable},
    {"AppNotKnown", InitializationFailureReason::AppNotKnown}};

constexpr NamedValue<PurchaseFailureReason> kPurchaseReasons[] = {
    {"PurchasingUnavailable", PurchaseFailureReason::PurchasingUnavailable},
    {"ExistingPurchasePending", PurchaseFailureReason::ExistingPurchasePending},
    {"ProductUnavailable", PurchaseFailureReason::ProductUnavailable},
    {"SignatureInvalid", PurchaseFailureReason::SignatureInvalid},
    {"UserCancelled", PurchaseFailureReason::UserCancelled},
    {"PaymentDeclined", PurchaseFailureReason::PaymentDeclined},
    {"DuplicateTransaction", PurchaseFailureReason::DuplicateTransaction},
    {"Unknown", PurchaseFailureReason::Unknown}};

// Linear search; a value without a row yields "Unknown". Only the purchase table has a row of that
// name, so ReadNamed refuses "Unknown" as an initialisation failure.
template <class E, size_t N>
const char* NameIn(const NamedValue<E> (&table)[N], E value) {
  for (const auto& e : table)
    if (e.value == value) return e.name;
  return "Unknown";
}

// Answers an error text, empty on success. `out` is written only on a match, so the caller's
// default survives an empty name, a read error or an unknown name.
template <class E, size_t N>
std::string ReadNamed(const Json& doc, const char* key, const NamedValue<E> (&table)[N], E& out) {
  std::string name;
  if (std::string e = ReadKey(doc, key, name); !e.empty() || name.empty()) return e;
  for (const auto& entry : table) {
    if (name == entry.name) {
      out = entry.value;
      return {};
    }
  }
  return std::string(key) + ": unknown value \"" + name + "\"";
}

// The whole list is evaluated before this runs, so a failed ReadKey does not stop the ones after
// it; the earliest error in written order is the one reported.
std::string FirstError(std::initializer_list<std::string> errors) {
  for (const auto& e : errors)
    if (!e.empty()) return e;
  return {};
}

}  // namespace

const char* ReasonName(InitializationFailureReason reason) {
  return NameIn(kInitReasons, reason);
}
const char* ReasonName(PurchaseFailureReason reason) {
  return NameIn(kPurchaseReasons, reason);
}

// ---------------------------------------------------------------------------------------------

void AdsSandbox::ShowInterstitial(std::function<void(const std::string&)> onClosed) {
  ++interstitialsShown;
  Later(world_, life_, "AdsSandbox.InterstitialClosed", [this, onClosed = std::move(onClosed)] {
    // The config is read when the callback runs, not when the ad was requested, so a change made
    // in between shows up here.
    if (onClosed) onClosed(config.advertiser);
  });
}

void AdsSandbox::ShowRewardedVideo(std::function<void(bool, const std::string&)> onClosed) {
  ++rewardedShown;
  Later(world_, life_, "AdsSandbox.RewardedClosed", [this, onClosed = std::move(onClosed)] {
    if (onClosed) onClosed(config.rewardedCompleted, config.advertiser);
  });
}

void ReviewSandbox::RequestReviewFlow(std::function<void(const ReviewFlowInfo&)> onResult) {
  ++requests;
  Later(world_, life_, "ReviewSandbox.Request", [this, onResult = std::move(onResult)] {
    ReviewFlowInfo info{config.requestError, requests};
    if (onResult) onResult(info);
  });
}

void ReviewSandbox::LaunchReviewFlow(const ReviewFlowInfo& /*info*/, std::function<void()> onFinished) {
  // Counted at the call, while `finished` rises only when the deferred part runs; until then the
  // two differ by the flows still open.
  ++launches;
  Later(world_, life_, "ReviewSandbox.Launch", [this, onFinished = std::move(onFinished)] {
    ++finished;
    if (onFinished) onFinished();
  });
}

// ---------------------------------------------------------------------------------------------

void PurchaseSandbox::Initialize(std::weak_ptr<StoreListener> listener,
                                 std::vector<ProductDefinition> products) {
  // Held weakly and locked again at each delivery, so a listener destroyed in the meantime simply
  // receives nothing.
  listener_ = std::move(listener);
  // Copied before the loop, which moves the definitions out of `products`. This copy also keeps
  // the ids that the loop skips as unknown.
  registered = products;
  products_.clear();
  for (auto& def : products) {
    // An unknown product gets no entry at all, so WithID answers null for it; an unavailable one
    // is listed with availableToPurchase false.
    if (config.unknown.count(def.id)) continue;
    Product p;
    auto store =
        def.storeIds.find(config.platform == PurchasePlatform::Android ? "GooglePlay" : "AppleAppStore");
    // Without an id for the configured store the product's own id is used: "gems" with a
    // GooglePlay id "gems_gp" becomes "gems_gp" on Android, and stays "gems" if that entry is
    // missing.
    p.storeSpecificId = store != def.storeIds.end() ? store->second : def.id;
    p.availableToPurchase = !config.unavailable.count(def.id);
    p.metadata.isoCurrencyCode = config.currency;
    auto price = config.prices.find(def.id);
    p.metadata.localizedPrice = price != config.prices.end() ? price->second : "0.99";
    // The move must stay last: `store` points into `def.storeIds`, and the lookups above need
    // `def.id`.
    p.definition = std::move(def);
    products_.push_back(std::move(p));
  }
  // The product list is complete before this is queued, so the listener can look products up from
  // inside OnInitialized. The same object is passed for both of its parameters.
  Later(world_, life_, "PurchaseSandbox.Initialized", [this] {
    auto l = listener_.lock();
    if (!l) return;
    if (config.initFails)
      l->OnInitializeFailed(config.initFailure);
    else
      l->OnInitialized(*this, *this);
  });
}

// The pointer refers to an element of `products_`, so it must not be kept across another
// Initialize, which rebuilds the list.
const Product* PurchaseSandbox::WithID(const std::string& id) const {
  for (const auto& p : products_)
    if (p.definition.id == id) return &p;
  return nullptr;
}

// Shared by purchases and restores. Nothing is recorded when the listener is gone or the id is not
// in the list; otherwise the listener's answer is appended to `results`.
void PurchaseSandbox::Deliver(const std::string& productId) {
  auto l = listener_.lock();
  if (!l) return;
  for (auto& p : products_) {
    if (p.definition.id != productId) continue;
    results.push_back(l->ProcessPurchase(PurchaseEventArgs{p}));
    return;
  }
}

void PurchaseSandbox::InitiatePurchase(const Product& product) {
  // The id is copied because the deferred calls run after this function returns, when the
  // `product` reference may no longer be valid.
  std::string id = product.definition.id;
  purchasesStarted.push_back(id);
  // Whether the purchase fails is decided now, but the reason is read at delivery. A failing
  // purchase uses up no transaction number.
  if (config.purchaseFails) {
    Later(world_, life_, "PurchaseSandbox.Failed", [this, id] {
      auto l = listener_.lock();
      // Looked up again by id, since Initialize may have replaced the list since the purchase
      // began.
      if (const Product* p = WithID(id); p && l) l->OnPurchaseFailed(*p, config.purchaseFailure);
    });
    return;
  }
  std::string txn = "sandbox-txn-" + std::to_string(nextTransaction_++);
  for (auto& p : products_)
    if (p.definition.id == id) p.transactionID = txn;
  // At least one callback is queued, even for a count of 0 or less. With a count of 3,
  // ProcessPurchase runs three times for the one transaction number taken above, which lets a
  // listener's handling of duplicates be exercised.
  for (int i = 0; i < std::max(config.purchaseCallbacks, 1); ++i)
    Later(world_, life_, "PurchaseSandbox.Purchased", [this, id] { Deliver(id); });
}

void PurchaseSandbox::RestoreTransactions(std::function<void(bool)> onResult) {
  ++restores;
  Later(world_, life_, "PurchaseSandbox.Restored", [this, onResult = std::move(onResult)] {
    // Restored products reach the listener before `onResult` runs, in the order of `restorable`;
    // ids missing from the product list are passed over. On failure nothing is delivered and
    // `onResult` gets false.
    if (config.restoreSucceeds)
      for (const auto& id : config.restorable) Deliver(id);
    if (onResult) onResult(config.restoreSucceeds);
  });
}

// ---------------------------------------------------------------------------------------------

bool LoadCommerceSandboxConfig(const std::filesystem::path& file, AdsSandboxConfig& ads,
                               ReviewSandboxConfig& review, PurchaseSandboxConfig& purchases,
                               std::string& error) {
  Json doc;
  if (!ReadJsonObjectFile(file, doc, error)) return false;
  // Reading goes into local copies that are moved out only at the very end, so a file with any
  // error leaves the caller's three configs untouched.
  AdsSandboxConfig a;
  ReviewSandboxConfig r;
  PurchaseSandboxConfig p;
  std::string e;
  // Null means either that the section is absent, which keeps its defaults, or that it has the
  // wrong type, which also sets `e`. Callers tell the two apart by `e`.
  auto section = [&](const char* name) -> const Json* {
    auto it = doc.find(name);
    if (it == doc.end()) return nullptr;
    if (!it->is_object()) {
      e = std::string(name) + ": not an object";
      return nullptr;
    }
    return &*it;
  };
  if (const Json* s = section("ads")) {
    e = FirstError({ReadKey(*s, "interstitialReady", a.interstitialReady),
                    ReadKey(*s, "rewardedReady", a.rewardedReady),
                    ReadKey(*s, "rewardedCompleted", a.rewardedCompleted),
                    ReadKey(*s, "bannerOnScreen", a.bannerOnScreen), ReadKey(*s, "debug", a.debug),
                    ReadKey(*s, "advertiser", a.advertiser)});
    if (!e.empty()) e = "ads." + e;
  }
  // Needed because the reads below assign `e` afresh: without the check, a valid later section
  // would overwrite an earlier error with an empty text and the file would be accepted.
  if (e.empty()) {
    if (const Json* s = section("review")) {
      e = ReadKey(*s, "requestError", r.requestError);
      if (!e.empty()) e = "review." + e;
    }
  }
  if (e.empty()) {
    if (const Json* s = section("purchases")) {
      e = FirstError({ReadKey(*s, "platform", p.platform), ReadKey(*s, "initFails", p.initFails),
                      ReadNamed(*s, "initFailure", kInitReasons, p.initFailure),
                      ReadKey(*s, "unavailable", p.unavailable), ReadKey(*s, "unknown", p.unknown),
                      ReadKey(*s, "purchaseFails", p.purchaseFails),
                      ReadNamed(*s, "purchaseFailure", kPurchaseReasons, p.purchaseFailure),
                      ReadKey(*s, "purchaseCallbacks", p.purchaseCallbacks),
                      ReadKey(*s, "currency", p.currency), ReadKey(*s, "prices", p.prices),
                      ReadKey(*s, "restoreSucceeds", p.restoreSucceeds),
                      ReadKey(*s, "restorable", p.restorable)});
      // The prefix gives the path of the entry, as in: purchases.purchaseFailure: unknown value
      // "Foo".
      if (!e.empty()) e = "purchases." + e;
    }
  }
  if (!e.empty()) {
    error = file.string() + ": " + e;
    return false;
  }
  ads = std::move(a);
  review = std::move(r);
  purchases = std::move(p);
  return true;
}

CommerceServices& CommerceServices::Of(World& world) {
  if (CommerceServices* s = world.GetService<CommerceServices>()) return *s;
  CommerceServices& s = world.EmplaceService<CommerceServices>();
  AdsSandboxConfig ads;
  ReviewSandboxConfig review;
  PurchaseSandboxConfig purchases;
  // Without a data directory or a settings file the defaults apply silently; a file that exists
  // but cannot be read is logged, and the services still start with defaults.
  if (!world.options().dataDir.empty()) {
    std::filesystem::path file = world.options().dataDir / "commerce_sandbox.json";
    std::string error;
    if (std::filesystem::exists(file) && !LoadCommerceSandboxConfig(file, ads, review, purchases, error)) {
      world.log().Error("The commerce sandbox settings could not be read: " + error);
      ads = {};
      review = {};
      purchases = {};
    }
  }
  s.ads = std::make_unique<AdsSandbox>(world, std::move(ads));
  s.review = std::make_unique<ReviewSandbox>(world, std::move(review));
  s.analytics = std::make_unique<AnalyticsSandbox>();
  s.purchases = std::make_unique<PurchaseSandbox>(world, std::move(purchases));
  return s;
}

}  // namespace vekt
