// The manifest package downloader and its variants. Each manager is a scene component with its own
// queue, events and persisted list: a script queues package names with target versions; the
// manager fetches each package's manifest, compares it with the last complete download, fetches the
// files still needed (at most maxDownloadingCount at once) and tells the scripts through UProgress,
// UCompleted and UFailed, one message per frame.
//
// Every file lands under the download root through a temporary name, and a manifest path that would
// leave the root (absolute, or with a ".." element) is refused and counts as a file that could not
// be fetched; so is a path onto the shell's own files in the persistent data folder (the settings
// store with its journal files, the log folders). A package file replaces what is there only once
// its MD5 matches its manifest entry.
#pragma once

#include <functional>
#include "platform/core/runtime.h"
#include "platform/core/type_table.h"
#include <memory>
#include <string>
#include <vector>

#include "download/download_records.h"
#include "platform/core/object.h"
#include "platform/graphics/texture.h"
#include "platform/audio/audio_clip.h"
#include "platform/lua/callback.h"

namespace quen {

class DownloadMng_quen : public engine::Behaviour {
  QUEN_REFLECT(DownloadMng_quen)
 public:
  using AssetModel = download::AssetModel;
  using DownloadManifestModel_quen = download::DownloadManifestModel_quen;
  using AssetPtr = std::shared_ptr<AssetModel>;

  struct TempDownloadMessage {
    int32_t mtype = 0;  // 0 failed, 1 completed, 2 progress
    std::string name;
    float progress = 0;
  };

  class DownloadMode {
   public:
    DownloadMode(const std::string& localPath, std::string slotPackageName, std::string _manifestPath,
                 std::string version);
    bool manifestDownloaded = false;
    std::string packageName, manifestPath, targetVersion;
    DownloadManifestModel_quen manifestModel;
    std::optional<DownloadManifestModel_quen> localManifestModel;
    std::vector<AssetPtr> needDowloadList;
    int32_t needDownloadCout() const { return static_cast<int32_t>(needDowloadList.size()); }

    void loadLocalManifest(const std::string& localPath);
    void setManifest(DownloadManifestModel_quen _manifestModel);
    void checkNeedDownloadItem();
    // False (with the reason logged) when the file cannot be written.
    bool saveManifestFile(const std::string& localPath, bool toLocal);

   private:
    download::ManifestJsonWriter writer_;  // prepared for manifestModel
  };

  std::string SlotPackageTag = "2.1";
  int32_t maxDownloadingCount = 1;
  lua::Event UProgress, UCompleted, UFailed;
  std::vector<TempDownloadMessage> messageList;
  std::string curPackageName;
  float curProgress = 0;
  std::string PackageServerUrl = "http://127.0.0.1:8800/resource/";
  // The download root's folder under the persistent data folder (the base class's root).
  std::string _path = "/Resources";

  // Packages waiting or in work, in the order they were added.
  std::vector<std::shared_ptr<DownloadMode>> m_downloadingList;
  std::shared_ptr<DownloadMode> downloadingMode;
  int32_t downloadingItemCount = 0;
  int32_t downloadedCount = 0;
  int32_t retryCount = 0;

  static DownloadMng_quen* getInstance();

  void Start() override;
  void Update() override;
  void OnDestroy() override;

  void AddDownload(const std::string& slotPackageName, const std::string& tagetVersion, bool saveList);
  void setDownloadServerAddress(const std::string& url) { PackageServerUrl = url; }
  const std::string& GetCurrentPackageName() const { return curPackageName; }
  float GetCurrentProgress() const { return curProgress; }
  std::string GetDownloadingPackageName() const;
  float GetDownloadingProgress() const;
  std::string getDownloadingNames() const;
  void saveDownloadingList();
  void restoreDownloadingList();

  virtual std::string getLocalManifestPath(const std::string& packageName);
  virtual std::string getServerManifestPath(const std::string& packageName);
  virtual std::string getUserDefaultSaveName(const std::string& packageName);
  virtual std::string GetLocalPath();
  virtual std::string GetSavePath() { return GetLocalPath(); }
  virtual std::string getDownloadingListLocalDataName() { return "SlotsSkinDownloadingList"; }

  engine::Task DownloadManifest();
  engine::Task DownloadAction();
  engine::Task DownloadItemAction(std::string url, AssetPtr item);
  engine::Task DownloadFile(std::string url, std::string filePath, AssetPtr item);
  engine::Task DownloadFileAction(std::string url, std::string path, AssetPtr item);

  // Media tasks.
  using TextureCallback = std::function<void(std::shared_ptr<engine::Texture2D>)>;
  using DownloadTextureCallback = std::function<void(bool, std::shared_ptr<engine::Texture2D>)>;
  using ClipCallback = std::function<void(std::shared_ptr<engine::AudioClip>)>;
  using DownloadClipCallback = std::function<void(bool, std::shared_ptr<engine::AudioClip>)>;
  engine::Task LoadImage(std::string url, TextureCallback loadEnd);
  engine::Task DownloadImage(std::string url, DownloadTextureCallback downloadEnd);
  engine::Task LoadAudioClip(std::string savePath, std::string url, ClipCallback loadEnd);
  engine::Task DownloadAudioClip(std::string url, std::string localPath, DownloadClipCallback downloadEnd);

  void StartDownload();
  void addMessage(int32_t _mtype);
  void SaveToLocalPath(const std::string& path, const std::vector<uint8_t>& data);
  void Save2LocalPath(const std::string& url, const engine::Texture2D& texture);

  // The class-wide pair of this class; each variant has its own.
  struct Singleton {
    std::weak_ptr<engine::Reflected> mainObject;
    std::weak_ptr<engine::Reflected> container;
  };
  static inline engine::RunLocal<Singleton> s_base;


 protected:
  virtual Singleton& singleton() { return s_base; }
  template <class T>
  static T* FindInstance(Singleton& s);
  std::string ManifestUrl(const DownloadMode& mode);
  bool IsTestBuild() const;
  // The framework setting "Quen.Download"/"CheckMd5" (default on): whether package files are
  // checked against their manifest's MD5. Off for content servers whose manifests carry other
  // text in that field.
  static bool ChecksMd5();
  // Puts a received package file in place when its MD5 is the manifest's; otherwise logs both
  // digests, removes it and returns false (the file in place, if any, is kept).
  bool AcceptVerified(const std::string& received, const std::string& path, const AssetModel& item, const std::string& url);

 private:
  void RemoveFromList(const std::shared_ptr<DownloadMode>& mode);
  std::string DownloadRoot() { return GetLocalPath(); }
};

class DownloadMngForGame_quen : public DownloadMng_quen {
  QUEN_REFLECT(DownloadMngForGame_quen)
 public:
  std::string PackageTag = "1.1";
  static DownloadMngForGame_quen* getInstance();
  std::string getLocalManifestPath(const std::string& name) override { return "Game/" + name + "/project_" + name; }
  std::string getServerManifestPath(const std::string& name) override;
  std::string getUserDefaultSaveName(const std::string& name) override { return "DownloadPackage_" + name; }
  std::string GetLocalPath() override;
  std::string GetSavePath() override { return GetLocalPath(); }
  std::string getDownloadingListLocalDataName() override { return "GameDownloadingList"; }
  static inline engine::RunLocal<Singleton> s_game;

 protected:
  Singleton& singleton() override { return s_game; }
};

class DownloadMngForHallIcon_quen : public DownloadMng_quen {
  QUEN_REFLECT(DownloadMngForHallIcon_quen)
 public:
  std::string PackageTag = "2.0";
  static DownloadMngForHallIcon_quen* getInstance();
  void Start() override;
  std::string getLocalManifestPath(const std::string& name) override { return "HallIcon/project_" + name; }
  std::string getServerManifestPath(const std::string& name) override {
    return "HallIcon/tag_v" + PackageTag + "/" + name + "/";
  }
  std::string getUserDefaultSaveName(const std::string& name) override { return "HallIconPackage_" + name; }
  std::string getDownloadingListLocalDataName() override { return "HallIconDownloadingList"; }
  static inline engine::RunLocal<Singleton> s_hall;

 protected:
  Singleton& singleton() override { return s_hall; }
};

class DownloadMngForCollection_quen : public DownloadMng_quen {
  QUEN_REFLECT(DownloadMngForCollection_quen)
 public:
  std::string PackageTag = "1.0";
  static DownloadMngForCollection_quen* getInstance();
  std::string getLocalManifestPath(const std::string& name) override { return "Collection/project_" + name; }
  std::string getServerManifestPath(const std::string& name) override {
    return "Collection/tag_v" + PackageTag + "/" + name + "/";
  }
  std::string getUserDefaultSaveName(const std::string& name) override { return "CollectionPackage_" + name; }
  std::string getDownloadingListLocalDataName() override { return "CollectionDownloadingList"; }
  static inline engine::RunLocal<Singleton> s_collection;

 protected:
  Singleton& singleton() override { return s_collection; }
};

// The downloaders' types.
const engine::TypeTable& DownloadTypes();
// The first scene's manager objects: one per downloader class, each its own scene object.
void CreateDownloadManagers();
// The first scene's web-picture manager and image helper, each on its own scene object.
void CreateWebImageObjects();

}  // namespace quen
