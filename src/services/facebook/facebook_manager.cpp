#include "services/facebook/facebook_manager.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <fmt/format.h>

#include "lua/lua_module.h"
#include "platform/base/log.h"
#include "platform/core/runtime.h"
#include "platform/http/http_client.h"

namespace quen {
namespace {

namespace fb = engine::facebook;

fb::Sdk& Sdk() { return fb::Sdk::Current(); }

// A member's value as the scripts get it: a text as it is, anything else as its JSON text.
std::string Text(const rapidjson::Value& v) {
  if (v.IsString()) return {v.GetString(), v.GetStringLength()};
  rapidjson::StringBuffer out;
  rapidjson::Writer<rapidjson::StringBuffer> w(out);
  v.Accept(w);
  return {out.GetString(), out.GetSize()};
}

const rapidjson::Value* Member(const rapidjson::Value& object, const char* name) {
  if (!object.IsObject()) return nullptr;
  auto it = object.FindMember(name);
  return it == object.MemberEnd() ? nullptr : &it->value;
}

struct ReadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A member that must be there, as reading a dictionary by key would demand.
const rapidjson::Value& Required(const rapidjson::Value& object, const char* name) {
  const rapidjson::Value* v = Member(object, name);
  if (!v) throw ReadError(std::string("the answer has no \"") + name + "\"");
  return *v;
}

// The campaign event a purchase of this product adds, by the first pattern it contains.
const char* PurchaseExtraEvent(const std::string& productId) {
  static const std::pair<const char*, const char*> kPatterns[] = {
      {".399.cat", "purchase_cat_399"},
      {".1999.bankrupt", "purchase_bankrupt_1999"},
      {".4000000chips", "purchase_store_19999"},
      {".2000000chips", "purchase_store_9999"},
      {".3999.scratcher", "purchase_scratcher_3999"},
  };
  for (const auto& [pattern, event] : kPatterns)
    if (productId.find(pattern) != std::string::npos) return event;
  return nullptr;
}

lua::LuaRef MapTable(const std::map<std::string, std::string>& entries) {
  lua::LuaRef t = lua::LuaRef::NewTable();
  for (const auto& [k, v] : entries) t.Set(k.c_str(), v);
  return t;
}

}  // namespace

std::shared_ptr<FacebookManager_quen> FacebookManager_quen::Instance() {
  return engine::Runtime::Current().SharedService<FacebookManager_quen>();
}

template <class F>
void FacebookManager_quen::Notify(const char* what, F&& call) {
  if (!callbacks_.bound()) return;
  try {
    call(callbacks_);
  } catch (const std::exception& e) {
    log::Errorf("{}{} failed: {}", TAG, what, e.what());
  }
}

// ---- initialisation and login

void FacebookManager_quen::InitSDK() {
  if (Vornkit::LuaModule::Instance()) {
    callbacks_ = IFacebookManager(lua::LuaInterface::BindGlobal("FacebookManager"));
  }
  if (Sdk().IsInitialized()) {
    Completion();
    return;
  }
  std::weak_ptr<FacebookManager_quen> weak = Instance();
  Sdk().Init(
      [weak] {
        if (auto self = weak.lock()) self->Completion();
      },
      [](bool) {});
}

void FacebookManager_quen::Completion() {
  Notify("OnInit", [](const IFacebookManager& c) { c.OnInit(); });
  if (Sdk().IsInitialized())
    Sdk().ActivateApp();
  else
    log::Error("Failed to Initialize the Facebook SDK");
}

void FacebookManager_quen::Login() {
  if (!Sdk().IsInitialized()) {
    InitSDK();
    return;
  }
  std::weak_ptr<FacebookManager_quen> weak = Instance();
  Sdk().LogInWithReadPermissions({"email", "public_profile", "user_friends"}, [weak](const fb::Result* r) {
    auto self = weak.lock();
    if (!self) return;
    if (!r) {
      log::Info("Null Response\n");
      return;
    }
    std::string status, result;
    if (!r->error.empty()) {
      status = "Error";
      result = r->error;
    } else if (r->cancelled) {
      status = "Cancelled";
      result = "User Cancelled";
    } else if (r->raw.empty()) {
      result = "Empty Response";
    } else {
      status = "Success";
    }
    // The raw answer carries the access token: it goes to the log with the token taken out.
    log::Info(TAG + "result.RawResult: " + fb::RedactJson(r->raw));
    lua::LuaRef table = lua::TableBuilder().Set("status", status).Set("result", result);
    self->Notify("OnLoginResult", [&](const IFacebookManager& c) { c.OnLoginResult(table); });
  });
}

bool FacebookManager_quen::IsLogined() { return Sdk().IsLoggedIn(); }

void FacebookManager_quen::Logout() {
  if (Sdk().IsLoggedIn()) Sdk().LogOut();
}

std::string FacebookManager_quen::GetAccessToken() {
  const fb::AccessToken* t = Sdk().CurrentAccessToken();
  return t ? t->token : std::string();
}

std::string FacebookManager_quen::GetUserId() {
  const fb::AccessToken* t = Sdk().CurrentAccessToken();
  return t ? t->user_id : std::string();
}

bool FacebookManager_quen::hasUserFriendPermission() {
  const fb::AccessToken* t = Sdk().CurrentAccessToken();
  if (!t) return false;
  for (const auto& p : t->permissions)
    if (p == "user_friends") return true;
  return false;
}

// ---- Graph reads

void FacebookManager_quen::GetProfile(const std::string& strFields) {
  std::weak_ptr<FacebookManager_quen> weak = Instance();
  Sdk().GraphGet("/me?fields=" + strFields, [weak](const fb::Result* r) {
    auto self = weak.lock();
    if (!self) return;
    lua::LuaRef table = lua::LuaRef::NewTable();
    if (r && !r->error.empty()) {
      table.Set("status", "Error");
      table.Set("reason", r->error);
    } else if (r && r->json) {
      table.Set("status", "Success");
      for (const auto& m : r->json->GetObject()) table.Set(m.name.GetString(), Text(m.value));
    }
    self->Notify("OnGetProfile", [&](const IFacebookManager& c) { c.OnGetProfile(table); });
  });
}

void FacebookManager_quen::GetInstalledFriend(const std::string& after) {
  std::string path = "/me/friends?fields=installed,id,name&limit=50";
  if (after.empty()) {
    installedFriends.clear();
    friend_pages_ = 0;
    cursors_seen_.clear();
    ++walk_;
  } else {
    path += "&after=" + engine::http::UrlEncode(after);
  }
  ++friend_pages_;
  uint64_t walk = walk_;
  std::weak_ptr<FacebookManager_quen> weak = Instance();
  Sdk().GraphGet(path, [weak, walk](const fb::Result* r) {
    auto self = weak.lock();
    if (self && self->walk_ == walk) self->OnFriendsPage(r);
  });
}

void FacebookManager_quen::OnFriendsPage(const fb::Result* r) {
  if (!r || !r->error.empty() || r->raw.empty() || !r->json) return EndFriendsWalk("Error");
  try {
    const rapidjson::Value& answer = *r->json;
    if (const rapidjson::Value* error = Member(answer, "error"); error && error->IsString())
      return EndFriendsWalk(error->GetString());
    const rapidjson::Value* data = Member(answer, "data");
    if (!data || !data->IsArray()) return EndFriendsWalk("emptyData");
    if (data->Empty()) return EndFriendsWalk("Success");
    for (const auto& entry : data->GetArray())
      installedFriends[Text(Required(entry, "id"))] = Text(Required(entry, "name"));
    const rapidjson::Value* paging = Member(answer, "paging");
    if (!paging || !Member(*paging, "next")) return EndFriendsWalk("Success");
    std::string after = Text(Required(Required(*paging, "cursors"), "after"));
    if (friend_pages_ >= kMaxFriendPages || !cursors_seen_.insert(after).second) {
      log::Errorf("{}the friends list does not end (page {}, cursor seen before or too many pages); stopped", TAG,
                  friend_pages_);
      return EndFriendsWalk("Error");
    }
    GetInstalledFriend(after);
  } catch (const std::exception& e) {
    log::Errorf("{}reading the friends list failed: {}", TAG, e.what());
    EndFriendsWalk("Exception");
  }
}

void FacebookManager_quen::EndFriendsWalk(const std::string& status) {
  lua::LuaRef table = status == "Success" && !installedFriends.empty() ? MapTable(installedFriends)
                                                                      : lua::LuaRef::NewTable();
  if (status != "Success") log::Warningf("{}the friends list ended with {}", TAG, status);
  Notify("OnGetInstalledFriends", [&](const IFacebookManager& c) { c.OnGetInstalledFriends(table); });
}

void FacebookManager_quen::GetIdsForBusiness() {
  std::weak_ptr<FacebookManager_quen> weak = Instance();
  Sdk().GraphGet("/me/ids_for_business", [weak](const fb::Result* r) {
    auto self = weak.lock();
    if (!self || !self->callbacks_.bound()) return;
    lua::LuaRef table = lua::LuaRef::NewTable();
    try {
      const rapidjson::Value* answer = r && r->json ? r->json.get() : nullptr;
      const rapidjson::Value* error = answer ? Member(*answer, "error") : nullptr;
      const rapidjson::Value* data = answer ? Member(*answer, "data") : nullptr;
      if (answer && !(error && error->IsString()) && data && data->IsArray() && !data->Empty()) {
        std::vector<lua::LuaRef> list;
        for (const auto& entry : data->GetArray()) {
          lua::LuaRef item = lua::LuaRef::NewTable();
          item.Set("id", Text(Required(entry, "id")));
          if (const rapidjson::Value* app = Member(entry, "app")) {
            lua::LuaRef app_table = lua::LuaRef::NewTable();
            app_table.Set("id", Text(Required(*app, "id")));
            app_table.Set("name", Text(Required(*app, "name")));
            item.Set("app", app_table);
          }
          list.push_back(std::move(item));
        }
        table.Set("data", list);
      }
    } catch (const std::exception& e) {
      log::Errorf("{}reading the ids for business failed: {}", TAG, e.what());
      table = lua::LuaRef::NewTable();
    }
    self->Notify("setIdsForBusiness", [&](const IFacebookManager& c) { c.setIdsForBusiness(table); });
  });
}

// ---- dialogs

void FacebookManager_quen::Share(const std::string& url) {
  Sdk().ShareLink(url, "", "", [](const fb::Result* r) {
    if (r && !r->error.empty()) log::Warningf("[facebook] sharing failed: {}", r->error);
    if (r && !r->cancelled) log::Info("Share Finish");
  });
}

void FacebookManager_quen::Share_callback_contain_cancel(const std::string& url) {
  Sdk().ShareLink(url, "", "", [](const fb::Result*) {});
}

void FacebookManager_quen::inviteDlg(const std::string& title, const std::string& message) {
  fb::AppRequestArgs args;
  args.message = message;
  args.filters = {"app_non_users"};
  args.title = title;
  Sdk().AppRequest(std::move(args), [](const fb::Result* r) {
    std::string request, to;
    if (r && r->json) {
      if (const rapidjson::Value* id = Member(*r->json, "request")) request = Text(*id);
      if (const rapidjson::Value* recipients = Member(*r->json, "to")) {
        if (recipients->IsArray()) {
          for (const auto& e : recipients->GetArray()) to += (to.empty() ? "" : ",") + Text(e);
        } else {
          to = Text(*recipients);
        }
      }
    }
    log::Info("Invite Finish To: " + request + "#" + to);
  });
}

// ---- app events

void FacebookManager_quen::LogEvent(const std::string& logEvent, float valueToSum, const std::string& paraName,
                                    const std::string& paraValue) {
  if (!Sdk().IsInitialized()) return;
  log::Info("[facebook] logEvent = " + logEvent + "; paraName = " + paraName + "; paraValue = " + paraValue);
  Sdk().LogAppEvent(logEvent, valueToSum, {{paraName, paraValue}});
}

void FacebookManager_quen::LogPurchase(float price, const std::string& productId) {
  if (!Sdk().IsInitialized()) return;
  log::Info(fmt::format("[facebook] LogPurchase price = {}; productId = {}", price, productId));
  Sdk().LogPurchase(price, "USD", {{"productId", productId}});
  if (const char* extra = PurchaseExtraEvent(productId))
    Sdk().LogAppEvent(extra, price,
                      {{"fb_currency", std::string("USD")}, {"productId", productId}, {"price", fb::FloatAsDecimal(price)}});
}

}  // namespace quen
