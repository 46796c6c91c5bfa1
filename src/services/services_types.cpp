#include "services/services_types.h"

#include "app/app_types.h"
#include "platform/ads/ads_types.h"
#include "platform/notifications/notifications_types.h"
#include "platform/store/store_types.h"
#include "services/attribution.h"
#include "services/iap_manager.h"
#include "services/notification_sender.h"
#include "services/reward_ad_manager.h"
#include "services/screen_shot_manager.h"

namespace quen {

const engine::TypeTable& ServicesTypes() {
  static const engine::TypeTable table{
      "services",
      {&AppTypes, &engine::StoreTypes, &engine::AdsTypes, &engine::NotificationsTypes},
      {&InitializationStatusTag::StaticType, &ProductDef::StaticType, &MarketProduct::StaticType,
       &IAPSettings::StaticType, &IAPManager::StaticType, &RewardAdManager_quen::StaticType,
       &NotificationInfo::StaticType, &AndroidNotificationSender::StaticType, &NotificationBehaviour::StaticType,
       &ScreenShotManager::StaticType},
      &services::InstallAppsFlyerAttribution,
  };
  return table;
}

void CreateServiceManagers() {
  engine::GameObject* go = engine::GameObject::Create("RewardAdManager");
  go->SetDontDestroyOnLoad();
  go->AddComponent<RewardAdManager_quen>();
}

}  // namespace quen
