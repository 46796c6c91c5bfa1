#include "assets/asset_file_loader.h"

#include <algorithm>
#include <cctype>
#include <chrono>

#include "lua/asset_mapper.h"
#include "platform/core/application.h"
#include "platform/archive/asset_archive.h"
#include "platform/audio/audio_clip.h"
#include "platform/core/resources.h"
#include "platform/core/scene_loader.h"
#include "platform/graphics/sprite.h"
#include "platform/graphics/texture.h"
#include "platform/ui/ui_components.h"
#include "platform/core/world.h"
#include "platform/base/config.h"
#include "platform/base/log.h"

namespace quen::Vornic {
namespace {

std::string ArchiveExtension() { return framework::Config::Global().GetString("Vornic", "AssetBundleExt", ""); }

std::string CutEnding(const std::string& path) {
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path;
  return path.substr(0, dot);
}

std::string EndingOf(const std::string& path) {
  std::string cut = CutEnding(path);
  std::string ending = path.substr(cut.size());
  std::transform(ending.begin(), ending.end(), ending.begin(), [](unsigned char c) { return std::tolower(c); });
  return ending;
}

// Invariant lower case of the file name without its ending: the name assets are stored under.
std::string AssetNameOf(const std::string& url) {
  std::string file = url.substr(url.rfind('/') == std::string::npos ? 0 : url.rfind('/') + 1);
  std::string name = CutEnding(file);
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  return name;
}

}  // namespace

// ---------------------------------------------------------------- AssetFileLoader

bool AssetFileLoader::IsEditorLoadAsset() {
  return framework::Config::Global().GetInt("Vornic", "IsEditorLoadAsset", 0) != 0 && engine::Application::isEditor();
}

std::shared_ptr<AssetFileLoader> AssetFileLoader::Load(const std::string& path, AssetFileBridgeDelegate callback,
                                                       LoaderMode loaderMode) {
  std::string url = AssetMapper::getFilePath(path);
  if (!IsEditorLoadAsset()) url += ArchiveExtension();
  ResourceLoader::Callback wrapped;
  if (callback)
    wrapped = [callback = std::move(callback)](bool isOk, Result result) { callback(isOk, std::move(result)); };
  return AutoNew<AssetFileLoader>(url, std::move(wrapped), false, {loaderMode});
}

void AssetFileLoader::RefreshMaterialsShaders(engine::UI::Graphic* renderer) {
  if (!renderer || !renderer->material || !renderer->material->shader) return;
  renderer->material->shader = engine::UI::Shader::Find(renderer->material->shader->name());
}

void AssetFileLoader::Init(const std::string& url, const Args& args) {
  ResourceLoader::Init(url, args);
  mode_ = LoaderMode::Async;
  if (!args.empty())
    if (const auto* m = std::any_cast<LoaderMode>(&args.front())) mode_ = *m;
  auto self = std::static_pointer_cast<AssetFileLoader>(shared_from_this());
  ResourceModule::Instance().StartTask(Loading(std::move(self)));
}

float AssetFileLoader::Progress() const { return archive_ ? archive_->Progress() : 0.f; }

ResourceLoader::Result AssetFileLoader::LoadFromResources() {
  // The archive ending goes first, then the asset's own ending tells what kind of object it is.
  std::string path = Url;
  std::string ext = ArchiveExtension();
  if (!ext.empty() && path.size() > ext.size() && path.compare(path.size() - ext.size(), ext.size(), ext) == 0)
    path.resize(path.size() - ext.size());
  std::string ending = EndingOf(path);
  std::string bare = CutEnding(path);
  Result result;
  if (ending == ".prefab") {
    if (auto tree = engine::BuiltinResources::Load<engine::ObjectTree>(bare))
      result = std::make_shared<engine::PrefabAsset>(AssetNameOf(bare), tree);
  } else if ((ending == ".png" || ending == ".jpg") && engine::BuiltinResources::HasLoader<engine::Texture2D>()) {
    result = engine::BuiltinResources::Load<engine::Texture2D>(bare);
  } else if (engine::BuiltinResources::HasLoader<engine::AudioClip>() &&
             (ending == ".wav" || ending == ".ogg" || ending == ".mp3")) {
    result = engine::BuiltinResources::Load<engine::AudioClip>(bare);
  } else if (auto bytes = engine::BuiltinResources::LoadBytes(bare)) {
    result = std::make_shared<engine::TextAsset>(AssetNameOf(bare), std::move(*bytes));
  }
  if (!result) log::Errorf("Asset is NULL(from Resources Folder): {}", bare);
  return result;
}

engine::Task AssetFileLoader::Loading(std::shared_ptr<AssetFileLoader> self) {
  archiveMode_ = framework::Config::Global().GetInt("Vornic", "IsLoadAssetBundle", 0) != 0;
  if (IsEditorLoadAsset()) {
    log::Errorf("[AssetFileLoader]Loading assets the editor's way works in the editor only: {}", Url);
    OnFinish(nullptr);
    co_return;
  }
  if (!archiveMode_) {
    OnFinish(LoadFromResources());
    co_return;
  }

  auto started = std::chrono::steady_clock::now();
  // Held here as well: a release disposes this loader (and drops archive_) while the task waits.
  std::shared_ptr<ArchiveLoader> archive = AutoNew<ArchiveLoader>(Url, {}, false, {mode_});
  archive_ = archive;
  engine::WaitForCompletion opened{[&] { return archive->IsCompleted || IsReadyDisposed; }};
  co_await opened;
  auto dropArchive = [this] {
    if (archive_) archive_->Release();
    archive_.reset();
  };
  if (IsReadyDisposed) {
    dropArchive();
    OnFinish(nullptr);
    co_return;
  }
  if (!archive->IsSuccess()) {
    log::Errorf("[AssetFileLoader]Load BundleLoader Failed(Error) when Finished: {}", Url);
    dropArchive();
    OnFinish(nullptr);
    co_return;
  }

  Result result;
  std::shared_ptr<engine::AssetArchive> bundle = archive->Bundle();
  if (bundle->isStreamedSceneAssetBundle()) {
    result = ResourceModule::SharedInstance();
  } else {
    std::string assetName = AssetNameOf(Url);
    if (mode_ == LoaderMode::Sync) {
      result = bundle->LoadAsset(assetName);
    } else {
      auto request = bundle->LoadAssetAsync(assetName);
      engine::WaitForCompletion loaded{[&] { return request->isDone || IsReadyDisposed; }};
      co_await loaded;
      result = request->asset;
    }
    if (IsReadyDisposed) {
      dropArchive();
      OnFinish(nullptr);
      co_return;
    }
    if (result) archive->RecordLoadedObject(result);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ResourceModule::Instance().LogLoadTime("AssetFileBridge", Url, seconds);
    if (!result) log::Errorf("Asset is NULL: {}", Url);
  }
  if (result) {
    if (auto* object = dynamic_cast<engine::Object*>(result.get()))
      object->set_name(fmt::format("{0}~{1}", object->name() + " (" + object->GetType().FullName() + ")", Url));
  }
  OnFinish(std::move(result));
}

void AssetFileLoader::DoDispose() {
  if (archive_) archive_->Release();
  archive_.reset();
  if (!archiveMode_) {
    ResultObject.reset();
    engine::BuiltinResources::UnloadUnused();
  }
}

// ---------------------------------------------------------------- bridged loaders

void AssetFileBridgedLoader::DoDispose() {
  ResourceLoader::DoDispose();
  if (AssetFileBridge) AssetFileBridge->Release();
  AssetFileBridge.reset();
}

// ---------------------------------------------------------------- AudioLoader

std::shared_ptr<AudioLoader> AudioLoader::Load(const std::string& url, Callback callback) {
  ResourceLoader::Callback wrapped;
  if (callback)
    wrapped = [callback = std::move(callback)](bool isOk, Result result) {
      callback(isOk, std::dynamic_pointer_cast<engine::AudioClip>(result));
    };
  return AutoNew<AudioLoader>(url, std::move(wrapped));
}

std::shared_ptr<engine::AudioClip> AudioLoader::ResultAudioClip() const {
  return std::dynamic_pointer_cast<engine::AudioClip>(ResultObject);
}

void AudioLoader::Init(const std::string& url, const Args& args) {
  ResourceLoader::Init(url, args);
  StartBridge(url, &AudioLoader::OnBridge);
}

// ---------------------------------------------------------------- VnSpriteAtlasLoader

std::shared_ptr<VnSpriteAtlasLoader> VnSpriteAtlasLoader::Load(const std::string& path, const std::string& spriteName,
                                                               CVnSpriteAtlasLoaderDelegate callback) {
  ResourceLoader::Callback wrapped;
  if (callback)
    wrapped = [callback = std::move(callback), spriteName](bool isOk, Result result) {
      auto atlas = std::dynamic_pointer_cast<engine::SpriteAtlas>(result);
      callback(isOk, atlas ? atlas->GetSprite(spriteName) : nullptr);
    };
  return AutoNew<VnSpriteAtlasLoader>(path, std::move(wrapped));
}

std::shared_ptr<engine::SpriteAtlas> VnSpriteAtlasLoader::Asset() const {
  return std::dynamic_pointer_cast<engine::SpriteAtlas>(ResultObject);
}

void VnSpriteAtlasLoader::Init(const std::string& url, const Args& args) {
  ResourceLoader::Init(url, args);
  Path = url;
  StartBridge(url, &VnSpriteAtlasLoader::OnAssetLoaded);
}

}  // namespace quen::Vornic
