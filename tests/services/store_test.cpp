// The store manager over the simulated Google Play store, as the scripts see it: the callback
// tables of the global "IAPManager", the flags and status, purchases kept open across restarts.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <set>

#include "platform/base/log.h"
#include "platform/store/sim/catalogue.h"
#include "platform/store/sim/sim_store.h"
#include "services/attribution.h"
#include "services/iap_manager.h"
#include "tests/services/services_fixture.h"

namespace quen::test {
namespace {

using engine::purchasing::PurchaseFailureReason;
using engine::purchasing::PurchaseOutcome;
using engine::purchasing::SimStore;

constexpr const char* kCatalogue = R"({"products": [
  {"id": "chips_small", "storeIds": {"GooglePlay": "com.quen.chips.small"}, "type": "consumable",
   "price": "$1.99", "priceMicros": 1990000, "currency": "USD", "title": "Small chip pack",
   "description": "50,000 chips"},
  {"id": "chips_big", "type": "consumable", "price": "1,99 €", "priceMicros": 1990000, "currency": "EUR",
   "title": "Big chip pack"},
  {"id": "vip", "type": "subscription", "price": "US$ 4.99", "priceMicros": 4990000, "currency": "USD",
   "title": "VIP", "available": false}
]})";

// The scripts' callback table: every call is recorded with its table, the frame it came in and
// IsPurchasing at that moment; anything not a string key with a string value is a problem.
constexpr const char* kRecorder = R"(
calls, problems = {}, {}
IAPManager = {}
for _, name in ipairs({"OnInitialized", "OnPurchaseFailed", "OnPurchaseSuccess", "OnDeferredPurchase"}) do
  IAPManager[name] = function(self, t)
    if self ~= IAPManager then problems[#problems + 1] = name .. " not called as a method" end
    local keys = {}
    for k, v in pairs(t) do
      if type(k) ~= "string" or type(v) ~= "string" then problems[#problems + 1] = name .. ": " .. tostring(k) end
      keys[#keys + 1] = k
    end
    table.sort(keys)
    calls[#calls + 1] = {name = name, t = t, keys = table.concat(keys, ","), frame = CS.Engine.Time.frameCount,
                         purchasing = CS.IAPManager.IsPurchasing}
  end
end
function Take()
  local out = {}
  for i, c in ipairs(calls) do out[i] = c.name .. "{" .. c.keys .. "}" end
  last = calls
  calls = {}
  return table.concat(out, " | ")
end
local PT = CS.Engine.Purchasing.ProductType
CS.IAPManager.AddProduct(CS.ProductDef.Create("chips_small", PT.Consumable):Add("GooglePlay", "com.quen.chips.small"))
CS.IAPManager.AddProduct(CS.ProductDef.Create("chips_big", PT.Consumable))
CS.IAPManager.AddProduct("vip", CS.ProductDef.Create("vip", PT.Subscription))
)";

class StoreTest : public ServicesTest {
 protected:
  StoreTest() { SetUpStore(); }
  void Restart() {
    ServicesTest::Restart();
    SetUpStore();
  }
  void SetUpStore() {
    WriteFile(run_dir_ / "res" / "StoreCatalogue.json", kCatalogue);
    Set("Store", "InitDelay", "1f");
    Set("Store", "PurchaseDelay", "3f");
    Set("Store", "DeferredDelay", "4f");
    Eval(kRecorder);
  }
  // Initialises and runs until the store has answered.
  IAPManager* Ready() {
    IAPManager* m = IAPManager::Initialize(false);
    Frames(2);
    EXPECT_EQ(m->status, InitializationStatus::InitializedSuccess);
    Take();
    return m;
  }
  static std::string Take() { return Eval("return Take()"); }
  // A value of the last taken calls' table `i` (from 1).
  static std::string Value(int i, const std::string& key) {
    return Eval("local v = last[" + std::to_string(i) + "].t['" + key + "'] return v == nil and '<absent>' or v");
  }
  static bool Purchasing() { return IAPManager::IsPurchasing; }
  static SimStore& Store() { return *SimStore::Current(); }
};

TEST(Catalogue, BadEntriesAreLeftOutByNameAndTheGoodOnesLoad) {
  struct Case {
    const char* entry;
    const char* named;   // in the error
    const char* reason;  // in the error
  } cases[] = {
      {R"({"type": "consumable", "price": "$1", "priceMicros": 1000000, "currency": "USD"})", "product #1", "no id"},
      {R"({"id": "a", "type": "consumable", "price": "$1", "priceMicros": 1000000, "currency": "USD"})", "\"a\"",
       "given twice"},
      {R"({"id": "b", "type": "consumable", "priceMicros": 1000000, "currency": "USD"})", "\"b\"", "no price"},
      {R"({"id": "c", "type": "consumable", "price": "$1", "priceMicros": -5, "currency": "USD"})", "\"c\"",
       "priceMicros"},
      {R"({"id": "d", "type": "consumable", "price": "$1", "priceMicros": 1.5, "currency": "USD"})", "\"d\"",
       "priceMicros"},
      {R"({"id": "e", "type": "consumable", "price": "$1", "priceMicros": 1, "currency": "dollars"})", "\"e\"",
       "currency"},
      {R"({"id": "f", "type": "gem", "price": "$1", "priceMicros": 1, "currency": "USD"})", "\"f\"",
       "unknown type \"gem\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    std::string json = R"({"products": [{"id": "a", "type": "consumable", "price": "$1", "priceMicros": 1000000,
                           "currency": "USD"}, )" +
                       std::string(c.entry) +
                       R"(, {"id": "z", "type": "NonConsumable", "price": "$2", "priceMicros": 2000000,
                           "currency": "USD"}]})";
    auto catalogue = engine::purchasing::ParseCatalogue(json, "StoreCatalogue");
    ASSERT_EQ(catalogue.errors.size(), 1u);
    const std::string& error = catalogue.errors[0];
    EXPECT_NE(error.find("StoreCatalogue"), std::string::npos) << error;
    EXPECT_NE(error.find(c.named), std::string::npos) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    ASSERT_EQ(catalogue.entries.size(), 2u);
    EXPECT_EQ(catalogue.entries[0].id, "a");
    EXPECT_EQ(catalogue.entries[1].id, "z");
  }
  for (const char* broken : {"not json", R"({"items": []})", "[]"}) {
    auto catalogue = engine::purchasing::ParseCatalogue(broken, "StoreCatalogue");
    EXPECT_TRUE(catalogue.entries.empty());
    EXPECT_EQ(catalogue.errors.size(), 1u) << broken;
  }
}

TEST_F(StoreTest, ABadCatalogueEntryIsReportedAndTheRestIsForSale) {
  WriteFile(run_dir_ / "res" / "StoreCatalogue.json", R"({"products": [
    {"id": "chips_small", "storeIds": {"GooglePlay": "com.quen.chips.small"}, "type": "consumable",
     "price": "$1.99", "priceMicros": 1990000, "currency": "USD"},
    {"id": "chips_big", "type": "gem", "price": "$9", "priceMicros": 9000000, "currency": "USD"}]})");
  log::Capture capture;
  IAPManager::Initialize(false);
  Frames(2);
  EXPECT_TRUE(capture.Contains(log::Level::Error, "chips_big"));
  EXPECT_EQ(Take(), "OnInitialized{chips_small}");
}

TEST_F(StoreTest, OnInitializedListsWhatIsForSaleWithItsPriceText) {
  IAPManager* m = IAPManager::Initialize(false);
  EXPECT_EQ(m->status, InitializationStatus::NotInitialized);
  EXPECT_EQ(Take(), "") << "the store answers in a later frame";
  Frames(2);
  EXPECT_EQ(m->status, InitializationStatus::InitializedSuccess);
  EXPECT_EQ(Take(), "OnInitialized{chips_big,chips_small}") << "vip is not for sale";
  EXPECT_EQ(Value(1, "chips_small"), "USD$1.99");
  EXPECT_EQ(Value(1, "chips_big"), "EUR€1,99");
}

TEST(PriceText, LettersAndSpacesGoATrailingSignMovesToTheFront) {
  struct Case {
    const char *price, *iso, *text;
  } cases[] = {
      {"$1.99", "USD", "USD$1.99"},   {"$0.99", "USD", "USD$0.99"},   {"US$ 0.99", "USD", "USD$0.99"},
      {"1,99 €", "EUR", "EUR€1,99"},  {"1,99\u00a0€", "EUR", "EUR€1,99\u00a0"},  // a no-break space stays
      {"R$ 5,00", "BRL", "BRL$5,00"}, {"", "USD", "USD"},   {"free", "USD", "USD"},
  };
  for (const Case& c : cases) EXPECT_EQ(PriceText(c.price, c.iso), c.text) << c.price;
}

TEST(CurrencyFormat, TheLocaleGivesTheFormAndCWritesTheInvariantOne) {
  CurrencyFormat invariant = CurrencyFormat::FromLocale(std::locale::classic());
  EXPECT_EQ(invariant.Format(1234.5), "¤1,234.50");
  EXPECT_EQ(invariant.Format(0.99), "¤0.99");
  EXPECT_EQ(invariant.Format(-3), "-¤3.00");
  CurrencyFormat euro;
  euro.symbol = "€";
  euro.decimalPoint = ",";
  euro.groupSeparator = ".";
  euro.symbolFirst = false;
  euro.spaceBetween = true;
  EXPECT_EQ(euro.Format(1234567.891), "1.234.567,89 €");
  CurrencyFormat yen;
  yen.symbol = "¥";
  yen.decimals = 0;
  EXPECT_EQ(yen.Format(1500), "¥1,500");
}

TEST_F(StoreTest, InitializeStartsTheStoreOnceAndRenewStartsAgain) {
  IAPManager* first = IAPManager::Initialize(false);
  EXPECT_EQ(IAPManager::Initialize(false), first);
  Frames(3);
  EXPECT_EQ(Take(), "OnInitialized{chips_big,chips_small}") << "one store, one answer";
  IAPManager* renewed = IAPManager::Initialize(true);
  EXPECT_NE(renewed, nullptr);
  EXPECT_EQ(IAPManager::Instance(), renewed);
  EXPECT_EQ(renewed->status, InitializationStatus::NotInitialized);
  EXPECT_EQ(IAPManager::s_products.get().size(), 3u) << "the registry is kept";
  Frames(2);
  EXPECT_EQ(Take(), "OnInitialized{chips_big,chips_small}");
  EXPECT_EQ(Eval("return CS.IAPManager.Instance.InitializationStatus == CS.InitializationStatus.InitializedSuccess"),
            "true");
}

TEST_F(StoreTest, InitialisationFailuresAreKeptInTheStatusWithoutCallbacks) {
  struct Case {
    const char* setting;
    InitializationStatus status;
    bool disabled;
  } cases[] = {{"PurchasingUnavailable", InitializationStatus::PurchasingUnavailable, true},
               {"NoProductsAvailable", InitializationStatus::NoProductsAvailable, false},
               {"AppNotKnown", InitializationStatus::AppNotKnown, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    Set("Store", "Initialization", c.setting);
    IAPManager* m = IAPManager::Initialize(true);
    int disabled = 0;
    m->OnPurchasingDisabled.Add([&] { ++disabled; });
    Frames(2);
    EXPECT_EQ(m->status, c.status);
    EXPECT_EQ(disabled, c.disabled ? 1 : 0);
    EXPECT_EQ(Take(), "");
    EXPECT_FALSE(m->Purchase("chips_small", ""));
    EXPECT_EQ(Take(), "OnPurchaseFailed{productId,reason,transactionId}");
  }
  // No declared product in the catalogue: the store says so itself.
  Set("Store", "Initialization", "Ready");
  WriteFile(run_dir_ / "res" / "StoreCatalogue.json", R"({"products": []})");
  IAPManager* m = IAPManager::Initialize(true);
  Frames(2);
  EXPECT_EQ(m->status, InitializationStatus::NoProductsAvailable);
}

// Each outcome the player can give: the callback, its table, and IsPurchasing true from the
// hand-over until exactly the frame of the outcome.
TEST_F(StoreTest, EveryPurchaseOutcomeReachesTheScripts) {
  IAPManager* m = Ready();
  struct Case {
    PurchaseOutcome outcome;
    const char* calls;
    const char* reason;
  };
  std::vector<Case> cases = {{{PurchaseOutcome::Success}, "OnPurchaseSuccess{dataSignature,productId,purchaseData,store,"
                                                          "transactionId}", nullptr}};
  for (auto reason : {PurchaseFailureReason::PurchasingUnavailable, PurchaseFailureReason::ExistingPurchasePending,
                      PurchaseFailureReason::ProductUnavailable, PurchaseFailureReason::SignatureInvalid,
                      PurchaseFailureReason::UserCancelled, PurchaseFailureReason::PaymentDeclined,
                      PurchaseFailureReason::DuplicateTransaction, PurchaseFailureReason::Unknown})
    cases.push_back({{PurchaseOutcome::Failed, reason}, "OnPurchaseFailed{productId,reason}",
                     engine::purchasing::ReasonName(reason).data()});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.calls + std::string(c.reason ? c.reason : ""));
    Store().QueuePurchaseOutcome(c.outcome);
    EXPECT_FALSE(Purchasing());
    ASSERT_TRUE(m->Purchase("chips_small", "payload-1"));
    EXPECT_TRUE(Purchasing());
    int64_t handed = engine::Time::frameCount();
    int64_t cleared = -1;
    for (int i = 0; i < 6 && cleared < 0; ++i) {
      Frames(1);
      if (!Purchasing()) cleared = engine::Time::frameCount();
    }
    EXPECT_EQ(Take(), c.calls);
    EXPECT_EQ(Eval("return last[1].frame"), std::to_string(cleared)) << "cleared in the frame of the outcome";
    EXPECT_EQ(cleared, handed + 3) << "after [Store] PurchaseDelay";
    EXPECT_EQ(Value(1, "productId"), "chips_small");
    if (c.reason) {
      EXPECT_EQ(Value(1, "reason"), c.reason);
      EXPECT_EQ(Eval("return tostring(last[1].purchasing)"), "false");
    } else {
      EXPECT_EQ(Value(1, "store"), "GooglePlay");
      m->FinishTransaction("chips_small");
    }
  }
  EXPECT_TRUE(Store().OpenPurchases().empty());
  EXPECT_EQ(Eval("return #problems"), "0");
}

TEST_F(StoreTest, ADeferredPurchaseWaitsForItsPayment) {
  IAPManager* m = Ready();
  Store().QueuePurchaseOutcome({PurchaseOutcome::Deferred});
  ASSERT_TRUE(m->Purchase("chips_small", ""));
  Frames(3);
  EXPECT_EQ(Take(), "OnDeferredPurchase{productId}");
  EXPECT_EQ(Value(1, "productId"), "chips_small");
  EXPECT_TRUE(Purchasing()) << "nothing has been paid yet";
  m->FinishTransaction("chips_small");  // cannot close what is not paid
  Frames(3);
  EXPECT_EQ(Take(), "") << "no success before the payment";
  Frames(1);
  EXPECT_EQ(Take(), "OnPurchaseSuccess{dataSignature,productId,purchaseData,store,transactionId}");
  EXPECT_FALSE(Purchasing());
  EXPECT_NE(Value(1, "purchaseData").find("\"purchaseState\":0"), std::string::npos);
  m->FinishTransaction("chips_small");
  EXPECT_TRUE(Store().OpenPurchases().empty());

  Store().QueuePurchaseOutcome({PurchaseOutcome::DeferredDeclined});
  ASSERT_TRUE(m->Purchase("chips_small", ""));
  Frames(3);
  EXPECT_EQ(Take(), "OnDeferredPurchase{productId}");
  Frames(4);
  EXPECT_EQ(Take(), "OnPurchaseFailed{productId,reason,transactionId}");
  EXPECT_EQ(Value(1, "reason"), "PaymentDeclined");
  EXPECT_FALSE(Purchasing());
  EXPECT_TRUE(Store().OpenPurchases().empty());
}

TEST_F(StoreTest, TheSuccessTableFollowsTheStore) {
  struct Case {
    const char* store;
    const char* keys;
  } cases[] = {{"GooglePlay", "dataSignature,productId,purchaseData,store,transactionId"},
               {"AppleAppStore", "productId,purchaseData,store,transactionId"},
               {"AmazonApps", "productId,purchaseData,store,transactionId"},
               {"WinRT", "productId,purchaseData,store,transactionId"},
               {"fake", "productId,store,transactionId"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.store);
    Set("Store", "Name", c.store);
    IAPManager* m = IAPManager::Initialize(true);
    Frames(2);
    Take();
    ASSERT_TRUE(m->Purchase("chips_big", ""));
    Frames(3);
    EXPECT_EQ(Take(), std::string("OnPurchaseSuccess{") + c.keys + "}");
    EXPECT_EQ(Value(1, "store"), c.store);
    std::string token = Value(1, "transactionId");
    if (std::string(c.store) == "GooglePlay") {
      rapidjson::Document data;
      data.Parse(Value(1, "purchaseData").c_str());
      ASSERT_TRUE(data.IsObject());
      for (const char* key : {"orderId", "packageName", "productId", "purchaseTime", "purchaseState", "purchaseToken",
                              "acknowledged"})
        EXPECT_TRUE(data.HasMember(key)) << key;
      EXPECT_EQ(data["purchaseToken"].GetString(), token);
      EXPECT_EQ(data["productId"].GetString(), std::string("chips_big"));
      EXPECT_EQ(data["purchaseState"].GetInt(), 0);
      EXPECT_FALSE(data["acknowledged"].GetBool());
      EXPECT_EQ(std::string(data["orderId"].GetString()).rfind("GPA.", 0), 0u);
      EXPECT_GE(Value(1, "dataSignature").size(), 300u) << "a base64 signature";
    }
    if (std::string(c.store) == "AmazonApps") EXPECT_NE(Value(1, "purchaseData").find("\"Store\""), std::string::npos);
    m->FinishTransaction("chips_big");
  }
}

TEST_F(StoreTest, AnUnfinishedPurchaseIsDeliveredAgainAfterARestart) {
  IAPManager* m = Ready();
  ASSERT_TRUE(m->Purchase("chips_small", "player-7"));
  Frames(3);
  ASSERT_EQ(Take(), "OnPurchaseSuccess{dataSignature,productId,purchaseData,store,transactionId}");
  std::string token = Value(1, "transactionId"), data = Value(1, "purchaseData");
  Store().QueuePurchaseOutcome({PurchaseOutcome::Deferred});
  ASSERT_TRUE(m->Purchase("chips_big", ""));
  Frames(3);
  ASSERT_EQ(Take(), "OnDeferredPurchase{productId}");

  Restart();  // neither is finished: the store keeps both
  ASSERT_EQ(Store().OpenPurchases().size(), 2u);
  m = IAPManager::Initialize(false);
  Frames(2);
  EXPECT_EQ(Take(), "OnInitialized{chips_big,chips_small} | OnPurchaseSuccess{dataSignature,productId,purchaseData,"
                    "store,transactionId} | OnDeferredPurchase{productId}");
  EXPECT_EQ(Value(2, "transactionId"), token);
  EXPECT_EQ(Value(2, "purchaseData"), data);
  EXPECT_NE(data.find("player-7"), std::string::npos) << "the developer payload is kept";
  Frames(4);
  EXPECT_EQ(Take(), "OnPurchaseSuccess{dataSignature,productId,purchaseData,store,transactionId}")
      << "the deferred one is paid after the restart";
  EXPECT_EQ(Value(1, "productId"), "chips_big");
  m->FinishTransaction("chips_small");
  m->FinishTransaction("chips_big");

  Restart();
  EXPECT_TRUE(Store().OpenPurchases().empty());
  IAPManager::Initialize(false);
  Frames(6);
  EXPECT_EQ(Take(), "OnInitialized{chips_big,chips_small}") << "finished purchases are not delivered again";
}

TEST_F(StoreTest, BadCallsTakeTheFailurePathAndLoseNothing) {
  IAPManager* m = IAPManager::Initialize(false);
  EXPECT_FALSE(m->Purchase("chips_small", "")) << "the store is not ready yet";
  EXPECT_FALSE(Purchasing());
  EXPECT_EQ(Take(), "OnPurchaseFailed{productId,reason,transactionId}");
  EXPECT_EQ(Value(1, "reason"), "Purchase Null Product");
  EXPECT_EQ(Value(1, "transactionId"), "");
  Frames(2);
  Take();
  EXPECT_FALSE(m->Purchase("no_such_product", ""));
  EXPECT_EQ(Take(), "OnPurchaseFailed{productId,reason,transactionId}");
  EXPECT_EQ(Value(1, "productId"), "no_such_product");

  // A second purchase while one is in progress fails; the first goes on, and so does the flag.
  ASSERT_TRUE(m->Purchase("chips_small", ""));
  ASSERT_TRUE(m->Purchase("chips_big", ""));
  Frames(1);
  EXPECT_EQ(Take(), "OnPurchaseFailed{productId,reason}");
  EXPECT_EQ(Value(1, "reason"), "ExistingPurchasePending");
  EXPECT_TRUE(Purchasing());
  Frames(2);
  EXPECT_EQ(Take(), "OnPurchaseSuccess{dataSignature,productId,purchaseData,store,transactionId}");
  EXPECT_FALSE(Purchasing());

  // Bought again before the first is finished: the store refuses a duplicate.
  ASSERT_TRUE(m->Purchase("chips_small", ""));
  Frames(1);
  EXPECT_EQ(Take(), "OnPurchaseFailed{productId,reason,transactionId}");
  EXPECT_EQ(Value(1, "reason"), "DuplicateTransaction");
  // Not for sale.
  ASSERT_TRUE(m->Purchase("vip", ""));
  Frames(1);
  EXPECT_EQ(Value((Take(), 1), "reason"), "ProductUnavailable");

  // Confirmations of nothing change nothing.
  m->FinishTransaction("no_such_product");
  m->FinishTransaction("chips_big");
  m->FinishTransaction("chips_small", "unexpired-id");
  bool called = false;
  m->RestoreTransactions([&](bool) { called = true; });
  m->ContinuePromotionalPurchases();
  m->SetStorePromotionVisibility("chips_small", false);
  Frames(3);
  EXPECT_FALSE(called);
  EXPECT_EQ(Store().OpenPurchases().size(), 1u);
  m->FinishTransaction("chips_small");
  EXPECT_TRUE(Store().OpenPurchases().empty());
  EXPECT_EQ(Eval("return #problems"), "0");
}

TEST_F(StoreTest, TokensAndSignaturesNeverReachTheLogInFull) {
  log::Capture capture;
  IAPManager* m = Ready();
  Store().QueuePurchaseOutcome({PurchaseOutcome::Deferred});
  ASSERT_TRUE(m->Purchase("chips_small", ""));
  Frames(8);
  Take();
  std::string token = Value(1, "transactionId"), signature = Value(1, "dataSignature");
  Restart();
  IAPManager::Initialize(false);
  Frames(2);
  ASSERT_EQ(Store().OpenPurchases().size(), 1u);
  std::string signature2 = Store().OpenPurchases()[0].signature;
  IAPManager::Instance()->FinishTransaction("chips_small");
  ASSERT_GT(capture.Lines().size(), 10u);
  for (const auto& line : capture.Lines()) {
    EXPECT_EQ(line.text.find(token.substr(0, 20)), std::string::npos) << line.text;
    EXPECT_EQ(line.text.find(signature.substr(0, 20)), std::string::npos) << line.text;
    EXPECT_EQ(line.text.find(signature2.substr(0, 20)), std::string::npos) << line.text;
  }
}

TEST_F(StoreTest, LookupsEventsAndTheAttributionEvent) {
  IAPManager* m = Ready();
  EXPECT_EQ(m->GetProducts().size(), 3u);
  ASSERT_NE(m->GetProduct("chips_small"), nullptr);
  EXPECT_EQ(m->GetProduct_SpecificID("com.quen.chips.small"), m->GetProduct("chips_small"));
  EXPECT_EQ(m->GetProduct("com.quen.chips.small"), nullptr);
  EXPECT_EQ(Eval("local p = CS.IAPManager.Instance:GetProduct('chips_big') "
                 "return p.definition.id .. ' ' .. p.metadata.isoCurrencyCode .. ' ' .. tostring(p.availableToPurchase)"),
            "chips_big EUR true");

  Eval(R"(
    local s = CS.IAPSettings()
    local function product(id, price) local p = CS.MarketProduct() p.GooglePlayProductId = id p.Price = price return p end
    s.Products = {product("a", 1), product("b", 2)}
    s.Products_Special = {product("b", 20), product("c", 30)}
    CS.IAPManager.Instance.IAPSettings = s
  )");
  EXPECT_EQ(Eval("return CS.IAPManager.Instance:GetMarketProduct_SpecificID('b').Price"), "2.0");
  EXPECT_EQ(Eval("return CS.IAPManager.Instance:GetMarketProduct_SpecificID('c').Price"), "30.0");
  EXPECT_EQ(Eval("return tostring(CS.IAPManager.Instance:GetMarketProduct_SpecificID('d'))"), "nil");

  // The failure event carries the product and the reason.
  Eval("failed = '' CS.IAPManager.Instance:OnPurchaseFailed('+', function(p, r) "
       "failed = p.definition.id .. ':' .. r end)");
  Store().QueuePurchaseOutcome({PurchaseOutcome::Failed, PurchaseFailureReason::UserCancelled});
  Eval("CS.IAPManager.Instance:Purchase('chips_big', '')");
  Frames(3);
  EXPECT_EQ(Eval("return failed"),
            "chips_big:" + std::to_string(static_cast<int>(PurchaseFailureReason::UserCancelled)));

  struct Sink : services::AttributionSink {
    std::string name;
    services::EventValues values;
    void TrackEvent(const std::string& n, const services::EventValues& v) override { name = n, values = v; }
  };
  auto sink = std::make_shared<Sink>();
  services::InstallAttributionSink(sink);
  Eval("CS.IAPManager.Instance:SendAFEvent('1.99', 'chips_small')");
  EXPECT_EQ(sink->name, "af_purchase");
  EXPECT_EQ(sink->values, (services::EventValues{{"af_revenue", "1.99"},
                                                 {"af_price", "1.99"},
                                                 {"af_content_type", "chips_small"},
                                                 {"af_currency", "USD"},
                                                 {"af_quantity", "1"}}));
}

TEST_F(StoreTest, WithoutTheGlobalTableNothingIsCalledAndTheFlagsStillMove) {
  Eval("IAPManager = nil");
  IAPManager* m = IAPManager::Initialize(false);
  EXPECT_FALSE(m->callbacksBound());
  Frames(2);
  EXPECT_EQ(m->status, InitializationStatus::InitializedSuccess);
  ASSERT_TRUE(m->Purchase("chips_small", ""));
  Frames(3);
  EXPECT_FALSE(Purchasing());
  EXPECT_EQ(Store().OpenPurchases().size(), 1u);
}

}  // namespace
}  // namespace quen::test
