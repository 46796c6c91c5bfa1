#include "platform/store/store.h"

#include <algorithm>
#include <array>

#include "platform/core/run_backend.h"

namespace quen::engine::purchasing {
namespace {

constexpr std::array<std::string_view, 3> kInitializationNames{"PurchasingUnavailable", "NoProductsAvailable",
                                                               "AppNotKnown"};
constexpr std::array<std::string_view, 8> kPurchaseNames{"PurchasingUnavailable", "ExistingPurchasePending",
                                                         "ProductUnavailable",    "SignatureInvalid",
                                                         "UserCancelled",         "PaymentDeclined",
                                                         "DuplicateTransaction",  "Unknown"};

std::string Lower(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

std::string_view ReasonName(InitializationFailureReason reason) {
  auto i = static_cast<size_t>(reason);
  return i < kInitializationNames.size() ? kInitializationNames[i] : "Unknown";
}

std::string_view ReasonName(PurchaseFailureReason reason) {
  auto i = static_cast<size_t>(reason);
  return i < kPurchaseNames.size() ? kPurchaseNames[i] : "Unknown";
}

std::optional<InitializationFailureReason> InitializationFailureFromName(std::string_view name) {
  for (size_t i = 0; i < kInitializationNames.size(); ++i)
    if (kInitializationNames[i] == name) return static_cast<InitializationFailureReason>(i);
  return std::nullopt;
}

std::optional<PurchaseFailureReason> PurchaseFailureFromName(std::string_view name) {
  for (size_t i = 0; i < kPurchaseNames.size(); ++i)
    if (kPurchaseNames[i] == name) return static_cast<PurchaseFailureReason>(i);
  return std::nullopt;
}

std::string_view ProductTypeName(ProductType type) {
  switch (type) {
    case ProductType::Consumable: return "Consumable";
    case ProductType::NonConsumable: return "NonConsumable";
    case ProductType::Subscription: return "Subscription";
  }
  return "Consumable";
}

std::optional<ProductType> ProductTypeFromName(std::string_view name) {
  std::string n = Lower(name);
  if (n == "consumable") return ProductType::Consumable;
  if (n == "nonconsumable" || n == "non-consumable") return ProductType::NonConsumable;
  if (n == "subscription") return ProductType::Subscription;
  return std::nullopt;
}

Product::Product()
    : definition(std::make_shared<ProductDefinition>()), metadata(std::make_shared<ProductMetadata>()) {}

Product* ProductCollection::WithID(std::string_view id) const {
  for (const auto& p : all_)
    if (p->definition->id == id) return p.get();
  return nullptr;
}

Product* ProductCollection::WithStoreSpecificID(std::string_view id) const {
  for (const auto& p : all_)
    if (p->definition->storeSpecificId == id) return p.get();
  return nullptr;
}

ConfigurationBuilder& ConfigurationBuilder::AddProduct(std::string id, ProductType type,
                                                       std::vector<std::pair<std::string, std::string>> storeIds) {
  // A product added again under the same id replaces the earlier one, in its place.
  ProductRequest request{std::move(id), type, std::move(storeIds)};
  for (auto& p : products_)
    if (p.id == request.id) {
      p = std::move(request);
      return *this;
    }
  products_.push_back(std::move(request));
  return *this;
}

StoreBackend* StoreBackend::Find() { return RunBackend<StoreBackend>::Find(); }
StoreBackend& StoreBackend::Current() { return RunBackend<StoreBackend>::Current("store backend"); }
void StoreBackend::Install(std::shared_ptr<StoreBackend> backend) { RunBackend<StoreBackend>::Install(std::move(backend)); }

std::string Redacted(std::string_view secret) {
  constexpr size_t kShown = 6;
  if (secret.size() <= kShown) return std::string(secret.size(), '*');
  return std::string(secret.substr(0, kShown)) + "…(" + std::to_string(secret.size()) + " chars)";
}

}  // namespace quen::engine::purchasing
