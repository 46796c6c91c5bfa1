// What scripts see of web requests, textures and audio clips.
#include "platform/web/web_request.h"
#include "platform/core/type_builder.h"

#include <fmt/format.h>

namespace quen::engine {
namespace {

std::shared_ptr<WebRequest> Post2(std::string url, std::string body) { return WebRequest::Post(std::move(url), std::move(body)); }
std::shared_ptr<WebRequest> Post3(std::string url, std::string body, std::string type) {
  return WebRequest::Post(std::move(url), std::move(body), std::move(type));
}
// A form field's value: any plain value, as its text.
struct FormText {
  std::string text;
};

}  // namespace

template <>
struct ScriptConvert<FormText> {
  static FormText Read(ScriptStack& s, int i) {
    switch (s.KindAt(i)) {
      case ScriptKind::String: return {ReadScript<std::string>(s, i)};
      case ScriptKind::Integer: return {std::to_string(ReadScript<int64_t>(s, i))};
      case ScriptKind::Float: return {fmt::format("{}", ReadScript<double>(s, i))};
      case ScriptKind::Boolean: return {ReadScript<bool>(s, i) ? "true" : "false"};
      default: s.ThrowArgError(i, "string, number or boolean");
    }
  }
  static bool Fits(ScriptStack& s, int i) { return true; }
  static std::string Name() { return "string|number|boolean"; }
};

namespace {

// CS.Engine.WebRequest.PostForm(url, {key = value, ...}): string keys, values as their text.
std::shared_ptr<WebRequest> PostForm(std::string url, std::map<std::string, FormText> form) {
  std::map<std::string, std::string> fields;
  for (auto& [k, v] : form) fields[k] = std::move(v.text);
  return WebRequest::PostForm(std::move(url), fields);
}
std::shared_ptr<WebRequest> GetTexture(std::string url) { return WebRequest::GetTexture(std::move(url)); }
std::shared_ptr<WebRequest> GetAudioClip(std::string url) { return WebRequest::GetAudioClip(std::move(url), AudioType::MPEG); }
std::shared_ptr<WebRequest> GetAssetArchive1(std::string url) { return WebRequest::GetAssetArchive(std::move(url)); }
std::shared_ptr<WebRequest> GetAssetArchive2(std::string url, int64_t version) {
  return WebRequest::GetAssetArchive(std::move(url), static_cast<uint32_t>(version < 0 ? 0 : version));
}
void SendWebRequest(WebRequest* r) { r->Send(); }

}  // namespace

QUEN_DEFINE_ROOT_TYPE(WebRequest, "Engine.WebRequest") {
  type.StaticMethod<&WebRequest::Get>("Get");
  type.StaticMethod<&Post2>("Post");
  type.StaticMethod<&Post3>("Post");
  type.StaticMethod<&PostForm>("PostForm");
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


}  // namespace quen::engine
