// What scripts see of web pictures.
#include "download/web_image_manager.h"
#include "platform/core/type_builder.h"

namespace quen {
namespace {

using W = WebImageManager_quen;

void SetAsyncImage3(W* w, std::string url, engine::UI::Image* image, bool isNativeSize) { w->SetAsyncImage(url, image, isNativeSize); }
void SetAsyncImage2(W* w, std::string url, engine::UI::RawImage* raw) { w->SetAsyncImage(url, raw); }
void SetAsyncWebImage6(W* w, std::string url, engine::UI::Image* image, bool isNativeSize, float width, float height, bool fadeIn) {
  w->SetAsyncWebImage(url, image, isNativeSize, width, height, fadeIn);
}
void SetAsyncWebImage2(W* w, std::string url, engine::UI::RawImage* raw) { w->SetAsyncWebImage(url, raw); }
// The script's callback gets the URL alone on success, the URL and the error text on failure.
void StartDownload(W* w, std::string url, std::shared_ptr<engine::ScriptFunction> retFunc) {
  w->startDownloadWebImage(url, [retFunc](const std::string& u, const std::optional<std::string>& error) {
    if (!retFunc) return;
    retFunc->Call(
        [&](engine::ScriptStack& s) {
          engine::PushScript(s, u);
          if (!error) return 1;
          engine::PushScript(s, *error);
          return 2;
        },
        [](engine::ScriptStack&, int, int) {});
  });
}
LoadImageHelper_quen* HelperInstance() { return LoadImageHelper_quen::getInstance(); }

}  // namespace

QUEN_DEFINE_TYPE(WebImageManager_quen, "WebImageManager_quen", engine::Behaviour) {
  type.StaticField<&W::Instance>("Instance");
  type.ScriptField<&W::ImageCachePath>("ImageCachePath");
  type.ScriptField<&W::m_pSpriteDic>("m_pSpriteDic");
  type.Method<&W::SetSynchWebImage>("SetSynchWebImage");
  type.Method<&SetAsyncImage3>("SetAsyncImage");
  type.Method<&SetAsyncImage2>("SetAsyncImage");
  type.Method<&SetAsyncWebImage6>("SetAsyncWebImage");
  type.Method<&SetAsyncWebImage2>("SetAsyncWebImage");
  type.Method<&StartDownload>("startDownloadWebImage");
  type.Method<&W::getImageLocalPath>("getImageLocalPath");
  type.Method<&W::getWebImageSprite>("getWebImageSprite");
}

QUEN_DEFINE_TYPE(LoadImageHelper_quen, "LoadImageHelper_quen", engine::Behaviour) {
  type.StaticMethod<&HelperInstance>("getInstance");
  type.Method<&LoadImageHelper_quen::LoadImage>("LoadImage");
  type.Method<&LoadImageHelper_quen::DownloadFile>("DownloadFile");
}

}  // namespace quen
