// What scripts see of the downloaders. DownloadMngForHallIcon_quen is declared for scenes but kept
// out of the scripts' reach.
#include "app/app_types.h"
#include "assets/asset_sources.h"
#include "platform/base/log.h"
#include "platform/core/application.h"
#include "platform/web/web_types.h"
#include "download/download_mng.h"
#include "download/web_image_manager.h"
#include "platform/web/web_request.h"
#include "platform/lua/class_builder.h"
#include "platform/lua/coroutine.h"

namespace quen {
namespace {

using TaskProxyPtr = std::shared_ptr<lua::TaskProxy>;

TaskProxyPtr Run(DownloadMng_quen* self, engine::Task task) { return std::make_shared<lua::TaskProxy>(self->StartTask(std::move(task))); }

TaskProxyPtr LuaLoadImage(DownloadMng_quen* self, std::string url, DownloadMng_quen::TextureCallback cb) {
  return Run(self, self->LoadImage(std::move(url), std::move(cb)));
}
TaskProxyPtr LuaDownloadImage(DownloadMng_quen* self, std::string url, DownloadMng_quen::DownloadTextureCallback cb) {
  return Run(self, self->DownloadImage(std::move(url), std::move(cb)));
}
TaskProxyPtr LuaLoadAudioClip(DownloadMng_quen* self, std::string savePath, std::string url,
                              DownloadMng_quen::ClipCallback cb) {
  return Run(self, self->LoadAudioClip(std::move(savePath), std::move(url), std::move(cb)));
}
TaskProxyPtr LuaDownloadAudioClip(DownloadMng_quen* self, std::string url, std::string localPath,
                                  DownloadMng_quen::DownloadClipCallback cb) {
  return Run(self, self->DownloadAudioClip(std::move(url), std::move(localPath), std::move(cb)));
}
std::string LocalPath(DownloadMng_quen* self) { return self->GetLocalPath(); }
std::string SavePath(DownloadMng_quen* self) { return self->GetSavePath(); }
DownloadMng_quen* BaseInstance() { return DownloadMng_quen::getInstance(); }
DownloadMngForGame_quen* GameInstance() { return DownloadMngForGame_quen::getInstance(); }
DownloadMngForHallIcon_quen* HallInstance() { return DownloadMngForHallIcon_quen::getInstance(); }
DownloadMngForCollection_quen* CollectionInstance() { return DownloadMngForCollection_quen::getInstance(); }

}  // namespace

QUEN_DEFINE_TYPE(DownloadMng_quen, "DownloadMng_quen", engine::Behaviour) {
  type.StaticMethod<&BaseInstance>("getInstance");
  type.Field<&DownloadMng_quen::SlotPackageTag>("SlotPackageTag");
  type.Field<&DownloadMng_quen::maxDownloadingCount>("maxDownloadingCount");
  type.Field<&DownloadMng_quen::PackageServerUrl>("PackageServerUrl");
  type.Event<&DownloadMng_quen::UProgress>("UProgress");
  type.Event<&DownloadMng_quen::UCompleted>("UCompleted");
  type.Event<&DownloadMng_quen::UFailed>("UFailed");
  type.Method<&DownloadMng_quen::AddDownload>("AddDownload");
  type.Method<&DownloadMng_quen::setDownloadServerAddress>("setDownloadServerAddress");
  type.Method<&DownloadMng_quen::GetCurrentPackageName>("GetCurrentPackageName");
  type.Method<&DownloadMng_quen::GetCurrentProgress>("GetCurrentProgress");
  type.Method<&DownloadMng_quen::GetDownloadingPackageName>("GetDownloadingPackageName");
  type.Method<&DownloadMng_quen::GetDownloadingProgress>("GetDownloadingProgress");
  type.Method<&DownloadMng_quen::getDownloadingNames>("getDownloadingNames");
  type.Method<&DownloadMng_quen::saveDownloadingList>("saveDownloadingList");
  type.Method<&DownloadMng_quen::restoreDownloadingList>("restoreDownloadingList");
  type.Method<&LocalPath>("GetLocalPath");
  type.Method<&SavePath>("GetSavePath");
  type.Method<&LuaLoadImage>("LoadImage");
  type.Method<&LuaDownloadImage>("DownloadImage");
  type.Method<&LuaLoadAudioClip>("LoadAudioClip");
  type.Method<&LuaDownloadAudioClip>("DownloadAudioClip");
}

QUEN_DEFINE_TYPE(DownloadMngForGame_quen, "DownloadMngForGame_quen", DownloadMng_quen) {
  type.StaticMethod<&GameInstance>("getInstance");
  type.Field<&DownloadMngForGame_quen::PackageTag>("PackageTag");
}

QUEN_DEFINE_TYPE(DownloadMngForHallIcon_quen, "DownloadMngForHallIcon_quen", DownloadMng_quen) {
  type.StaticMethod<&HallInstance>("getInstance");
  type.Field<&DownloadMngForHallIcon_quen::PackageTag>("PackageTag");
  type.Hidden();
}

QUEN_DEFINE_TYPE(DownloadMngForCollection_quen, "DownloadMngForCollection_quen", DownloadMng_quen) {
  type.StaticMethod<&CollectionInstance>("getInstance");
  type.Field<&DownloadMngForCollection_quen::PackageTag>("PackageTag");
}

namespace {

engine::Task NoPicture(std::function<void(std::shared_ptr<engine::Texture2D>)> done) {
  log::Error("load image: there is no download manager in the scene");
  if (done) done(nullptr);
  co_return;
}

engine::Task NoSound(std::string url) {
  log::Error("load sound " + url + ": there is no download manager in the scene");
  co_return;
}

// The asset caches read downloaded pictures and sounds through the downloaders.
void StartDownloadSources() {
  auto& hooks = AssetSources();
  hooks.downloadRoot = [](bool isGame) -> std::string {
    if (isGame) {
      DownloadMngForGame_quen* game = DownloadMngForGame_quen::getInstance();
      return (game ? game->GetLocalPath() : engine::Application::persistentDataPath()) + "/Resources/";
    }
    DownloadMng_quen* base = DownloadMng_quen::getInstance();
    return base ? base->GetLocalPath() : engine::Application::persistentDataPath() + "/Resources";
  };
  hooks.loadImage = [](std::string url, std::function<void(std::shared_ptr<engine::Texture2D>)> done) {
    DownloadMng_quen* base = DownloadMng_quen::getInstance();
    return base ? base->LoadImage(std::move(url), std::move(done)) : NoPicture(std::move(done));
  };
  hooks.loadAudioClip = [](std::string savePath, std::string url,
                           std::function<void(std::shared_ptr<engine::AudioClip>)> done) {
    DownloadMng_quen* base = DownloadMng_quen::getInstance();
    return base ? base->LoadAudioClip(std::move(savePath), std::move(url), std::move(done)) : NoSound(std::move(url));
  };
}

}  // namespace

const engine::TypeTable& DownloadTypes() {
  static const engine::TypeTable table{
      "download",
      {&AppTypes, &engine::WebTypes},
      {&DownloadMng_quen::StaticType, &DownloadMngForGame_quen::StaticType, &DownloadMngForHallIcon_quen::StaticType,
       &DownloadMngForCollection_quen::StaticType, &WebImageManager_quen::StaticType,
       &LoadImageHelper_quen::StaticType},
      &StartDownloadSources,
  };
  return table;
}

}  // namespace quen

namespace quen {

void CreateDownloadManagers() {
  engine::GameObject::Create("DownloadMng")->AddComponent<DownloadMng_quen>();
  engine::GameObject::Create("DownloadMngForGame")->AddComponent<DownloadMngForGame_quen>();
  engine::GameObject::Create("DownloadMngForHallIcon")->AddComponent<DownloadMngForHallIcon_quen>();
  engine::GameObject::Create("DownloadMngForCollection")->AddComponent<DownloadMngForCollection_quen>();
}

void CreateWebImageObjects() {
  engine::GameObject::Create("WebImageManager")->AddComponent<WebImageManager_quen>();
  engine::GameObject::Create("LoadImageHelper")->AddComponent<LoadImageHelper_quen>();
}

}  // namespace quen
