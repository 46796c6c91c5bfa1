#include "platform/store/sim/sim_store.h"

#include <sqlite3.h>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <chrono>
#include <charconv>
#include <fstream>
#include <sstream>

#include "platform/base/config.h"
#include "platform/base/log.h"
#include "platform/core/application.h"
#include "platform/core/prefs.h"
#include "platform/core/resources.h"
#include "platform/core/runtime.h"
#include "platform/core/world.h"

namespace quen::engine::purchasing {
namespace {

constexpr std::string_view kSection = "Store";

// The open purchases live beside the settings; one row per purchase not yet confirmed.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS store_open_purchases("
    " token TEXT PRIMARY KEY NOT NULL, store TEXT NOT NULL, product TEXT NOT NULL, order_id TEXT NOT NULL,"
    " purchase_time INTEGER NOT NULL, payload TEXT NOT NULL, purchase_json TEXT NOT NULL,"
    " signature TEXT NOT NULL, pending INTEGER NOT NULL, decline INTEGER NOT NULL,"
    " seq INTEGER NOT NULL)";
constexpr const char* kColumns =
    "token, store, product, order_id, purchase_time, payload, purchase_json, signature, pending, decline";

// Google Play's purchase states in the purchase data.
constexpr int kPurchased = 0;
constexpr int kPending = 4;

OpenPurchase ReadRow(sqlite3_stmt* s) {
  using D = Prefs::Database;
  OpenPurchase p;
  p.token = D::Text(s, 0);
  p.store = D::Text(s, 1);
  p.product = D::Text(s, 2);
  p.orderId = D::Text(s, 3);
  p.purchaseTime = D::Integer(s, 4);
  p.payload = D::Text(s, 5);
  p.purchaseJson = D::Text(s, 6);
  p.signature = D::Text(s, 7);
  log::AddSecret(p.signature);
  log::AddSecret(p.token);
  p.pending = D::Integer(s, 8) != 0;
  p.decline = D::Integer(s, 9) != 0;
  return p;
}

std::string Base64(const std::vector<uint8_t>& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t n = uint32_t(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= uint32_t(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= bytes[i + 2];
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
  }
  return out;
}

int64_t NowMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

std::optional<SimDelay> SimDelay::Parse(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  SimDelay d;
  if (text.back() == 'f') {
    std::string_view n = text.substr(0, text.size() - 1);
    auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), d.frames);
    if (ec != std::errc{} || end != n.data() + n.size() || d.frames < 0) return std::nullopt;
    return d;
  }
  if (text.back() == 's') text.remove_suffix(1);
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d.seconds);
  if (ec != std::errc{} || end != text.data() + text.size() || !(d.seconds >= 0)) return std::nullopt;
  return d;
}

std::optional<PurchaseOutcome> PurchaseOutcome::Parse(std::string_view text) {
  if (text == "Success") return PurchaseOutcome{Success};
  if (text == "Deferred") return PurchaseOutcome{Deferred};
  if (text == "DeferredDeclined") return PurchaseOutcome{DeferredDeclined};
  if (auto reason = PurchaseFailureFromName(text)) return PurchaseOutcome{Failed, *reason};
  return std::nullopt;
}

// One Initialize: the products of its configuration, its listener, and the store's controller
// and Google Play extensions for it.
class SimStore::Session final : public IStoreController,
                                public IExtensionProvider,
                                public IGooglePlayStoreExtensions,
                                public std::enable_shared_from_this<Session> {
 public:
  Session(std::weak_ptr<SimStore> store, std::weak_ptr<IStoreListener> listener, std::string storeName)
      : store_(std::move(store)), listener_(std::move(listener)), storeName_(std::move(storeName)) {}

  const ProductCollection& products() const override { return products_; }
  void InitiatePurchase(Product& product, const std::string& payload) override {
    if (auto store = store_.lock()) store->StartPurchase(shared_from_this(), product, payload);
  }
  void ConfirmPendingPurchase(Product& product) override {
    if (auto store = store_.lock()) store->Confirm(*this, product);
  }
  IGooglePlayStoreExtensions* GooglePlay() override { return storeName_ == "GooglePlay" ? this : nullptr; }
  bool IsPurchasedProductDeferred(const Product& product) const override {
    auto store = store_.lock();
    if (!store) return false;
    auto open = store->OpenFor(storeName_, product.definition->storeSpecificId);
    return open && open->pending;
  }

  std::shared_ptr<IStoreListener> listener() const { return listener_.lock(); }
  const std::string& storeName() const { return storeName_; }
  ProductCollection products_;
  std::function<void(Product&)> deferred_;
  bool ready_ = false;

 private:
  std::weak_ptr<SimStore> store_;
  std::weak_ptr<IStoreListener> listener_;
  std::string storeName_;
};

SimStore::SimStore() : random_(std::random_device{}()) {
  // Removed again by the destructor, so it never runs a store that has gone.
  hook_ = World::Get().AddFrameStartHook([this] { Step(); });
}

SimStore::~SimStore() {
  if (Runtime* run = Runtime::CurrentOrNull()) run->world().RemoveHook(hook_);
}

SimStore* SimStore::Current() { return dynamic_cast<SimStore*>(StoreBackend::Find()); }

void SimStore::After(const SimDelay& delay, std::function<void()> run) {
  due_.push_back({Time::frameCount() + delay.frames, Time::unscaledTime() + delay.seconds, std::move(run)});
}

void SimStore::Step() {
  if (due_.empty()) return;
  int64_t frame = Time::frameCount();
  double time = Time::unscaledTime();
  // What runs may schedule more; it waits at least for the next step.
  std::vector<Action> ready;
  for (auto it = due_.begin(); it != due_.end();) {
    if (it->frame <= frame && it->time <= time) {
      ready.push_back(std::move(*it));
      it = due_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& a : ready) a.run();
}

SimDelay SimStore::DelaySetting(std::string_view key, SimDelay fallback) const {
  std::string text = framework::Config::Global().GetString(kSection, key, "");
  if (text.empty()) return fallback;
  if (auto d = SimDelay::Parse(text)) return *d;
  log::Errorf("[Store] {} = {}: not a delay (\"<n>f\" frames or \"<x>s\" seconds); using the default", key, text);
  return fallback;
}

std::string SimStore::StoreName() const {
  std::string name = framework::Config::Global().GetString(kSection, "Name", "GooglePlay");
  return name.empty() ? "GooglePlay" : name;
}

Catalogue SimStore::LoadCatalogue() const {
  if (std::string file = framework::Config::Global().GetString(kSection, "CatalogueFile", ""); !file.empty()) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (!in) {
      log::Errorf("[Store] CatalogueFile = {}: cannot be read; the store knows no products", file);
      return {};
    }
    Catalogue catalogue = ParseCatalogue(text.str(), file);
    for (const auto& e : catalogue.errors) log::Error("Simulated store: " + e);
    return catalogue;
  }
  std::string path = framework::Config::Global().GetString(kSection, "Catalogue", "StoreCatalogue");
  if (auto refused = RefuseResourcePath(path)) {
    log::Errorf("[Store] Catalogue = {}: {}; the store knows no products", path, *refused);
    return {};
  }
  auto text = BuiltinResources::LoadText(path);
  if (!text) {
    log::Warningf("Simulated store: no catalogue \"{}\" among the built-in resources; it knows no products", path);
    return {};
  }
  Catalogue catalogue = ParseCatalogue(*text, path);
  for (const auto& e : catalogue.errors) log::Error("Simulated store: " + e);
  return catalogue;
}

void SimStore::Initialize(std::weak_ptr<IStoreListener> listener, ConfigurationBuilder builder) {
  std::string storeName = StoreName();
  auto session = std::make_shared<Session>(weak_from_this(), std::move(listener), storeName);
  session->deferred_ = std::move(builder.deferredPurchaseListener);
  Catalogue catalogue = LoadCatalogue();
  bool anyAvailable = false;
  for (const auto& request : builder.products()) {
    auto product = std::make_shared<Product>();
    product->definition->id = request.id;
    product->definition->type = request.type;
    product->definition->storeSpecificId = request.id;
    for (const auto& [store, id] : request.storeIds)
      if (store == storeName) product->definition->storeSpecificId = id;
    if (const CatalogueEntry* e = catalogue.Find(storeName, product->definition->storeSpecificId)) {
      product->availableToPurchase = e->available;
      product->metadata->localizedPriceString = e->price;
      product->metadata->localizedPrice = static_cast<double>(e->priceMicros) / 1e6;
      product->metadata->isoCurrencyCode = e->currency;
      product->metadata->localizedTitle = e->title;
      product->metadata->localizedDescription = e->description;
    }
    anyAvailable |= product->availableToPurchase;
    session->products_.Add(std::move(product));
  }
  std::erase_if(sessions_, [](const auto& w) { return w.expired(); });
  sessions_.push_back(session);

  std::string setting = framework::Config::Global().GetString(kSection, "Initialization", "Ready");
  std::optional<InitializationFailureReason> failure;
  if (setting != "Ready") {
    failure = InitializationFailureFromName(setting);
    if (!failure) {
      log::Errorf("[Store] Initialization = {}: not an outcome (Ready, PurchasingUnavailable, NoProductsAvailable, "
                  "AppNotKnown); the store starts",
                  setting);
    }
  }
  if (!failure && !anyAvailable) failure = InitializationFailureReason::NoProductsAvailable;
  After(DelaySetting("InitDelay", {2, 0}), [this, session, failure] {
    auto listener = session->listener();
    if (!listener) return;
    if (failure) {
      listener->OnInitializeFailed(*failure);
      return;
    }
    session->ready_ = true;
    listener->OnInitialized(session, session);
    Redeliver(session);
  });
}

void SimStore::StartPurchase(const std::shared_ptr<Session>& session, Product& product, const std::string& payload) {
  std::string productId = product.definition->id;
  std::weak_ptr<Session> weak = session;
  auto fail = [this, weak, productId](PurchaseFailureReason reason) {
    After({1, 0}, [weak, productId, reason] {
      auto s = weak.lock();
      auto listener = s ? s->listener() : nullptr;
      Product* p = s ? s->products_.WithID(productId) : nullptr;
      if (listener && p) listener->OnPurchaseFailed(*p, reason);
    });
  };
  if (in_flight_) return fail(PurchaseFailureReason::ExistingPurchasePending);
  if (!product.availableToPurchase) return fail(PurchaseFailureReason::ProductUnavailable);
  if (OpenFor(session->storeName(), product.definition->storeSpecificId))
    return fail(PurchaseFailureReason::DuplicateTransaction);

  PurchaseOutcome outcome{PurchaseOutcome::Success};
  if (!scripted_.empty()) {
    outcome = scripted_.front();
    scripted_.pop_front();
  } else {
    std::string setting = framework::Config::Global().GetString(kSection, "Purchase", "Success");
    if (auto parsed = PurchaseOutcome::Parse(setting))
      outcome = *parsed;
    else
      log::Errorf("[Store] Purchase = {}: not an outcome (Success, Deferred, DeferredDeclined or a failure reason); "
                  "the purchase succeeds",
                  setting);
  }
  in_flight_ = true;
  After(DelaySetting("PurchaseDelay", {10, 0}), [this, weak, productId, payload, outcome] {
    in_flight_ = false;
    if (auto s = weak.lock()) ApplyOutcome(s, productId, payload, outcome);
  });
}

void SimStore::ApplyOutcome(const std::shared_ptr<Session>& session, const std::string& productId,
                            const std::string& payload, PurchaseOutcome outcome) {
  auto listener = session->listener();
  Product* product = session->products_.WithID(productId);
  if (!listener || !product) return;
  if (outcome.kind == PurchaseOutcome::Failed) {
    listener->OnPurchaseFailed(*product, outcome.reason);
    return;
  }
  bool deferred = outcome.kind != PurchaseOutcome::Success;
  OpenPurchase purchase = NewPurchase(*product, payload, deferred, outcome.kind == PurchaseOutcome::DeferredDeclined);
  if (!Save(purchase)) {
    // A purchase the store cannot keep would be lost on a restart: refuse it instead.
    listener->OnPurchaseFailed(*product, PurchaseFailureReason::Unknown);
    return;
  }
  log::Infof("Simulated store: {} purchased ({}), token {}", product->definition->storeSpecificId,
             deferred ? "payment pending" : "paid", Redacted(purchase.token));
  if (deferred) {
    product->receipt = Receipt(purchase);
    product->transactionID = purchase.token;
    if (session->deferred_) session->deferred_(*product);
  }
  Deliver(*session, *product, purchase);
  if (deferred) ScheduleResolution(purchase.token);
}

// Hands a purchase to the listener: "process purchase", and closes it when the listener is done.
void SimStore::Deliver(Session& session, Product& product, const OpenPurchase& purchase) {
  auto listener = session.listener();
  if (!listener) return;
  product.receipt = Receipt(purchase);
  product.transactionID = purchase.token;
  PurchaseProcessingResult result = listener->ProcessPurchase(product);
  // A purchase still waiting for its payment cannot be closed.
  if (result == PurchaseProcessingResult::Complete && !purchase.pending) {
    Remove(purchase.token);
    product.receipt.reset();
    product.transactionID.reset();
  }
}

void SimStore::ScheduleResolution(const std::string& token) {
  if (!resolving_.insert(token).second) return;
  After(DelaySetting("DeferredDelay", {0, 1}), [this, token] { Resolve(token); });
}

void SimStore::Resolve(const std::string& token) {
  resolving_.erase(token);
  std::optional<OpenPurchase> purchase = Load(token);
  if (!purchase || !purchase->pending) return;
  std::shared_ptr<Session> session = SessionFor(purchase->product);
  if (!session) return;  // no store running for it: it is resolved when one starts
  Product* product = session->products_.WithStoreSpecificID(purchase->product);
  auto listener = session->listener();
  if (purchase->decline) {
    Remove(token);
    log::Infof("Simulated store: the payment for {} did not come; token {} is void", purchase->product,
               Redacted(token));
    // The failure names the transaction that failed; then the product has none open.
    listener->OnPurchaseFailed(*product, PurchaseFailureReason::PaymentDeclined);
    product->receipt.reset();
    product->transactionID.reset();
    return;
  }
  purchase->pending = false;
  Sign(*purchase);
  if (!Save(*purchase)) return;
  log::Infof("Simulated store: the payment for {} came; token {}", purchase->product, Redacted(token));
  Deliver(*session, *product, *purchase);
}

void SimStore::Redeliver(const std::shared_ptr<Session>& session) {
  for (const OpenPurchase& purchase : OpenPurchases()) {
    if (purchase.store != session->storeName()) continue;
    Product* product = session->products_.WithStoreSpecificID(purchase.product);
    if (!product || !session->listener()) continue;
    log::Infof("Simulated store: delivering the open purchase of {} again (token {})", purchase.product,
               Redacted(purchase.token));
    if (purchase.pending) {
      product->receipt = Receipt(purchase);
      product->transactionID = purchase.token;
      if (session->deferred_) session->deferred_(*product);
    }
    Deliver(*session, *product, purchase);
    if (purchase.pending) ScheduleResolution(purchase.token);
  }
}

void SimStore::Confirm(Session& session, Product& product) {
  std::optional<OpenPurchase> open = OpenFor(session.storeName(), product.definition->storeSpecificId);
  if (!open) {
    log::Warningf("Simulated store: {} has no open purchase to confirm", product.definition->storeSpecificId);
    return;
  }
  if (open->pending) {
    log::Warningf("Simulated store: the purchase of {} waits for its payment and cannot be confirmed yet",
                  product.definition->storeSpecificId);
    return;
  }
  Remove(open->token);
  product.receipt.reset();
  product.transactionID.reset();
  log::Infof("Simulated store: the purchase of {} is confirmed and closed (token {})", open->product,
             Redacted(open->token));
}

std::shared_ptr<SimStore::Session> SimStore::SessionFor(std::string_view storeSpecificId) {
  for (auto it = sessions_.rbegin(); it != sessions_.rend(); ++it)
    if (auto s = it->lock(); s && s->ready_ && s->listener() && s->products_.WithStoreSpecificID(storeSpecificId))
      return s;
  return nullptr;
}

OpenPurchase SimStore::NewPurchase(const Product& product, const std::string& payload, bool pending, bool decline) {
  OpenPurchase p;
  p.store = StoreName();
  p.product = product.definition->storeSpecificId;
  p.payload = payload;
  p.pending = pending;
  p.decline = decline;
  p.purchaseTime = NowMillis();
  // Google Play's shapes: a long token of letters, an order id "GPA.dddd-dddd-dddd-ddddd".
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz";
  std::uniform_int_distribution<int> letter(0, 25), digit(0, 9);
  for (int i = 0; i < 120; ++i) p.token += kLetters[letter(random_)];
  p.orderId = "GPA.";
  for (int group : {4, 4, 4, 5}) {
    if (p.orderId.size() > 4) p.orderId += '-';
    for (int i = 0; i < group; ++i) p.orderId += static_cast<char>('0' + digit(random_));
  }
  Sign(p);
  return p;
}

// Writes the purchase data for the purchase's state, and a fresh signature over it. The store's
// signing key is its own: the signature is opaque to the shell, as a real one is.
void SimStore::Sign(OpenPurchase& p) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
  w.StartObject();
  w.Key("orderId"), w.String(p.orderId);
  w.Key("packageName");
  std::string package = framework::Config::Global().GetString(kSection, "PackageName", "");
  w.String(package.empty() ? Application::identifier() : package);
  w.Key("productId"), w.String(p.product);
  w.Key("purchaseTime"), w.Int64(p.purchaseTime);
  w.Key("purchaseState"), w.Int(p.pending ? kPending : kPurchased);
  w.Key("purchaseToken"), w.String(p.token);
  if (!p.payload.empty()) w.Key("developerPayload"), w.String(p.payload);
  w.Key("acknowledged"), w.Bool(false);
  w.EndObject();
  p.purchaseJson = buffer.GetString();
  std::vector<uint8_t> signature(256);
  std::uniform_int_distribution<int> byte(0, 255);
  for (auto& b : signature) b = static_cast<uint8_t>(byte(random_));
  p.signature = Base64(signature);
  // Whatever logs a receipt later, these never show.
  log::AddSecret(p.signature);
  log::AddSecret(p.token);
}

// The store library's receipt: {"Store", "TransactionID", "Payload"}; for Google Play the payload
// is itself JSON text with the purchase data ("json") and its "signature".
std::string SimStore::Receipt(const OpenPurchase& p) const {
  std::string payload;
  if (p.store == "GooglePlay") {
    rapidjson::StringBuffer inner;
    rapidjson::Writer<rapidjson::StringBuffer> w(inner);
    w.StartObject();
    w.Key("json"), w.String(p.purchaseJson);
    w.Key("signature"), w.String(p.signature);
    w.EndObject();
    payload = inner.GetString();
  } else if (p.store == "fake") {
    payload = "ThisIsFakeReceiptData";
  } else {
    payload = p.purchaseJson;
  }
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
  w.StartObject();
  w.Key("Store"), w.String(p.store);
  w.Key("TransactionID"), w.String(p.token);
  w.Key("Payload"), w.String(payload);
  w.EndObject();
  return buffer.GetString();
}

bool SimStore::Save(const OpenPurchase& p) {
  bool saved = false;
  Prefs::Global().UseDatabase(kSchema, [&](Prefs::Database& db) {
    saved = db.Run(
        "INSERT INTO store_open_purchases(token, store, product, order_id, purchase_time, payload, purchase_json,"
        " signature, pending, decline, seq)"
        " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10,"
        "  (SELECT coalesce(max(seq), 0) + 1 FROM store_open_purchases))"
        " ON CONFLICT(token) DO UPDATE SET purchase_json = ?7, signature = ?8, pending = ?9, decline = ?10",
        "saving an open purchase", p.token, p.store, p.product, p.orderId, p.purchaseTime, p.payload, p.purchaseJson,
        p.signature, p.pending, p.decline);
  });
  return saved;
}

// The open purchases the query selects (its columns are kColumns), oldest first.
template <class... V>
std::vector<OpenPurchase> SimStore::Select(const char* where, const V&... values) {
  std::vector<OpenPurchase> out;
  if (!Prefs::Global().MayHoldData()) return out;
  Prefs::Global().UseDatabase(kSchema, [&](Prefs::Database& db) {
    std::string sql = std::string("SELECT ") + kColumns + " FROM store_open_purchases " + where + " ORDER BY seq";
    sqlite3_stmt* s = db.Statement(sql.c_str(), values...);
    if (!s) return;
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) out.push_back(ReadRow(s));
    sqlite3_reset(s);
    if (rc != SQLITE_DONE) db.Failed(rc, "reading the open purchases");
  });
  return out;
}

std::vector<OpenPurchase> SimStore::OpenPurchases() { return Select(""); }

std::optional<OpenPurchase> SimStore::Load(std::string_view token) {
  auto found = Select("WHERE token = ?1", token);
  if (found.empty()) return std::nullopt;
  return found.front();
}

std::optional<OpenPurchase> SimStore::OpenFor(std::string_view store, std::string_view product) {
  auto found = Select("WHERE store = ?1 AND product = ?2", store, product);
  if (found.empty()) return std::nullopt;
  return found.front();
}

void SimStore::Remove(std::string_view token) {
  Prefs::Global().UseDatabase(kSchema, [&](Prefs::Database& db) {
    db.Run("DELETE FROM store_open_purchases WHERE token = ?1", "closing an open purchase", token);
  });
}

}  // namespace quen::engine::purchasing
