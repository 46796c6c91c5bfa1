// A simulated Google Play store that behaves, in everything the scripts can observe, like the
// real one: answers come in later frames, a purchase stays open until it is confirmed, and an
// open purchase is delivered again when the store starts in the next run (it is kept in the
// settings store's database, as the real store keeps it on its servers).
//
// Framework settings, read when they are needed (so a test may change them between calls):
//   [Store] Name = GooglePlay           the store it plays, as receipts name it (GooglePlay,
//                                       AppleAppStore, AmazonApps, WinRT, fake …)
//   [Store] Catalogue = StoreCatalogue  the built-in resource holding the catalogue (catalogue.h)
//   [Store] CatalogueFile               a catalogue file instead (read when set)
//   [Store] Initialization = Ready      or PurchasingUnavailable, NoProductsAvailable, AppNotKnown
//   [Store] InitDelay = 2f              delays: "<n>f" frames, "<x>s" (or a plain number) seconds
//   [Store] Purchase = Success          the player's answer to a purchase: Success, Deferred (paid
//                                       later), DeferredDeclined (never paid), or a failure reason
//                                       (UserCancelled, PaymentDeclined, SignatureInvalid, Unknown …)
//   [Store] PurchaseDelay = 10f         from the purchase to its outcome
//   [Store] DeferredDelay = 1s          from a deferral to its payment (or its decline)
//   [Store] PackageName                 the receipts' package name (default: the application id)
// The store's own checks come first: a purchase while another is in progress fails with
// ExistingPurchasePending, one of a product not for sale with ProductUnavailable, one of a
// product whose earlier purchase is still open with DuplicateTransaction.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/store/sim/catalogue.h"
#include "platform/store/store.h"

namespace quen::engine::purchasing {

// A wait counted in frames or in unscaled seconds.
struct SimDelay {
  int64_t frames = 0;
  double seconds = 0;
  // "12f", "0.5s", "0.5"; nothing for anything else (negative values included).
  static std::optional<SimDelay> Parse(std::string_view text);
};

struct PurchaseOutcome {
  enum Kind { Success, Deferred, DeferredDeclined, Failed };
  Kind kind = Success;
  PurchaseFailureReason reason = PurchaseFailureReason::Unknown;  // for Failed
  // "Success", "Deferred", "DeferredDeclined" or a failure reason's name.
  static std::optional<PurchaseOutcome> Parse(std::string_view text);
};

// A purchase the store keeps open until it is confirmed.
struct OpenPurchase {
  std::string token;            // the purchase token, also the transaction id
  std::string store;            // the store that sold it
  std::string product;          // its store-specific product id
  std::string orderId;
  int64_t purchaseTime = 0;     // milliseconds since 1970-01-01 UTC
  std::string payload;          // the developer payload given with the purchase
  std::string purchaseJson;     // the Google Play purchase data
  std::string signature;        // base64
  bool pending = false;         // the payment is still awaited
  bool decline = false;         // a pending purchase whose payment will not come
};

class SimStore final : public StoreBackend, public std::enable_shared_from_this<SimStore> {
 public:
  SimStore();
  ~SimStore() override;
  std::string_view name() const override { return "sim"; }
  void Initialize(std::weak_ptr<IStoreListener> listener, ConfigurationBuilder builder) override;

  // The run's store when it is the simulated one, else null.
  static SimStore* Current();
  // Test hook: the player's answers to the next purchases, in order, ahead of [Store] Purchase.
  void QueuePurchaseOutcome(PurchaseOutcome outcome) { scripted_.push_back(outcome); }
  // The purchases kept open, oldest first (from the database).
  std::vector<OpenPurchase> OpenPurchases();
  // Whether a purchase is between its start and its outcome.
  bool PurchaseInProgress() const { return in_flight_; }
  // Runs what has come due; the frame hook calls it at the start of every frame.
  void Step();

 private:
  class Session;
  struct Action {
    int64_t frame;
    double time;
    std::function<void()> run;
  };

  void After(const SimDelay& delay, std::function<void()> run);
  SimDelay DelaySetting(std::string_view key, SimDelay fallback) const;
  std::string StoreName() const;
  Catalogue LoadCatalogue() const;

  void StartPurchase(const std::shared_ptr<Session>& session, Product& product, const std::string& payload);
  void ApplyOutcome(const std::shared_ptr<Session>& session, const std::string& productId, const std::string& payload,
                    PurchaseOutcome outcome);
  void Confirm(Session& session, Product& product);
  void Deliver(Session& session, Product& product, const OpenPurchase& purchase);
  void ScheduleResolution(const std::string& token);
  void Resolve(const std::string& token);
  void Redeliver(const std::shared_ptr<Session>& session);
  // The live, ready session that holds the product, newest first.
  std::shared_ptr<Session> SessionFor(std::string_view storeSpecificId);

  OpenPurchase NewPurchase(const Product& product, const std::string& payload, bool pending, bool decline);
  void Sign(OpenPurchase& purchase);
  std::string Receipt(const OpenPurchase& purchase) const;

  // The database's table of open purchases.
  bool Save(const OpenPurchase& purchase);
  template <class... V>
  std::vector<OpenPurchase> Select(const char* where, const V&... values);
  std::optional<OpenPurchase> Load(std::string_view token);
  std::optional<OpenPurchase> OpenFor(std::string_view store, std::string_view product);
  void Remove(std::string_view token);

  int hook_ = 0;
  std::vector<Action> due_;
  std::deque<PurchaseOutcome> scripted_;
  std::vector<std::weak_ptr<Session>> sessions_;
  std::set<std::string> resolving_;  // tokens whose payment is scheduled
  bool in_flight_ = false;
  std::mt19937_64 random_;
};

}  // namespace quen::engine::purchasing
