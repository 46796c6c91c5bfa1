// The scripts' way to the store: they declare the catalogue (ProductDef), start the store
// (IAPManager.Initialize), buy and confirm; every answer of the store reaches them as a table of
// strings passed to a function of the Lua global "IAPManager". The manager grants nothing and
// keeps no purchase history: crediting a purchase is the scripts' (and the game server's) job,
// and an unconfirmed purchase stays open in the store, which delivers it again at the next start.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/event_of.h"
#include "platform/core/object.h"
#include "platform/core/runtime.h"
#include "platform/lua/call.h"
#include "platform/store/store.h"

namespace quen {

namespace purchasing = engine::purchasing;

enum class InitializationStatus : int32_t {
  PurchasingUnavailable = 0,
  NoProductsAvailable = 1,
  AppNotKnown = 2,
  NotInitialized = 3,
  InitializedSuccess = 4,
};
struct InitializationStatusTag {
  static const engine::TypeInfo& StaticType();
};

// One catalogue entry, built by the scripts.
class ProductDef : public engine::Reflected {
  QUEN_REFLECT(ProductDef)
 public:
  ProductDef(std::string gku, purchasing::ProductType type) : gku_(std::move(gku)), type_(type) {}
  static std::shared_ptr<ProductDef> Create(const std::string& strGKU, purchasing::ProductType ptype);
  // Records the id in one store; a store added again keeps its place and takes the new id.
  ProductDef* Add(const std::string& strStore, const std::string& strProductID);

  const std::string& GKU() const { return gku_; }
  purchasing::ProductType PType() const { return type_; }
  const std::vector<std::pair<std::string, std::string>>& StoreIds() const { return ids_; }

 private:
  std::string gku_;
  purchasing::ProductType type_;
  std::vector<std::pair<std::string, std::string>> ids_;
};

// One product as the game describes it.
class MarketProduct : public engine::Reflected {
  QUEN_REFLECT(MarketProduct)
 public:
  int32_t Index = 0, Id = 0;
  std::string GooglePlayProductId, AmazonProductId, IosStoreProductId, MacStoreProductId, WindowsStoreProductId;
  int32_t Type = 0;
  std::string Description;
  double Amount = 0, Promotion = 0;
  bool HasSpinPromotion = false;
  double Price = 0, Discount = 0;
  int32_t TagType = 0;
  // Price in the currency format of the current locale (the environment's LC_MONETARY).
  std::string GetFormattedPriceString() const;
};

class IAPSettings : public engine::Reflected {
  QUEN_REFLECT(IAPSettings)
 public:
  std::vector<std::shared_ptr<MarketProduct>> Products, Products_Special;
};

// The text "OnInitialized" gives for a product: the localised price without letters and spaces,
// a trailing non-digit (the currency sign, a whole UTF-8 character) moved to the front, and the
// ISO code before it all ("$1.99", "USD" → "USD$1.99"; "1,99 €", "EUR" → "EUR€1,99"). A price
// with nothing left gives the ISO code alone.
std::string PriceText(std::string_view localizedPrice, std::string_view isoCurrencyCode);

// How a locale writes amounts of money; FromLocale falls back to the invariant form ("¤1,234.50")
// for a locale that defines none (C, POSIX).
struct CurrencyFormat {
  std::string symbol = "¤";
  int decimals = 2;
  std::string decimalPoint = ".";
  std::string groupSeparator = ",";
  int groupSize = 3;  // 0: no grouping
  bool symbolFirst = true;
  bool spaceBetween = false;
  static CurrencyFormat FromLocale(const std::locale& locale);
  static CurrencyFormat Current();
  std::string Format(double amount) const;
};

class IAPManager : public engine::Reflected {
  QUEN_REFLECT(IAPManager)
 public:
  // The script-side callbacks: the global table "IAPManager", each called as a method with one
  // table of strings.
  class IIAPManager {
   public:
    IIAPManager() = default;
    explicit IIAPManager(lua::LuaInterface table) : table_(std::move(table)) {}
    bool bound() const { return table_.bound(); }
    void OnInitialized(const lua::LuaRef& t) const { table_.Invoke("OnInitialized", t); }
    void OnPurchaseFailed(const lua::LuaRef& t) const { table_.Invoke("OnPurchaseFailed", t); }
    void OnPurchaseSuccess(const lua::LuaRef& t) const { table_.Invoke("OnPurchaseSuccess", t); }
    void OnDeferredPurchase(const lua::LuaRef& t) const { table_.Invoke("OnDeferredPurchase", t); }

   private:
    lua::LuaInterface table_;
  };

  // The store library's listener, on behalf of its manager (which owns it: the store holds it
  // weakly, so a forgotten manager hears nothing more).
  class StoreListener final : public purchasing::IStoreListener {
   public:
    explicit StoreListener(IAPManager& manager) : manager_(manager) {}
    void OnInitialized(std::shared_ptr<purchasing::IStoreController> controller,
                       std::shared_ptr<purchasing::IExtensionProvider> extensions) override;
    void OnInitializeFailed(purchasing::InitializationFailureReason reason) override;
    purchasing::PurchaseProcessingResult ProcessPurchase(purchasing::Product& purchased) override;
    void OnPurchaseFailed(purchasing::Product& product, purchasing::PurchaseFailureReason reason) override;
    void OnDeferredPurchase(purchasing::Product& product);

   private:
    IAPManager& manager_;
  };

  using Registry = std::vector<std::pair<std::string, std::shared_ptr<ProductDef>>>;

  // Class-level, surviving a renewal of the instance.
  static inline engine::RunLocal<Registry> s_products;
  static inline engine::RunLocal<bool> IsPurchasing{false};
  static inline engine::RunLocal<bool> s_initialized{false};

  static void AddProduct(std::shared_ptr<ProductDef> pdef);
  static void AddProduct(const std::string& strGKU, std::shared_ptr<ProductDef> pdef);
  // Builds and starts the store once and returns the instance; `renew` starts over with the
  // registry as it is now.
  static IAPManager* Initialize(bool renew);
  static IAPManager* Instance();

  IAPManager();

  InitializationStatus status = InitializationStatus::NotInitialized;  // scripts: InitializationStatus
  std::shared_ptr<IAPSettings> settings;                               // scripts: IAPSettings
  engine::Event OnPurchasingDisabled;
  engine::EventOf<purchasing::Product*, purchasing::PurchaseFailureReason> OnPurchaseFailed;

  bool Purchase(const std::string& id, const std::string& payload);
  void FinishTransaction(const std::string& id);
  void FinishTransaction(const std::string& id, const std::string& unexpiredTransactionId) {}
  void RestoreTransactions(std::function<void(bool)> callback) {}
  void ContinuePromotionalPurchases() {}
  void SetStorePromotionVisibility(const std::string& id, bool isVisible) {}
  std::vector<purchasing::Product*> GetProducts() const;
  purchasing::Product* GetProduct(const std::string& id) const;
  purchasing::Product* GetProduct_SpecificID(const std::string& id) const;
  MarketProduct* GetMarketProduct_SpecificID(const std::string& id) const;
  // The AppsFlyer purchase event "af_purchase".
  void SendAFEvent(const std::string& price, const std::string& productId);

  bool callbacksBound() const { return iIAPManager.bound(); }

 private:
  void Start();
  // Calls a script callback; a script error is logged, never thrown into the store.
  void Notify(void (IIAPManager::*callback)(const lua::LuaRef&) const, const char* name, const lua::LuaRef& table);

  static inline engine::RunLocal<std::shared_ptr<IAPManager>> s_instance;
  IIAPManager iIAPManager;
  std::shared_ptr<StoreListener> listener_;
  std::shared_ptr<purchasing::IStoreController> controller_;
  std::shared_ptr<purchasing::IExtensionProvider> extensions_;
  purchasing::IGooglePlayStoreExtensions* googlePlay_ = nullptr;
  // Purchases handed to the store whose outcome has not come: a refusal of a second purchase
  // leaves IsPurchasing set while the first is still on its way.
  int handedOver_ = 0;
};

}  // namespace quen
