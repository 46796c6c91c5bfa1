#include "services/analytics/analytics_reporters.h"

#include <fmt/format.h>

#include "platform/base/config.h"
#include "platform/base/log.h"
#include "platform/web/web_request.h"

namespace quen {
namespace {

namespace an = engine::analytics;

// Firebase's predefined events and parameters.
constexpr const char* kEventLogin = "login";
constexpr const char* kEventPurchase = "purchase";
constexpr const char* kEventLevelUp = "level_up";
constexpr const char* kParameterMethod = "method";
constexpr const char* kParameterCurrency = "currency";
constexpr const char* kParameterValue = "value";
constexpr const char* kParameterTransactionId = "transaction_id";
constexpr const char* kParameterLevel = "level";

// The campaign event of a purchased item, by the first pattern it contains.
const char* CampaignEvent(const std::string& item_id) {
  static const std::pair<const char*, const char*> kPatterns[] = {
      {".399.cat", "purchase_cat_399"},
      {".1999.bankrupt", "purchase_bankrupt_1999"},
      {".4000000chips", "purchase_store_19999"},
      {".firstsale.400000000chips", "purchase_first_store_19999"},
  };
  for (const auto& [pattern, event] : kPatterns)
    if (item_id.find(pattern) != std::string::npos) return event;
  return nullptr;
}

}  // namespace

// ---- Firebase

void FirebaseManager_quen::OnDestroy() {
  if (Instance == this) Instance = nullptr;
}

void FirebaseManager_quen::Start() {
  std::weak_ptr<engine::Reflected> weak = weak_from_this();
  an::Firebase::Get().CheckAndFixDependenciesAsync([weak](DependencyStatus status) {
    auto self = weak.lock();
    if (self && !self->IsDestroyed()) static_cast<FirebaseManager_quen*>(self.get())->OnDependencies(status);
  });
}

void FirebaseManager_quen::OnDependencies(DependencyStatus status) {
  dependencyStatus = status;
  if (status != DependencyStatus::Available) {
    log::Error(std::string("[Firebase Analytics] Could not resolve all Firebase dependencies: ") +
               std::string(an::DependencyStatusName(status)));
    return;
  }
  log::Info("[Firebase Analytics] Enabling data collection.");
  an::Firebase& firebase = an::Firebase::Get();
  firebase.SetAnalyticsCollectionEnabled(true);
  firebase.SetSessionTimeoutDuration(30 * 60);
  firebaseInitialized = true;
}

void FirebaseManager_quen::AnalyticsLogin(const std::string& loginType) {
  if (!firebaseInitialized) return;
  log::Info("[Firebase Analytics] Logging a login event. loginType = " + loginType);
  an::Firebase::Get().LogEvent(kEventLogin, {{kParameterMethod, loginType}});
}

void FirebaseManager_quen::AnalyticsPurchase(const std::string& currency, double price,
                                             const std::string& transaction_id, const std::string& item_id) {
  if (!firebaseInitialized) return;
  log::Info(fmt::format("[Firebase Analytics] Logging a purchase event. item_id = {}; price = {}", item_id, price));
  std::vector<an::Parameter> parameters{
      {kParameterCurrency, currency}, {kParameterValue, price}, {kParameterTransactionId, transaction_id}};
  an::Firebase& firebase = an::Firebase::Get();
  firebase.LogEvent(kEventPurchase, parameters);
  std::string item_event = "purchase_" + item_id;
  for (char& c : item_event)
    if (c == '.') c = '_';
  log::Info("[Firebase Analytics] Logging all purchase event: " + item_event);
  firebase.LogEvent(item_event, parameters);
  if (const char* campaign = CampaignEvent(item_id)) firebase.LogEvent(campaign, parameters);
}

void FirebaseManager_quen::AnalyticsLevel(int32_t level) {
  if (!firebaseInitialized) return;
  log::Info(fmt::format("[Firebase Analytics] Logging a level event. level = {}", level));
  std::vector<an::Parameter> parameters{{kParameterLevel, int64_t{level}}};
  an::Firebase& firebase = an::Firebase::Get();
  firebase.LogEvent(kEventLevelUp, parameters);
  if (level % 10 == 0) {
    std::string event = fmt::format("level_up_{}", level);
    log::Info("[Firebase Analytics] Logging 10 level event: " + event);
    firebase.LogEvent(event, parameters);
  }
}

// ---- AppsFlyer

void AppsFlyerObjectScript::Awake() {
  auto& config = framework::Config::Global();
  an::AppsFlyer::Get().Start(config.GetBool("AppsFlyer", "IsDebug", false), config.GetString("AppsFlyer", "DevKey"),
                             config.GetString("AppsFlyer", "AppId"));
}

// ---- the game's own collection

std::string IAEAnalytics_quen::ToAscii(std::string_view text) {
  // One "?" per character that is not 7-bit: a whole UTF-8 sequence, or a byte that starts none.
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    size_t length = c >= 0xF0 && c < 0xF8 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (length > 1 && c >= 0xF8) length = 1;
    size_t n = 1;
    while (n < length && i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
    i += n == length ? length : 1;
    out.push_back('?');
  }
  return out;
}

void IAEAnalytics_quen::sendEvent(const std::string& url, const std::string& strData, OnPost onPost) {
  auto instance = s_instance.get().lock();
  if (!instance || instance->IsDestroyed()) {
    log::Error("[IAEAnalytics] no IAEAnalytics_quen component: the event is not posted");
    if (onPost) onPost("no IAEAnalytics_quen component", "");
    return;
  }
  static_cast<IAEAnalytics_quen*>(instance.get())->PostData(url, strData, std::move(onPost));
}

void IAEAnalytics_quen::PostData(const std::string& url, const std::string& strData, OnPost onPost) {
  if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) {
    log::Errorf("[IAEAnalytics] cannot post to '{}': not an http(s) address", url);
    if (onPost) onPost("not an http(s) address", "");
    return;
  }
  int timeout = static_cast<int>(framework::Config::Global().GetInt("Analytics", "PostTimeout", kDefaultTimeoutSeconds));
  auto post = [](std::string url, std::string body, int timeout, OnPost onPost) -> engine::Task {
    auto request = engine::WebRequest::Post(std::move(url), std::move(body), "text/plain");
    request->timeout = timeout;
    co_await *request;
    if (onPost) onPost(request->error().empty() ? std::string("success") : request->error(), request->text());
  };
  StartTask(post(url, ToAscii(strData), timeout, std::move(onPost)));
}

}  // namespace quen
