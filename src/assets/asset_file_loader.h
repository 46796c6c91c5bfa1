// The framework's asset loaders: an asset from a packed archive or from the built-in resources
// (AssetFileLoader), an audio clip (AudioLoader) and one sprite of a sprite atlas
// (VnSpriteAtlasLoader), each shared by URL through the loader base.
//
// Framework settings (section "Vornic"): "IsLoadAssetBundle" (non-zero: read assets from archives,
// else from the built-in resources), "IsEditorLoadAsset" (the editor's own loading, never on
// outside the editor) and "AssetBundleExt" (the ending appended to archive paths, default empty).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/core/script_callback.h"
#include "platform/core/task.h"
#include "platform/framework/loader.h"

namespace quen::engine {
class AudioClip;
class Sprite;
class SpriteAtlas;
class Component;
namespace UI {
class Graphic;
}
}  // namespace quen::engine

namespace quen::Vornic {

class AssetFileLoader : public ResourceLoader {
  QUEN_REFLECT(AssetFileLoader)
 public:
  using AssetFileBridgeDelegate = engine::NamedCallback<"Vornic.AssetFileLoader.AssetFileBridgeDelegate",
                                                        void(bool isOk, std::shared_ptr<engine::Reflected> obj)>;

  // Maps the path with the name map, appends the archive ending (outside the editor's mode) and
  // returns the shared loader for it.
  static std::shared_ptr<AssetFileLoader> Load(const std::string& path, AssetFileBridgeDelegate assetFileLoadedCallback = {},
                                               LoaderMode loaderMode = LoaderMode::Async);
  static bool IsEditorLoadAsset();
  // Each material of the renderer (a UI graphic) that has a shader gets the shader record of the
  // same name again.
  static void RefreshMaterialsShaders(engine::UI::Graphic* renderer);

  engine::Reflected* Asset() const { return ResultObject.get(); }
  float Progress() const override;
  void Init(const std::string& url, const Args& args) override;
  void DoDispose() override;
  bool IsArchiveMode() const { return archiveMode_; }

 private:
  engine::Task Loading(std::shared_ptr<AssetFileLoader> self);
  Result LoadFromResources();
  LoaderMode mode_ = LoaderMode::Async;
  bool archiveMode_ = false;
  std::shared_ptr<ArchiveLoader> archive_;
};

// A loader that takes its asset through an AssetFileLoader held for its whole life: its progress
// is the bridge's, and disposing releases the bridge.
class AssetFileBridgedLoader : public ResourceLoader {
  QUEN_REFLECT(AssetFileBridgedLoader)
 public:
  std::shared_ptr<AssetFileLoader> AssetFileBridge;
  float Progress() const override { return AssetFileBridge ? AssetFileBridge->Progress() : 0.f; }
  void DoDispose() override;

 protected:
  // Starts the bridge for `url`; `onAsset` hears its result while this loader lives.
  template <class Self>
  void StartBridge(const std::string& url, void (Self::*onAsset)(bool, Result)) {
    std::weak_ptr<Self> weak = std::static_pointer_cast<Self>(shared_from_this());
    AssetFileBridge = AssetFileLoader::Load(
        url,
        [weak, onAsset](bool isOk, Result obj) {
          if (auto self = weak.lock()) ((*self).*onAsset)(isOk, std::move(obj));
        },
        LoaderMode::Async);
  }
};

class AudioLoader : public AssetFileBridgedLoader {
  QUEN_REFLECT(AudioLoader)
 public:
  using Callback = std::function<void(bool isOk, std::shared_ptr<engine::AudioClip> clip)>;
  static std::shared_ptr<AudioLoader> Load(const std::string& url, Callback callback = {});

  std::shared_ptr<engine::AudioClip> ResultAudioClip() const;
  void Init(const std::string& url, const Args& args) override;

 private:
  void OnBridge(bool isOk, Result obj) { OnFinish(std::move(obj)); }
};

class VnSpriteAtlasLoader : public AssetFileBridgedLoader {
  QUEN_REFLECT(VnSpriteAtlasLoader)
 public:
  using CVnSpriteAtlasLoaderDelegate = engine::NamedCallback<"Vornic.VnSpriteAtlasLoader.CVnSpriteAtlasLoaderDelegate",
                                                             void(bool isOk, std::shared_ptr<engine::Sprite> sprite)>;
  static std::shared_ptr<VnSpriteAtlasLoader> Load(const std::string& path, const std::string& spriteName,
                                                   CVnSpriteAtlasLoaderDelegate callback = {});

  std::string Path;
  std::shared_ptr<engine::SpriteAtlas> Asset() const;
  void Init(const std::string& url, const Args& args) override;
  void OnAssetLoaded(bool isOk, Result obj) { OnFinish(std::move(obj)); }
};


}  // namespace quen::Vornic
