// The asset-archive downloader: archives fetched by URL (through the engine's archive cache, at
// version 1), kept by URL; promotion archives whose object template is taken and kept by URL, with
// a copy of each archive in "/Promotion/" under the persistent data folder so that the next run
// loads it without the network. Every message is a warning beginning "[ResourceDownloadManager] ".
//
// The copy is named after the template it holds. A template name is a plain file name: one that
// is empty, ".", "..", or holds a path separator or NUL is refused with an error and nothing is
// loaded or saved, so no name reaches outside "/Promotion/". A copy is written under a temporary
// name and renamed into place, and only from a complete body.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/archive/asset_archive.h"
#include "platform/core/object.h"
#include "platform/core/runtime.h"
#include "platform/core/task.h"

namespace quen {

class ResourceDownloadManager_quen : public engine::Behaviour {
  QUEN_REFLECT(ResourceDownloadManager_quen)
 public:
  // Every archive is asked for at this version.
  static constexpr int32_t kArchiveVersion = 1;
  static constexpr const char* kPromotionFolder = "/Promotion/";

  // An archive loaded by downloadArchive.
  class ArchiveRecord {
   public:
    ArchiveRecord(std::string url, int32_t version) : url(std::move(url)), version(version) {}
    std::string url;
    int32_t version;
    std::shared_ptr<engine::AssetArchive> archive;
  };

  // The component made last (the last one created wins).
  static inline engine::RunLocal<ResourceDownloadManager_quen*> Instance{nullptr};

  void Awake() override;
  void OnDestroy() override;

  engine::Task downloadArchive(std::string url);
  std::shared_ptr<engine::AssetArchive> getArchive(const std::string& url);
  // Unloads and forgets the archive of `url` (with allObjects, what was loaded from it is
  // destroyed too), and forgets the template of `url` without destroying it.
  void Unload(const std::string& url, bool allObjects);
  void StartDownloadResource(const std::string& url, const std::string& objectName);
  engine::Task DownloadResource(std::string url, std::string objectName);
  std::shared_ptr<engine::PrefabAsset> GetDownloadTemplate(const std::string& url) const;
  // Empties the engine's archive cache; the "/Promotion/" copies stay.
  void ClearDownloadCache();

  engine::Task SaveDownloadResource(std::string url, std::string assetName);
  void LoadFromFile(const std::string& url, const std::string& assetName);

  // The "?nocache=" query of the second archive request: the present UTC time in ticks of 100
  // nanoseconds since the start of year 1.
  static int64_t UtcTicks();
  // Whether `name` may name a file in "/Promotion/": not empty, not "." or "..", no separator or NUL.
  static bool IsPlainFileName(std::string_view name);

  const std::map<std::string, std::shared_ptr<ArchiveRecord>>& archives() const { return archives_; }
  const std::map<std::string, std::shared_ptr<engine::PrefabAsset>>& templates() const { return templates_; }

 private:
  std::string PromotionPath(const std::string& name) const;
  void RecordTemplate(const std::string& url, const std::string& objectName,
                      const std::shared_ptr<engine::AssetArchive>& archive);
  void RecordArchive(const std::string& url, std::shared_ptr<engine::AssetArchive> archive, const char* added);

  std::map<std::string, std::shared_ptr<ArchiveRecord>> archives_;
  std::map<std::string, std::shared_ptr<engine::PrefabAsset>> templates_;
  // Archives whose template was taken: they stay loaded, unrecorded, while the component lives.
  std::vector<std::shared_ptr<engine::AssetArchive>> template_archives_;
};

// The first scene's archive downloader object.
void CreateResourceDownloadManager();

}  // namespace quen
