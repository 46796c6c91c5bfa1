// The scripts' Facebook: initialising the SDK, login with read permissions, the player's profile,
// the friends who also play, the player's ids across the maker's apps, link sharing, invitations,
// and app events and purchases for Facebook's analytics. Results reach the scripts as plain Lua
// tables through the callback table: the Lua global "FacebookManager", seen as IFacebookManager.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>

#include "platform/core/type_info.h"
#include "platform/facebook/facebook_sdk.h"
#include "platform/lua/call.h"

namespace quen {

class FacebookManager_quen : public engine::Reflected {
  QUEN_REFLECT(FacebookManager_quen)
 public:
  // The global "FacebookManager" seen through its five callbacks, each called as a method.
  class IFacebookManager {
   public:
    IFacebookManager() = default;
    explicit IFacebookManager(lua::LuaInterface table) : table_(std::move(table)) {}
    bool bound() const { return table_.bound(); }
    void OnInit() const { table_.Invoke("OnInit"); }
    void OnLoginResult(const lua::LuaRef& t) const { table_.Invoke("OnLoginResult", t); }
    void OnGetProfile(const lua::LuaRef& t) const { table_.Invoke("OnGetProfile", t); }
    void OnGetInstalledFriends(const lua::LuaRef& t) const { table_.Invoke("OnGetInstalledFriends", t); }
    void setIdsForBusiness(const lua::LuaRef& t) const { table_.Invoke("setIdsForBusiness", t); }

   private:
    lua::LuaInterface table_;
  };

  // The one manager of the run, made on first call.
  static std::shared_ptr<FacebookManager_quen> Instance();

  void InitSDK();
  void Login();
  bool IsLogined();
  void Logout();
  std::string GetAccessToken();
  std::string GetUserId();
  bool hasUserFriendPermission();
  void GetProfile(const std::string& strFields);
  void GetInstalledFriend(const std::string& after);
  void GetIdsForBusiness();
  void Share(const std::string& url);
  void Share_callback_contain_cancel(const std::string& url);
  void inviteDlg(const std::string& title, const std::string& message);
  void LogEvent(const std::string& logEvent, float valueToSum, const std::string& paraName,
                const std::string& paraValue);
  void LogPurchase(float price, const std::string& productId);

  static inline const std::string TAG = "[Services], [FacebookManager], ";

  // Facebook user id → name, filled page by page by GetInstalledFriend.
  std::map<std::string, std::string> installedFriends;

  // The most pages one walk of the friends list reads (50 friends a page): a Graph that keeps
  // sending "next" cannot hold the walk forever.
  static constexpr int kMaxFriendPages = 200;

 private:
  void Completion();
  void OnFriendsPage(const engine::facebook::Result* result);
  void EndFriendsWalk(const std::string& status);
  // Calls a callback; a script error is logged, not raised into the SDK.
  template <class F>
  void Notify(const char* what, F&& call);

  IFacebookManager callbacks_;
  int friend_pages_ = 0;
  std::set<std::string> cursors_seen_;
  uint64_t walk_ = 0;  // each new walk makes the pages of an older one stale
};

}  // namespace quen
