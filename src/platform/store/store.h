// The in-app purchasing library as the shell uses it: a configuration of products handed to the
// store with a listener; the store answers on the main thread, in a later frame, with a controller
// (the products it knows, purchases, confirmations) and its extensions, or with the reason it
// cannot sell. A purchase is answered with "process purchase" (the listener keeps it pending until
// it is confirmed) or with "purchase failed".
//
// A phone's store cannot exist on a desktop: the run's backend is chosen from the framework
// settings ([Engine] Store, in platform/backends); "sim" simulates Google Play.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/object.h"

namespace quen::engine::purchasing {

enum class ProductType : int { Consumable = 0, NonConsumable = 1, Subscription = 2 };

// The first three values are also those of the scripts' initialisation status.
enum class InitializationFailureReason : int { PurchasingUnavailable = 0, NoProductsAvailable = 1, AppNotKnown = 2 };

enum class PurchaseFailureReason : int {
  PurchasingUnavailable = 0,
  ExistingPurchasePending = 1,
  ProductUnavailable = 2,
  SignatureInvalid = 3,
  UserCancelled = 4,
  PaymentDeclined = 5,
  DuplicateTransaction = 6,
  Unknown = 7,
};

// What the listener answers to a purchase: done with it, or keep it open until it is confirmed.
enum class PurchaseProcessingResult : int { Complete = 0, Pending = 1 };

std::string_view ReasonName(InitializationFailureReason reason);
std::string_view ReasonName(PurchaseFailureReason reason);
std::optional<InitializationFailureReason> InitializationFailureFromName(std::string_view name);
std::optional<PurchaseFailureReason> PurchaseFailureFromName(std::string_view name);
std::string_view ProductTypeName(ProductType type);
// "consumable", "nonconsumable" (or "non-consumable"), "subscription", in any letter case.
std::optional<ProductType> ProductTypeFromName(std::string_view name);

class ProductDefinition : public Reflected {
  QUEN_REFLECT(ProductDefinition)
 public:
  std::string id;               // the generic id the scripts use
  std::string storeSpecificId;  // the id in the store that sells it
  ProductType type = ProductType::Consumable;
};

class ProductMetadata : public Reflected {
  QUEN_REFLECT(ProductMetadata)
 public:
  std::string localizedPriceString;
  std::string localizedTitle;
  std::string localizedDescription;
  std::string isoCurrencyCode;
  double localizedPrice = 0;
};

// A product as the store knows it. The receipt and transaction id belong to its latest purchase
// and are absent when it has none open.
class Product : public Reflected {
  QUEN_REFLECT(Product)
 public:
  Product();
  std::shared_ptr<ProductDefinition> definition;
  std::shared_ptr<ProductMetadata> metadata;
  bool availableToPurchase = false;
  std::optional<std::string> receipt;
  std::optional<std::string> transactionID;
  bool hasReceipt() const { return receipt.has_value(); }
};

class ProductCollection {
 public:
  const std::vector<std::shared_ptr<Product>>& all() const { return all_; }
  Product* WithID(std::string_view id) const;
  Product* WithStoreSpecificID(std::string_view id) const;
  void Add(std::shared_ptr<Product> product) { all_.push_back(std::move(product)); }

 private:
  std::vector<std::shared_ptr<Product>> all_;
};

// One product of the configuration: its id, kind and store-specific ids, each tagged with the
// name of the store it belongs to ("GooglePlay", "AppleAppStore" …).
struct ProductRequest {
  std::string id;
  ProductType type = ProductType::Consumable;
  std::vector<std::pair<std::string, std::string>> storeIds;  // (store name, store-specific id)
};

class ConfigurationBuilder {
 public:
  ConfigurationBuilder& AddProduct(std::string id, ProductType type,
                                   std::vector<std::pair<std::string, std::string>> storeIds);
  const std::vector<ProductRequest>& products() const { return products_; }
  // The Google Play configuration: told when a purchase waits for a later payment.
  std::function<void(Product&)> deferredPurchaseListener;

 private:
  std::vector<ProductRequest> products_;
};

class IStoreController {
 public:
  virtual ~IStoreController() = default;
  virtual const ProductCollection& products() const = 0;
  // The outcome reaches the listener in a later frame.
  virtual void InitiatePurchase(Product& product, const std::string& payload) = 0;
  // Closes the product's open purchase.
  virtual void ConfirmPendingPurchase(Product& product) = 0;
};

class IGooglePlayStoreExtensions {
 public:
  virtual ~IGooglePlayStoreExtensions() = default;
  // Whether the product's purchase waits for its payment.
  virtual bool IsPurchasedProductDeferred(const Product& product) const = 0;
};

class IExtensionProvider {
 public:
  virtual ~IExtensionProvider() = default;
  // Null when the store is not Google Play.
  virtual IGooglePlayStoreExtensions* GooglePlay() = 0;
};

// Called on the main thread, from the store's step of a frame.
class IStoreListener {
 public:
  virtual ~IStoreListener() = default;
  virtual void OnInitialized(std::shared_ptr<IStoreController> controller,
                             std::shared_ptr<IExtensionProvider> extensions) = 0;
  virtual void OnInitializeFailed(InitializationFailureReason reason) = 0;
  virtual PurchaseProcessingResult ProcessPurchase(Product& purchased) = 0;
  virtual void OnPurchaseFailed(Product& product, PurchaseFailureReason reason) = 0;
};

class StoreBackend {
 public:
  virtual ~StoreBackend() = default;
  virtual std::string_view name() const = 0;
  // Starts the store for the listener, which is held weakly: a listener that has gone hears
  // nothing more. Each call starts a session of its own.
  virtual void Initialize(std::weak_ptr<IStoreListener> listener, ConfigurationBuilder builder) = 0;

  // The current run's store; a logic error when the run chose none (its start-up declares the
  // backends' table, which chooses).
  static StoreBackend& Current();
  static StoreBackend* Find();
  static void Install(std::shared_ptr<StoreBackend> backend);
};

// A purchase token or a signature as logs may show it: its first characters and its length.
std::string Redacted(std::string_view secret);

}  // namespace quen::engine::purchasing
