#include "platform/core/type_builder.h"
#include "services/analytics/analytics_reporters.h"
#include "services/analytics/analytics_types.h"

namespace quen {
namespace {

FirebaseManager_quen* FirebaseInstance() { return FirebaseManager_quen::Instance; }

}  // namespace

QUEN_DEFINE_ENUM(DependencyStatusTag, DependencyStatus, "Firebase.DependencyStatus") {
  for (int v = 0; v <= static_cast<int>(DependencyStatus::UnavailableOther); ++v) {
    auto status = static_cast<DependencyStatus>(v);
    type.EnumValue(std::string(engine::analytics::DependencyStatusName(status)).c_str(), v);
  }
}

QUEN_DEFINE_TYPE(FirebaseManager_quen, "FirebaseManager_quen", engine::Behaviour) {
  type.StaticProperty<&FirebaseInstance>("Instance");
  type.ReadOnlyField<&FirebaseManager_quen::dependencyStatus>("dependencyStatus");
  type.ReadOnlyField<&FirebaseManager_quen::firebaseInitialized>("firebaseInitialized");
  type.Method<&FirebaseManager_quen::AnalyticsLogin>("AnalyticsLogin");
  type.Method<&FirebaseManager_quen::AnalyticsPurchase>("AnalyticsPurchase");
  type.Method<&FirebaseManager_quen::AnalyticsLevel>("AnalyticsLevel");
}

QUEN_DEFINE_TYPE(AppsFlyerObjectScript, "AppsFlyerObjectScript", engine::Behaviour) {}

QUEN_DEFINE_TYPE(IAEAnalytics_quen, "IAEAnalytics_quen", engine::Behaviour) {
  type.StaticMethod<&IAEAnalytics_quen::sendEvent>("sendEvent");
  type.Method<&IAEAnalytics_quen::PostData>("PostData");
}

void CreateAnalyticsObjects() {
  engine::GameObject::Create("FirebaseManager")->AddComponent<FirebaseManager_quen>();
  engine::GameObject::Create("AppsFlyerObject")->AddComponent<AppsFlyerObjectScript>();
  engine::GameObject::Create("IAEAnalytics")->AddComponent<IAEAnalytics_quen>();
}

}  // namespace quen
