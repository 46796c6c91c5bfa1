// What scripts see of web requests, textures and audio clips.
#include "platform/engine/web_request.h"
#include "platform/lua/class_builder.h"

namespace quen::engine {
namespace {

std::shared_ptr<WebRequest> Post2(std::string url, std::string body) { return WebRequest::Post(std::move(url), std::move(body)); }
std::shared_ptr<WebRequest> Post3(std::string url, std::string body, std::string type) {
  return WebRequest::Post(std::move(url), std::move(body), std::move(type));
}
// CS.Engine.WebRequest.PostForm(url, {key = value, ...}): string keys, values as their text.
int PostForm(lua_State* L) {
  std::string url = luaL_checkstring(L, 1);
  luaL_checktype(L, 2, LUA_TTABLE);
  std::map<std::string, std::string> fields;
  lua_pushnil(L);
  while (lua_next(L, 2) != 0) {
    if (lua_type(L, -2) == LUA_TSTRING) {
      std::string key = lua_tostring(L, -2);
      fields[key] = luaL_tolstring(L, -1, nullptr);
      lua_pop(L, 1);
    }
    lua_pop(L, 1);
  }
  lua::Push(L, WebRequest::PostForm(std::move(url), fields));
  return 1;
}
std::shared_ptr<WebRequest> GetTexture(std::string url) { return WebRequest::GetTexture(std::move(url)); }
std::shared_ptr<WebRequest> GetAudioClip(std::string url) { return WebRequest::GetAudioClip(std::move(url), AudioType::MPEG); }
std::shared_ptr<WebRequest> GetAssetArchive1(std::string url) { return WebRequest::GetAssetArchive(std::move(url)); }
std::shared_ptr<WebRequest> GetAssetArchive2(std::string url, int64_t version) {
  return WebRequest::GetAssetArchive(std::move(url), static_cast<uint32_t>(version < 0 ? 0 : version));
}
void SendWebRequest(WebRequest* r) { r->Send(); }
lua::Bytes EncodePng(Texture2D* t) { return t->EncodeToPNG(); }
bool LoadImageBytes(Texture2D* t, lua::Bytes data) { return t->LoadImage(data); }

}  // namespace

QUEN_DEFINE_ROOT_TYPE(Texture2D, "Engine.Texture2D") {
  type.Constructor<int, int>();
  type.Property<&Texture2D::width>("width");
  type.Property<&Texture2D::height>("height");
  type.Property<&Texture2D::format>("format");
  type.Property<&Texture2D::isReadable>("isReadable");
  type.Method<&EncodePng>("EncodeToPNG");
  type.Method<&LoadImageBytes>("LoadImage");
}

QUEN_DEFINE_ROOT_TYPE(AudioClip, "Engine.AudioClip") {
  type.Property<&AudioClip::length>("length");
  type.Property<&AudioClip::channels>("channels");
  type.Property<&AudioClip::frequency>("frequency");
  type.Property<&AudioClip::samples>("samples");
  type.Property<&AudioClip::name>("name");
}

QUEN_DEFINE_ROOT_TYPE(WebRequest, "Engine.WebRequest") {
  type.StaticMethod<&WebRequest::Get>("Get");
  type.StaticMethod<&Post2>("Post");
  type.StaticMethod<&Post3>("Post");
  type.RawStatic("PostForm", &lua::Protected<&PostForm>, 2);
  type.StaticMethod<&GetTexture>("GetTexture");
  type.StaticMethod<&GetAudioClip>("GetAudioClip");
  type.StaticMethod<&GetAssetArchive1>("GetAssetArchive");
  type.StaticMethod<&GetAssetArchive2>("GetAssetArchive");
  type.Method<&SendWebRequest>("SendWebRequest");
  type.Method<&SendWebRequest>("Send");
  type.Method<&WebRequest::Abort>("Abort");
  type.Method<&WebRequest::Dispose>("Dispose");
  type.Method<&WebRequest::SetRequestHeader>("SetRequestHeader");
  type.Method<&WebRequest::SetDownloadFile>("SetDownloadFile");
  type.Property<&WebRequest::isDone>("isDone");
  type.Property<&WebRequest::error>("error");
  type.Property<&WebRequest::text>("text");
  type.Property<&WebRequest::bytes>("bytes");
  type.Property<&WebRequest::responseCode>("responseCode");
  type.Property<&WebRequest::url>("url");
  type.Property<&WebRequest::downloadedBytes>("downloadedBytes");
  type.Property<&WebRequest::texture>("texture");
  type.Property<&WebRequest::audioClip>("audioClip");
  type.Property<&WebRequest::assetArchive>("assetArchive");
}

void RegisterWebRequestTypes() {
  (void)Texture2D::StaticType();
  (void)AudioClip::StaticType();
  (void)WebRequest::StaticType();
}

}  // namespace quen::engine
