#include "services/facebook/facebook_manager.h"
#include "platform/core/type_builder.h"

namespace quen {

QUEN_DEFINE_TYPE(FacebookManager_quen, "FacebookManager_quen", engine::Reflected) {
  type.StaticMethod<&FacebookManager_quen::Instance>("Instance");
  type.Method<&FacebookManager_quen::InitSDK>("InitSDK");
  type.Method<&FacebookManager_quen::Login>("Login");
  type.Method<&FacebookManager_quen::IsLogined>("IsLogined");
  type.Method<&FacebookManager_quen::Logout>("Logout");
  type.Method<&FacebookManager_quen::GetAccessToken>("GetAccessToken");
  type.Method<&FacebookManager_quen::GetUserId>("GetUserId");
  type.Method<&FacebookManager_quen::hasUserFriendPermission>("hasUserFriendPermission");
  type.Method<&FacebookManager_quen::GetProfile>("GetProfile");
  type.Method<&FacebookManager_quen::GetInstalledFriend>("GetInstalledFriend");
  type.Method<&FacebookManager_quen::GetIdsForBusiness>("GetIdsForBusiness");
  type.Method<&FacebookManager_quen::Share>("Share");
  type.Method<&FacebookManager_quen::Share_callback_contain_cancel>("Share_callback_contain_cancel");
  type.Method<&FacebookManager_quen::inviteDlg>("inviteDlg");
  type.Method<&FacebookManager_quen::LogEvent>("LogEvent");
  type.Method<&FacebookManager_quen::LogPurchase>("LogPurchase");
}

}  // namespace quen
