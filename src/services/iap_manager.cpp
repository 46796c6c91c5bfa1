#include "services/iap_manager.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <cmath>
#include <locale>

#include "lua/lua_module.h"
#include "platform/base/log.h"
#include "services/attribution.h"

namespace quen {
namespace {

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The member as text: a string as it stands, any other JSON value in its JSON form; nothing when
// absent or null.
std::optional<std::string> MemberText(const rapidjson::Value& object, const char* key) {
  if (!object.IsObject()) return std::nullopt;
  auto it = object.FindMember(key);
  if (it == object.MemberEnd() || it->value.IsNull()) return std::nullopt;
  if (it->value.IsString()) return std::string(it->value.GetString(), it->value.GetStringLength());
  if (it->value.IsInt64()) return std::to_string(it->value.GetInt64());
  if (it->value.IsBool()) return it->value.GetBool() ? "true" : "false";
  return std::nullopt;
}

}  // namespace

// ---- catalogue entries

std::shared_ptr<ProductDef> ProductDef::Create(const std::string& strGKU, purchasing::ProductType ptype) {
  return std::make_shared<ProductDef>(strGKU, ptype);
}

ProductDef* ProductDef::Add(const std::string& strStore, const std::string& strProductID) {
  for (auto& [store, id] : ids_)
    if (store == strStore) {
      id = strProductID;
      return this;
    }
  ids_.emplace_back(strStore, strProductID);
  return this;
}

// ---- prices

std::string PriceText(std::string_view localizedPrice, std::string_view isoCurrencyCode) {
  std::string cleaned;
  for (char c : localizedPrice)
    if (!IsAsciiLetter(c) && c != ' ') cleaned += c;
  if (!cleaned.empty() && !(cleaned.back() >= '0' && cleaned.back() <= '9')) {
    // The last character, whole: back over UTF-8 continuation bytes to its first byte.
    size_t start = cleaned.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(cleaned[start]) & 0xC0) == 0x80) --start;
    cleaned = cleaned.substr(start) + cleaned.substr(0, start);
  }
  return std::string(isoCurrencyCode) + cleaned;
}

CurrencyFormat CurrencyFormat::FromLocale(const std::locale& locale) {
  CurrencyFormat f;
  const auto& punct = std::use_facet<std::moneypunct<char, false>>(locale);
  std::string symbol = punct.curr_symbol();
  if (symbol.empty()) return f;  // the locale writes no money: the invariant form
  f.symbol = symbol;
  f.decimals = punct.frac_digits() >= 0 && punct.frac_digits() < 10 ? punct.frac_digits() : 2;
  f.decimalPoint = std::string(1, punct.decimal_point());
  std::string grouping = punct.grouping();
  f.groupSize = grouping.empty() || grouping[0] <= 0 || grouping[0] == CHAR_MAX ? 0 : grouping[0];
  f.groupSeparator = std::string(1, punct.thousands_sep());
  std::money_base::pattern p = punct.pos_format();
  int symbolAt = -1, valueAt = -1;
  for (int i = 0; i < 4; ++i) {
    if (p.field[i] == std::money_base::symbol) symbolAt = i;
    if (p.field[i] == std::money_base::value) valueAt = i;
    if (p.field[i] == std::money_base::space) f.spaceBetween = true;
  }
  f.symbolFirst = symbolAt < valueAt;
  return f;
}

CurrencyFormat CurrencyFormat::Current() {
  try {
    return FromLocale(std::locale(""));
  } catch (const std::runtime_error&) {
    return {};  // the environment names a locale that is not installed
  }
}

std::string CurrencyFormat::Format(double amount) const {
  if (!std::isfinite(amount)) amount = 0;
  double scale = std::pow(10.0, decimals);
  long long units = std::llround(std::fabs(amount) * scale);
  long long whole = static_cast<long long>(units / static_cast<long long>(scale));
  long long fraction = units - whole * static_cast<long long>(scale);
  std::string digits = std::to_string(whole);
  std::string grouped;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (groupSize > 0 && i > 0 && (digits.size() - i) % groupSize == 0) grouped += groupSeparator;
    grouped += digits[i];
  }
  if (decimals > 0) {
    std::string f = std::to_string(fraction);
    grouped += decimalPoint + std::string(static_cast<size_t>(decimals) - f.size(), '0') + f;
  }
  std::string space = spaceBetween ? " " : "";
  std::string text = symbolFirst ? symbol + space + grouped : grouped + space + symbol;
  return amount < 0 && units > 0 ? "-" + text : text;
}

std::string MarketProduct::GetFormattedPriceString() const { return CurrencyFormat::Current().Format(Price); }

// ---- the manager

void IAPManager::AddProduct(std::shared_ptr<ProductDef> pdef) {
  if (!pdef) {
    log::Error("IAPManager.AddProduct: no product given");
    return;
  }
  std::string key = pdef->GKU();
  AddProduct(key, std::move(pdef));
}

void IAPManager::AddProduct(const std::string& strGKU, std::shared_ptr<ProductDef> pdef) {
  if (!pdef) {
    log::Errorf("IAPManager.AddProduct: no product given for \"{}\"", strGKU);
    return;
  }
  Registry& registry = s_products;
  for (auto& [key, def] : registry)
    if (key == strGKU) {
      def = std::move(pdef);
      return;
    }
  registry.emplace_back(strGKU, std::move(pdef));
}

IAPManager* IAPManager::Instance() { return s_instance.get().get(); }

IAPManager::IAPManager() {
  // Without a Lua environment, or without the global, the manager works but calls nobody.
  if (Vornkit::LuaModule::Instance()) iIAPManager = IIAPManager(lua::LuaInterface::BindGlobal("IAPManager"));
  listener_ = std::make_shared<StoreListener>(*this);
}

IAPManager* IAPManager::Initialize(bool renew) {
  if (renew) {
    s_instance = nullptr;
    s_initialized = false;
  }
  if (s_initialized && s_instance.get()) return Instance();
  s_instance = std::make_shared<IAPManager>();
  Instance()->Start();
  return Instance();
}

void IAPManager::Start() {
  purchasing::ConfigurationBuilder builder;
  std::weak_ptr<StoreListener> weak = listener_;
  builder.deferredPurchaseListener = [weak](purchasing::Product& product) {
    if (auto l = weak.lock()) l->OnDeferredPurchase(product);
  };
  for (const auto& [key, def] : s_products.get()) builder.AddProduct(key, def->PType(), def->StoreIds());
  purchasing::StoreBackend::Current().Initialize(listener_, std::move(builder));
  s_initialized = true;
  log::Info("IAPManager Initialize!");
}

void IAPManager::Notify(void (IIAPManager::*callback)(const lua::LuaRef&) const, const char* name,
                        const lua::LuaRef& table) {
  if (!iIAPManager.bound()) return;
  try {
    (iIAPManager.*callback)(table);
  } catch (const std::exception& e) {
    log::Errorf("IAPManager: the script's {} failed: {}", name, e.what());
  }
}

bool IAPManager::Purchase(const std::string& id, const std::string& payload) {
  purchasing::Product* product = controller_ ? controller_->products().WithID(id) : nullptr;
  if (product) {
    IsPurchasing = true;
    ++handedOver_;
    controller_->InitiatePurchase(*product, payload);
    return true;
  }
  log::Info("Purchase Null Product:" + id);
  IsPurchasing = false;
  Notify(&IIAPManager::OnPurchaseFailed, "OnPurchaseFailed",
         lua::TableBuilder().Set("productId", id).Set("reason", "Purchase Null Product").Set("transactionId", ""));
  return false;
}

void IAPManager::FinishTransaction(const std::string& id) {
  purchasing::Product* product = GetProduct(id);
  if (!product) {
    log::Warningf("IAPManager.FinishTransaction: the store has no product \"{}\"; nothing to confirm", id);
    return;
  }
  controller_->ConfirmPendingPurchase(*product);
}

std::vector<purchasing::Product*> IAPManager::GetProducts() const {
  std::vector<purchasing::Product*> out;
  if (controller_)
    for (const auto& p : controller_->products().all()) out.push_back(p.get());
  return out;
}

purchasing::Product* IAPManager::GetProduct(const std::string& id) const {
  return controller_ ? controller_->products().WithID(id) : nullptr;
}

purchasing::Product* IAPManager::GetProduct_SpecificID(const std::string& id) const {
  return controller_ ? controller_->products().WithStoreSpecificID(id) : nullptr;
}

MarketProduct* IAPManager::GetMarketProduct_SpecificID(const std::string& id) const {
  if (!settings) return nullptr;
  for (const auto* list : {&settings->Products, &settings->Products_Special})
    for (const auto& p : *list)
      if (p && p->GooglePlayProductId == id) return p.get();
  return nullptr;
}

void IAPManager::SendAFEvent(const std::string& price, const std::string& productId) {
  services::SendAttributionEvent("af_purchase", {{"af_revenue", price},
                                                 {"af_price", price},
                                                 {"af_content_type", productId},
                                                 {"af_currency", "USD"},
                                                 {"af_quantity", "1"}});
}

// ---- the store's answers

void IAPManager::StoreListener::OnInitialized(std::shared_ptr<purchasing::IStoreController> controller,
                                              std::shared_ptr<purchasing::IExtensionProvider> extensions) {
  IAPManager& m = manager_;
  m.controller_ = std::move(controller);
  m.extensions_ = std::move(extensions);
  m.status = InitializationStatus::InitializedSuccess;
  log::Info("StoreListener OnInitialized");
  m.googlePlay_ = m.extensions_ ? m.extensions_->GooglePlay() : nullptr;
  log::Info("Available items:");
  lua::LuaRef table;
  if (m.iIAPManager.bound()) table = lua::TableBuilder();
  for (const auto& p : m.controller_->products().all()) {
    if (!p->availableToPurchase) continue;
    if (m.iIAPManager.bound())
      table.Set(p->definition->id.c_str(), PriceText(p->metadata->localizedPriceString, p->metadata->isoCurrencyCode));
    log::Info(p->metadata->localizedTitle);
  }
  m.Notify(&IIAPManager::OnInitialized, "OnInitialized", table);
}

void IAPManager::StoreListener::OnInitializeFailed(purchasing::InitializationFailureReason reason) {
  using R = purchasing::InitializationFailureReason;
  log::Error("OnInitializeFailed " + std::string(purchasing::ReasonName(reason)));
  manager_.status = static_cast<InitializationStatus>(reason);
  switch (reason) {
    case R::PurchasingUnavailable:
      manager_.OnPurchasingDisabled();
      log::Error("PurchasingUnavailable");
      break;
    case R::NoProductsAvailable:
      log::Error("No products available for purchase! check your IAPSettings.");
      break;
    case R::AppNotKnown:
      log::Error("Is your App correctly uploaded on the relevant publisher console?");
      break;
  }
}

purchasing::PurchaseProcessingResult IAPManager::StoreListener::ProcessPurchase(purchasing::Product& product) {
  IAPManager& m = manager_;
  const std::string& id = product.definition->id;
  log::Info("Processing Purchase: " + id);
  // Paid later: the scripts heard of it as a deferred purchase, and hear again once it is paid.
  if (m.googlePlay_ && m.googlePlay_->IsPurchasedProductDeferred(product))
    return purchasing::PurchaseProcessingResult::Pending;
  if (product.hasReceipt()) {
    log::Info("ProcessPurchase 2");
    rapidjson::Document receipt;
    receipt.Parse(product.receipt->data(), product.receipt->size());
    if (receipt.HasParseError() || !receipt.IsObject()) {
      log::Errorf("ProcessPurchase: the receipt of {} is not a JSON object; the purchase stays open in the store", id);
    } else if (m.iIAPManager.bound()) {
      std::optional<std::string> store = MemberText(receipt, "Store");
      std::optional<std::string> transaction = MemberText(receipt, "TransactionID");
      std::optional<std::string> payload = MemberText(receipt, "Payload");
      lua::LuaRef table = lua::TableBuilder();
      if (store) table.Set("store", *store);
      table.Set("productId", id);
      if (transaction) table.Set("transactionId", *transaction);
      std::string storeName = store.value_or("");
      if (storeName == "GooglePlay") {
        rapidjson::Document inner;
        if (payload) inner.Parse(payload->data(), payload->size());
        if (payload && !inner.HasParseError()) {
          if (auto json = MemberText(inner, "json")) table.Set("purchaseData", *json);
          if (auto signature = MemberText(inner, "signature")) table.Set("dataSignature", *signature);
        }
      } else if (storeName == "AppleAppStore") {
        if (payload) table.Set("purchaseData", *payload);
      } else if (storeName == "AmazonApps") {
        log::Info("purchase case AmazonApps.Name");
        table.Set("purchaseData", *product.receipt);
      } else if (storeName == "WinRT") {
        log::Info("purchase case WindowsStore.Name");
        table.Set("purchaseData", *product.receipt);
      }
      m.Notify(&IIAPManager::OnPurchaseSuccess, "OnPurchaseSuccess", table);
    }
  }
  IsPurchasing = false;
  m.handedOver_ = std::max(0, m.handedOver_ - 1);
  return purchasing::PurchaseProcessingResult::Pending;
}

void IAPManager::StoreListener::OnPurchaseFailed(purchasing::Product& product, purchasing::PurchaseFailureReason reason) {
  IAPManager& m = manager_;
  std::string reasonName(purchasing::ReasonName(reason));
  log::Info("OnPurchaseFailed: id = " + product.definition->id + "; reason = " + reasonName);
  m.handedOver_ = std::max(0, m.handedOver_ - 1);
  // Refused because another purchase is in progress: that one goes on, and the flag stays set
  // until its own outcome.
  bool another = reason == purchasing::PurchaseFailureReason::ExistingPurchasePending && m.handedOver_ > 0;
  if (!another) IsPurchasing = false;
  if (m.iIAPManager.bound()) {
    lua::LuaRef table = lua::TableBuilder().Set("productId", product.definition->id).Set("reason", reasonName);
    if (product.transactionID) table.Set("transactionId", *product.transactionID);
    m.Notify(&IIAPManager::OnPurchaseFailed, "OnPurchaseFailed", table);
  }
  m.OnPurchaseFailed(&product, reason);
}

void IAPManager::StoreListener::OnDeferredPurchase(purchasing::Product& product) {
  log::Info("Purchase of " + product.definition->id + " is deferred");
  manager_.Notify(&IIAPManager::OnDeferredPurchase, "OnDeferredPurchase",
                  lua::TableBuilder().Set("productId", product.definition->id));
}

}  // namespace quen
