#include "download/resource_download_manager.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "app/cache_maintenance.h"
#include "platform/base/log.h"
#include "platform/core/application.h"
#include "platform/core/world.h"
#include "platform/web/web_request.h"
#include "platform/base/files.h"

namespace quen {

namespace fs = std::filesystem;
using engine::AssetArchive;
using engine::NextFrame;
using engine::PrefabAsset;
using engine::Task;
using engine::WebRequest;

namespace {

constexpr const char* kTag = "[ResourceDownloadManager] ";

// Releases a request whichever way the task leaves.
struct Released {
  std::shared_ptr<WebRequest> request;
  ~Released() {
    if (request) request->Dispose();
  }
};


}  // namespace

void ResourceDownloadManager_quen::Awake() { Instance = this; }

void ResourceDownloadManager_quen::OnDestroy() {
  if (Instance == this) Instance = nullptr;
}

int64_t ResourceDownloadManager_quen::UtcTicks() {
  // Ticks from the start of year 1 to the Unix epoch.
  constexpr int64_t kEpochTicks = 621355968000000000;
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return kEpochTicks + std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count() / 100;
}

bool ResourceDownloadManager_quen::IsPlainFileName(std::string_view name) { return cache::IsPlainName(name); }

std::string ResourceDownloadManager_quen::PromotionPath(const std::string& name) const {
  return engine::Application::persistentDataPath() + kPromotionFolder + name;
}

void ResourceDownloadManager_quen::RecordArchive(const std::string& url, std::shared_ptr<AssetArchive> archive,
                                                 const char* added) {
  // Two tasks for one URL: the first to finish keeps its archive.
  if (archives_.count(url)) return;
  auto record = std::make_shared<ArchiveRecord>(url, kArchiveVersion);
  record->archive = std::move(archive);
  archives_.emplace(url, std::move(record));
  log::Warningf("{}{}: {}", kTag, added, url);
}

Task ResourceDownloadManager_quen::downloadArchive(std::string url) {
  if (archives_.count(url)) {
    log::Warningf("{}Already downloaded assetBundle: {}", kTag, url);
    co_await NextFrame{};
    co_return;
  }
  log::Warningf("{}Download assetBundle start: {}", kTag, url);
  Released first{WebRequest::GetAssetArchive(url, kArchiveVersion)};
  co_await *first.request;
  if (!first.request->error().empty()) {
    log::Warningf("{}{} download error: {}", kTag, url, first.request->error());
    throw std::runtime_error(first.request->error());
  }
  if (first.request->assetArchive()) {
    RecordArchive(url, first.request->assetArchive(), "Add assetBundle");
    co_return;
  }
  log::Warningf("{}Get assetBundle null: {}", kTag, url);
  Released second{WebRequest::GetAssetArchive(url + "?nocache=" + std::to_string(UtcTicks()), kArchiveVersion)};
  co_await *second.request;
  if (!second.request->error().empty()) {
    log::Warningf("{}{} download 2 error: {}", kTag, url, second.request->error());
    throw std::runtime_error(second.request->error());
  }
  if (second.request->assetArchive())
    RecordArchive(url, second.request->assetArchive(), "Add assetBundle 2");
  else
    log::Warningf("{}Get assetBundle 2 null: {}", kTag, url);
}

std::shared_ptr<AssetArchive> ResourceDownloadManager_quen::getArchive(const std::string& url) {
  auto it = archives_.find(url);
  if (it == archives_.end()) {
    log::Warningf("{}Get asset bundle null: {}", kTag, url);
    return nullptr;
  }
  log::Warningf("{}Get asset bundle: {}", kTag, url);
  return it->second->archive;
}

void ResourceDownloadManager_quen::Unload(const std::string& url, bool allObjects) {
  if (auto it = archives_.find(url); it != archives_.end()) {
    if (it->second->archive) it->second->archive->Unload(allObjects);
    archives_.erase(it);
  }
  templates_.erase(url);
}

void ResourceDownloadManager_quen::RecordTemplate(const std::string& url, const std::string& objectName,
                                                  const std::shared_ptr<AssetArchive>& archive) {
  auto prefab = std::dynamic_pointer_cast<PrefabAsset>(archive->LoadAsset(objectName));
  if (!prefab || templates_.count(url)) return;
  templates_.emplace(url, std::move(prefab));
  template_archives_.push_back(archive);
  log::Warningf("{}Add download gameObject: {}", kTag, url);
}

void ResourceDownloadManager_quen::StartDownloadResource(const std::string& url, const std::string& objectName) {
  log::Warning(std::string(kTag) + "Start Download Resource. url = " + url + "; objectName = " + objectName);
  if (!IsPlainFileName(objectName)) {
    log::Errorf("{}refused the template name \"{}\" of {}: it must be a plain file name (not empty, not \".\" or "
                "\"..\", no path separator)",
                kTag, objectName, url);
    return;
  }
  if (templates_.count(url)) return;
  std::error_code ec;
  if (fs::is_regular_file(fs::symlink_status(PromotionPath(objectName), ec))) LoadFromFile(url, objectName);
  if (templates_.count(url)) return;
  StartTask(DownloadResource(url, objectName));
  StartTask(SaveDownloadResource(url, objectName));
}

void ResourceDownloadManager_quen::LoadFromFile(const std::string& url, const std::string& assetName) {
  if (!IsPlainFileName(assetName)) return;
  std::shared_ptr<AssetArchive> archive;
  try {
    archive = AssetArchive::LoadFromFile(PromotionPath(assetName));
  } catch (const std::exception& e) {
    // A damaged copy: the download runs again and replaces it.
    log::Errorf("{}the saved promotion archive cannot be loaded, fetching it again: {}", kTag, e.what());
    return;
  }
  RecordTemplate(url, assetName, archive);
}

Task ResourceDownloadManager_quen::DownloadResource(std::string url, std::string objectName) {
  log::Warningf("{}DownloadResource Begin: {}", kTag, url);
  if (templates_.count(url)) {
    log::Warningf("{}Already added gameObject: {}", kTag, url);
    co_await NextFrame{};
    co_return;
  }
  Released request{WebRequest::GetAssetArchive(url)};
  co_await *request.request;
  if (request.request->assetArchive())
    RecordTemplate(url, objectName, request.request->assetArchive());
  else if (!request.request->error().empty())
    log::Errorf("{}{} gave no archive: {}", kTag, url, request.request->error());
}

std::shared_ptr<PrefabAsset> ResourceDownloadManager_quen::GetDownloadTemplate(const std::string& url) const {
  auto it = templates_.find(url);
  return it == templates_.end() ? nullptr : it->second;
}

Task ResourceDownloadManager_quen::SaveDownloadResource(std::string url, std::string assetName) {
  if (!IsPlainFileName(assetName)) co_return;
  Released request{WebRequest::Get(url)};
  co_await *request.request;
  // Only a whole body is kept: a failed answer leaves whatever copy there is alone.
  if (!request.request->error().empty() || request.request->bytes().empty()) {
    log::Warningf("{}{} not saved: {}", kTag, url,
                  request.request->error().empty() ? "the answer has no body" : request.request->error());
    co_return;
  }
  std::string why;
  if (!WriteFileAtomically(PromotionPath(assetName), std::span(request.request->bytes()), &why, ".part"))
    log::Errorf("{}{} not saved: {}", kTag, url, why);
}

void ResourceDownloadManager_quen::ClearDownloadCache() {
  log::Warningf("{}Clear Download Cache", kTag);
  engine::ArchiveCache::Clear();
}

void CreateResourceDownloadManager() {
  engine::GameObject::Create("ResourceDownloadManager")->AddComponent<ResourceDownloadManager_quen>();
}

}  // namespace quen
