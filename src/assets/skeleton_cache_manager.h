// SkeletonCacheManager_quen: Spine skeletons built once and kept by path, and new UI skeleton
// objects made from them on request. A skeleton is three files side by side: path + ".atlas.txt"
// (the atlas text), path + ".png" (its one page picture) and path + ".json" (the skeleton data);
// built-in skeletons come from the built-in resources (the text assets path + ".atlas" and path,
// the picture at path), downloaded ones from a downloader's folder. Downloaded skeletons can be
// built at once, preloaded over frames with a counter, or queued for a slow background load.
//
// Every skeleton is built with the same arguments: an atlas from the text, the one page picture
// (named after the path's last element, which is how the atlas names its page) and a new material
// of the shader "Spine/Skeleton"; skeleton data from the JSON and that atlas at a scale of 0.01.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/object.h"
#include "platform/core/runtime.h"
#include "platform/core/task.h"
#include "platform/spine/ui/skeleton_graphic.h"
#include "platform/spine/ui/spine_assets.h"
#include "platform/ui/ui_components.h"

namespace quen {

class SkeletonCacheManager_quen : public engine::Behaviour {
  QUEN_REFLECT(SkeletonCacheManager_quen)
 public:
  using DataAsset = spine::SkeletonDataAsset;

  std::shared_ptr<engine::UI::Material> defaultMaterial;
  std::map<std::string, std::shared_ptr<DataAsset>> m_pSkeletonDataDic;
  int32_t loadingDataCount = 0;
  std::vector<std::string> slowLoadPaths;
  bool isSlowLoading = false;

  static inline engine::RunLocal<std::weak_ptr<engine::Reflected>> m_pMainObject{};
  static inline engine::RunLocal<std::weak_ptr<engine::Reflected>> m_pContainer{};
  static SkeletonCacheManager_quen* getInstance();

  void Awake() override;
  // Its tasks stop with it: a later slow load starts a loader again.
  void OnDisable() override { isSlowLoading = false; }

  // A UI skeleton object of a built-in skeleton; `useShader` has no effect. A file that is
  // missing or cannot be read is an error raised to the caller; nothing is cached then.
  spine::SkeletonGraphic* NewSkeletonAnimationWithData(const std::string& skeletonPath, bool useShader);
  // The same for a downloaded skeleton (built once, then shared).
  spine::SkeletonGraphic* NewSkeletonAnimationWithDataFromNet(const std::string& skeletonPath, bool useShader, bool isGame);
  // Builds a downloaded skeleton now (without looking in the cache) and caches it under the path.
  std::shared_ptr<DataAsset> loadDownloadSpineData(const std::string& skeletonPath, bool isGame);
  void preloadDownloadSpineData(std::vector<std::string> paths);
  engine::Task preloadDownloadSpineDataAct(std::vector<std::string> paths);
  void slowLoadDownloadSpineData(std::vector<std::string> paths);
  engine::Task slowLoadDownloadSpineDataAct();
  int32_t getLoadingDataCount() const { return loadingDataCount; }
  bool hasCache(const std::string& path) const { return m_pSkeletonDataDic.count(path) > 0; }
  // Empties the cache, or with a text keeps only the entries whose path holds it.
  void clearCache(const std::string& ignorePath);

  std::shared_ptr<DataAsset> BuildSkeletonDataAsset(const std::string& skeletonPath);

 private:
  // The preload's steps for one path over files read through web requests and the base
  // downloader's picture task; false when a read failed (logged).
  engine::Task LoadOverFrames(std::string path, bool* ok);
  spine::SkeletonGraphic* NewSkeletonObject(std::shared_ptr<DataAsset> data);
  static std::shared_ptr<DataAsset> Build(const std::string& atlasText, std::shared_ptr<engine::Texture2D> texture,
                                          const std::string& json, const std::string& path);
};

}  // namespace quen
