// The scripts' analytics reporters: FirebaseManager_quen (login, purchase and level events to
// Firebase Analytics), the AppsFlyer library's start-up component, and IAEAnalytics_quen (a text
// the scripts compose, posted to an address the scripts give, for the game's own collection).
// None decides what is worth reporting; the scripts call them.
#pragma once

#include <functional>
#include <string>

#include "platform/analytics/analytics.h"
#include "platform/core/object.h"
#include "platform/core/runtime.h"

namespace quen {

using engine::analytics::DependencyStatus;

class FirebaseManager_quen : public engine::Behaviour {
  QUEN_REFLECT(FirebaseManager_quen)
 public:
  // The one made last.
  static inline engine::RunLocal<FirebaseManager_quen*> Instance{nullptr};

  DependencyStatus dependencyStatus = DependencyStatus::UnavailableOther;
  // False until analytics collection is switched on; every report is dropped while it is false.
  bool firebaseInitialized = false;

  void Awake() override { Instance = this; }
  void OnDestroy() override;
  // Asks the library to check its dependencies; reporting begins once it answers Available.
  void Start() override;

  void AnalyticsLogin(const std::string& loginType);
  void AnalyticsPurchase(const std::string& currency, double price, const std::string& transaction_id,
                         const std::string& item_id);
  void AnalyticsLevel(int32_t level);

 private:
  void OnDependencies(DependencyStatus status);
};

// Starts the AppsFlyer library when it is created, from the settings [AppsFlyer] IsDebug, DevKey
// and AppId.
class AppsFlyerObjectScript : public engine::Behaviour {
  QUEN_REFLECT(AppsFlyerObjectScript)
 public:
  void Awake() override;
};

class IAEAnalytics_quen : public engine::Behaviour {
  QUEN_REFLECT(IAEAnalytics_quen)
 public:
  using OnPost = std::function<void(std::string, std::string)>;
  // Posts from the component made last; without one the post cannot go and `onPost` hears so.
  static void sendEvent(const std::string& url, const std::string& strData, OnPost onPost);
  // Posts `strData` as 7-bit ASCII (any other character as "?") to `url`, as a task of this
  // component; `onPost` is called once with ("success", body) or (the error text, body).
  void PostData(const std::string& url, const std::string& strData, OnPost onPost);

  void Awake() override { s_instance = weak_from_this(); }

  // Whole-post limit in seconds ([Analytics] PostTimeout): a post to an address that never
  // answers ends with a time-out error rather than hanging on.
  static constexpr int kDefaultTimeoutSeconds = 60;

  static std::string ToAscii(std::string_view text);

 private:
  static inline engine::RunLocal<std::weak_ptr<engine::Reflected>> s_instance;
};

}  // namespace quen
