// What scripts see of the downloaders. DownloadMngForHallIcon_quen is declared for scenes but kept
// out of the scripts' reach.
#include "app/app_types.h"
#include "assets/asset_sources.h"
#include "platform/base/log.h"
#include "platform/core/application.h"
#include "platform/web/web_types.h"
#include "download/download_mng.h"
#include "download/web_image_manager.h"
#include "download/resource_download_manager.h"
#include "platform/web/web_request.h"
#include "platform/lua/class_builder.h"
#include "platform/lua/coroutine.h"

namespace quen {
namespace {

using TaskProxyPtr = std::shared_ptr<lua::TaskProxy>;

TaskProxyPtr Run(engine::Behaviour* self, engine::Task task) { return std::make_shared<lua::TaskProxy>(self->StartTask(std::move(task))); }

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
// The package tasks: started on the manager like its own, so a script holds a running task.
TaskProxyPtr LuaDownloadManifest(DownloadMng_quen* self) { return Run(self, self->DownloadManifest()); }
TaskProxyPtr LuaDownloadAction(DownloadMng_quen* self) { return Run(self, self->DownloadAction()); }
TaskProxyPtr LuaDownloadItemAction(DownloadMng_quen* self, std::string url, DownloadMng_quen::AssetPtr item) {
  return Run(self, self->DownloadItemAction(std::move(url), std::move(item)));
}
TaskProxyPtr LuaDownloadFile(DownloadMng_quen* self, std::string url, std::string filePath, DownloadMng_quen::AssetPtr item) {
  return Run(self, self->DownloadFile(std::move(url), std::move(filePath), std::move(item)));
}
TaskProxyPtr LuaDownloadFileAction(DownloadMng_quen* self, std::string url, std::string path,
                                   DownloadMng_quen::AssetPtr item) {
  return Run(self, self->DownloadFileAction(std::move(url), std::move(path), std::move(item)));
}
std::string LocalPath(DownloadMng_quen* self) { return self->GetLocalPath(); }
std::string SavePath(DownloadMng_quen* self) { return self->GetSavePath(); }
DownloadMng_quen* BaseInstance() { return DownloadMng_quen::getInstance(); }
DownloadMngForGame_quen* GameInstance() { return DownloadMngForGame_quen::getInstance(); }
DownloadMngForHallIcon_quen* HallInstance() { return DownloadMngForHallIcon_quen::getInstance(); }
DownloadMngForCollection_quen* CollectionInstance() { return DownloadMngForCollection_quen::getInstance(); }

ResourceDownloadManager_quen* ArchiveManagerInstance() { return ResourceDownloadManager_quen::Instance; }
TaskProxyPtr LuaDownloadArchive(ResourceDownloadManager_quen* self, std::string url) {
  return Run(self, self->downloadArchive(std::move(url)));
}
TaskProxyPtr LuaDownloadResource(ResourceDownloadManager_quen* self, std::string url, std::string objectName) {
  return Run(self, self->DownloadResource(std::move(url), std::move(objectName)));
}

}  // namespace

namespace download {
QUEN_DEFINE_TYPE(AssetModel, "AssetModel", engine::Reflected) {
  type.Constructor<>();
  type.ScriptField<&AssetModel::path>("path");
  type.ScriptField<&AssetModel::md5>("md5");
  type.ScriptField<&AssetModel::isCompleted>("isCompleted");
}
}  // namespace download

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
  type.Method<&LuaDownloadManifest>("DownloadManifest");
  type.Method<&LuaDownloadAction>("DownloadAction");
  type.Method<&LuaDownloadItemAction>("DownloadItemAction");
  type.Method<&LuaDownloadFile>("DownloadFile");
  type.Method<&LuaDownloadFileAction>("DownloadFileAction");
  // Read-only for scripts: the root every package file lands under is the app's to choose.
  type.ReadOnlyField<&DownloadMng_quen::_path>("_path");
  type.SceneField<&DownloadMng_quen::_path>("_path");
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

QUEN_DEFINE_TYPE(ResourceDownloadManager_quen, "ResourceDownloadManager_quen", engine::Behaviour) {
  type.StaticProperty<&ArchiveManagerInstance>("Instance");
  type.Method<&LuaDownloadArchive>("downloadArchive");
  type.Method<&ResourceDownloadManager_quen::getArchive>("getArchive");
  type.Method<&ResourceDownloadManager_quen::Unload>("Unload");
  type.Method<&ResourceDownloadManager_quen::StartDownloadResource>("StartDownloadResource");
  type.Method<&LuaDownloadResource>("DownloadResource");
  type.Method<&ResourceDownloadManager_quen::GetDownloadTemplate>("GetDownloadTemplate");
  type.Method<&ResourceDownloadManager_quen::ClearDownloadCache>("ClearDownloadCache");
}

const engine::TypeTable& DownloadTypes() {
  static const engine::TypeTable table{
      "download",
      {&AppTypes, &engine::WebTypes},
      {&download::AssetModel::StaticType, &DownloadMng_quen::StaticType, &DownloadMngForGame_quen::StaticType,
       &DownloadMngForHallIcon_quen::StaticType, &DownloadMngForCollection_quen::StaticType,
       &ResourceDownloadManager_quen::StaticType, &WebImageManager_quen::StaticType, &LoadImageHelper_quen::StaticType},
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
