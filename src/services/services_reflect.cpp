// What scripts see of the store, ads and notification managers.
#include <limits>

#include "app/script_utils.h"
#include "platform/lua/class_builder.h"
#include "services/iap_manager.h"
#include "services/notification_sender.h"
#include "services/reward_ad_manager.h"

namespace quen {
namespace {

void AddProduct1(std::shared_ptr<ProductDef> pdef) { IAPManager::AddProduct(std::move(pdef)); }
void AddProduct2(const std::string& key, std::shared_ptr<ProductDef> pdef) { IAPManager::AddProduct(key, std::move(pdef)); }
IAPManager* ManagerInstance() { return IAPManager::Instance(); }
void Finish1(IAPManager* m, const std::string& id) { m->FinishTransaction(id); }
void Finish2(IAPManager* m, const std::string& id, const std::string& unexpired) { m->FinishTransaction(id, unexpired); }
RewardAdManager_quen* AdInstance() { return RewardAdManager_quen::Instance; }

// GameUtil_quen.AddNotification(title, message, timeStamp): timeStamp is a 32-bit integer.
int AddNotification(lua_State* L) {
  auto title = lua::Read<std::string>(L, 1);
  auto message = lua::Read<std::string>(L, 2);
  int64_t stamp = 0;
  if (!lua_isinteger(L, 3) && !lua_isnumber(L, 3)) throw std::runtime_error(lua::ArgErrorText(L, 3, "integer"));
  stamp = lua::Read<int64_t>(L, 3);
  if (stamp < std::numeric_limits<int32_t>::min() || stamp > std::numeric_limits<int32_t>::max())
    throw std::runtime_error(lua::ArgErrorText(L, 3, "32-bit integer"));
  AndroidNotificationSender::SendNotification(title, message, stamp, std::nullopt, std::nullopt);
  return 0;
}

int CleanNotification(lua_State*) {
  AndroidNotificationSender::CleanNotification();
  return 0;
}

}  // namespace

QUEN_DEFINE_ENUM(InitializationStatusTag, InitializationStatus, "InitializationStatus") {
  type.EnumValue("PurchasingUnavailable", 0);
  type.EnumValue("NoProductsAvailable", 1);
  type.EnumValue("AppNotKnown", 2);
  type.EnumValue("NotInitialized", 3);
  type.EnumValue("InitializedSuccess", 4);
}

QUEN_DEFINE_ROOT_TYPE(ProductDef, "ProductDef") {
  type.StaticMethod<&ProductDef::Create>("Create");
  type.Method<&ProductDef::Add>("Add");
  type.Property<&ProductDef::GKU>("GKU");
  type.Property<&ProductDef::PType>("PType");
}

QUEN_DEFINE_ROOT_TYPE(MarketProduct, "MarketProduct") {
  type.Constructor<>();
  type.ScriptField<&MarketProduct::Index>("Index");
  type.ScriptField<&MarketProduct::Id>("Id");
  type.ScriptField<&MarketProduct::GooglePlayProductId>("GooglePlayProductId");
  type.ScriptField<&MarketProduct::AmazonProductId>("AmazonProductId");
  type.ScriptField<&MarketProduct::IosStoreProductId>("IosStoreProductId");
  type.ScriptField<&MarketProduct::MacStoreProductId>("MacStoreProductId");
  type.ScriptField<&MarketProduct::WindowsStoreProductId>("WindowsStoreProductId");
  type.ScriptField<&MarketProduct::Type>("Type");
  type.ScriptField<&MarketProduct::Description>("Description");
  type.ScriptField<&MarketProduct::Amount>("Amount");
  type.ScriptField<&MarketProduct::Promotion>("Promotion");
  type.ScriptField<&MarketProduct::HasSpinPromotion>("HasSpinPromotion");
  type.ScriptField<&MarketProduct::Price>("Price");
  type.ScriptField<&MarketProduct::Discount>("Discount");
  type.ScriptField<&MarketProduct::TagType>("TagType");
  type.Method<&MarketProduct::GetFormattedPriceString>("GetFormattedPriceString");
}

QUEN_DEFINE_ROOT_TYPE(IAPSettings, "IAPSettings") {
  type.Constructor<>();
  type.ScriptField<&IAPSettings::Products>("Products");
  type.ScriptField<&IAPSettings::Products_Special>("Products_Special");
}

QUEN_DEFINE_ROOT_TYPE(IAPManager, "IAPManager") {
  type.StaticMethod<&AddProduct1>("AddProduct");
  type.StaticMethod<&AddProduct2>("AddProduct");
  type.StaticMethod<&IAPManager::Initialize>("Initialize");
  type.StaticProperty<&ManagerInstance>("Instance");
  type.StaticField<&IAPManager::IsPurchasing>("IsPurchasing");
  type.ScriptField<&IAPManager::status>("InitializationStatus");
  type.ScriptField<&IAPManager::settings>("IAPSettings");
  type.Event<&IAPManager::OnPurchasingDisabled>("OnPurchasingDisabled");
  type.Event<&IAPManager::OnPurchaseFailed>("OnPurchaseFailed");
  type.Method<&IAPManager::Purchase>("Purchase");
  type.Method<&Finish1>("FinishTransaction");
  type.Method<&Finish2>("FinishTransaction");
  type.Method<&IAPManager::RestoreTransactions>("RestoreTransactions");
  type.Method<&IAPManager::ContinuePromotionalPurchases>("ContinuePromotionalPurchases");
  type.Method<&IAPManager::SetStorePromotionVisibility>("SetStorePromotionVisibility");
  type.Method<&IAPManager::GetProducts>("GetProducts");
  type.Method<&IAPManager::GetProduct>("GetProduct");
  type.Method<&IAPManager::GetProduct_SpecificID>("GetProduct_SpecificID");
  type.Method<&IAPManager::GetMarketProduct_SpecificID>("GetMarketProduct_SpecificID");
  type.Method<&IAPManager::SendAFEvent>("SendAFEvent");
}

QUEN_DEFINE_TYPE(RewardAdManager_quen, "RewardAdManager_quen", engine::Behaviour) {
  type.StaticProperty<&AdInstance>("Instance");
  type.Event<&RewardAdManager_quen::RewardAdAvailabilityChangedEvent>("RewardAdAvailabilityChangedEvent");
  type.Event<&RewardAdManager_quen::ShowRewardAdSuccEvent>("ShowRewardAdSuccEvent");
  type.Event<&RewardAdManager_quen::ShowRewardAdFailedEvent>("ShowRewardAdFailedEvent");
  type.Event<&RewardAdManager_quen::RewardAdRewardedEvent>("RewardAdRewardedEvent");
  type.Event<&RewardAdManager_quen::CloseRewardAdEvent>("CloseRewardAdEvent");
  type.Event<&RewardAdManager_quen::CloseInterstitialAdEvent>("CloseInterstitialAdEvent");
  type.Event<&RewardAdManager_quen::AdStartEvent>("AdStartEvent");
  type.ScriptField<&RewardAdManager_quen::IsSdkInitComplete>("IsSdkInitComplete");
  type.Field<&RewardAdManager_quen::appKey>("appKey");
  type.Method<&RewardAdManager_quen::InitRewardSDK>("InitRewardSDK");
  type.Method<&RewardAdManager_quen::isRewardedVideoAvailable>("isRewardedVideoAvailable");
  type.Method<&RewardAdManager_quen::isInterstitialReady>("isInterstitialReady");
  type.Method<&RewardAdManager_quen::loadRewardedAd>("loadRewardedAd");
  type.Method<&RewardAdManager_quen::loadInterstitial>("loadInterstitial");
  type.Method<&RewardAdManager_quen::showRewardedVideo>("showRewardedVideo");
  type.Method<&RewardAdManager_quen::showInterstitial>("showInterstitial");
}

QUEN_DEFINE_ROOT_TYPE(NotificationInfo, "NotificationInfo") {
  type.Constructor<>();
  type.ScriptField<&NotificationInfo::title>("title");
  type.ScriptField<&NotificationInfo::text>("text");
  type.ScriptField<&NotificationInfo::timeStamp>("timeStamp");
  type.ScriptField<&NotificationInfo::smallIcon>("smallIcon");
  type.ScriptField<&NotificationInfo::largeIcon>("largeIcon");
}

QUEN_DEFINE_TAG_TYPE(AndroidNotificationSender, "AndroidNotificationSender") {
  type.StaticClass();
  type.StaticMethod<&AndroidNotificationSender::SendNotification>("SendNotification");
  type.StaticMethod<&AndroidNotificationSender::CleanNotification>("CleanNotification");
  // The script utilities' members that reach the sender: the utilities' layer cannot see it, so
  // they are added here, where the sender is declared.
  lua::AddNativeStatic(GameUtil_quen::StaticType(), "AddNotification", &lua::Protected<&AddNotification>,
                       "fun(title: string, message: string, timeStamp: integer)");
  lua::AddNativeStatic(GameUtil_quen::StaticType(), "CleanNotification", &lua::Protected<&CleanNotification>,
                       "fun()");
}

QUEN_DEFINE_TYPE(NotificationBehaviour, "NotificationBehaviour", engine::Behaviour) {}

}  // namespace quen
