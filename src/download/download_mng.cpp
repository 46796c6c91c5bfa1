#include "download/download_mng.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "app/main_controller.h"
#include "download/md5.h"
#include "platform/core/application.h"
#include "platform/core/prefs.h"
#include "platform/web/web_request.h"
#include "platform/core/world.h"
#include "platform/base/config.h"
#include "platform/base/files.h"
#include "platform/base/log.h"

namespace quen {

namespace fs = std::filesystem;
using engine::NextFrame;
using engine::Task;
using engine::WebRequest;

namespace {

std::string ReadWholeFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Writes beside the target and renames into place, so a crash never leaves a half-written file
// under the real name. Throws std::runtime_error naming the file.
void WriteOrThrow(const fs::path& path, std::string_view data) {
  std::string error;
  if (!quen::WriteFileAtomically(path, data, &error, ".saving")) throw std::runtime_error(error);
}

// The relative part of `path` under `root`, when `path` is `root` + "/" + something.
std::optional<std::string_view> UnderRoot(std::string_view path, std::string_view root) {
  if (path.size() <= root.size() + 1 || path.substr(0, root.size()) != root || path[root.size()] != '/')
    return std::nullopt;
  return path.substr(root.size() + 1);
}

std::vector<std::string> SplitAll(const std::string& text, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t end = text.find(sep, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return parts;
}

// `path` is `folder` or lies below it.
bool IsWithin(const fs::path& path, const fs::path& folder) {
  auto [f, p] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return f == folder.end();
}

// The game downloader's root is the persistent data folder itself, where the shell keeps its own
// files: a package must not replace the settings store (and with it the downloading lists and
// installed versions), its journal or moved-aside files, or the log folders.
bool IsShellFile(const std::string& target) {
  fs::path path = fs::absolute(target).lexically_normal();
  fs::path data = fs::absolute(engine::Application::PersistentDataFolder()).lexically_normal();
  fs::path store = engine::Prefs::Global().File();
  if (store.empty()) store = data / "prefs.sqlite";
  store = fs::absolute(store).lexically_normal();
  if (path.parent_path() == store.parent_path() && path.filename().string().rfind(store.filename().string(), 0) == 0) return true;
  std::vector<fs::path> folders = {data / "Log", data / "LogZip"};
  if (!log::FileFolder().empty()) folders.push_back(fs::absolute(log::FileFolder()).lexically_normal());
  for (const auto& folder : folders)
    if (IsWithin(path, folder)) return true;
  return false;
}

// Reads a manifest file, or says at error level what is wrong with it, naming the file and where
// it came from. A missing file says nothing: the request that did not bring it has said why.
std::optional<download::DownloadManifestModel_quen> ReadManifestFile(const fs::path& file, const std::string& from) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  std::string text = ReadWholeFile(file);
  if (text.empty()) {
    log::Errorf("[ResourceDownloadManager] manifest {} is empty (0 bytes, from {})", file.string(), from);
    return std::nullopt;
  }
  if (text[0] == '\0') {
    log::Errorf("[ResourceDownloadManager] manifest {} begins with a NUL byte: a file cut short or never written, "
                "not a manifest (from {})",
                file.string(), from);
    return std::nullopt;
  }
  try {
    return download::DownloadManifestModel_quen::FromJson(text);
  } catch (const std::exception& e) {
    log::Errorf("[ResourceDownloadManager] cannot read manifest {} (from {}): {}", file.string(), from, e.what());
    return std::nullopt;
  }
}

template <class T>
T* Alive(const std::weak_ptr<engine::Reflected>& weak) {
  auto p = weak.lock();
  if (!p || p->IsDestroyed()) return nullptr;
  return static_cast<T*>(p.get());
}

}  // namespace

// ---------------------------------------------------------------- DownloadMode

DownloadMng_quen::DownloadMode::DownloadMode(const std::string& localPath, std::string slotPackageName,
                                             std::string _manifestPath, std::string version)
    : packageName(std::move(slotPackageName)), manifestPath(std::move(_manifestPath)), targetVersion(std::move(version)) {
  loadLocalManifest(localPath);
}

void DownloadMng_quen::DownloadMode::loadLocalManifest(const std::string& localPath) {
  if (!download::IsContainedRelativePath(manifestPath)) return;
  fs::path file = localPath + "/" + manifestPath + "_local.manifest";
  localManifestModel = ReadManifestFile(file, "the last complete download of " + packageName);
}

void DownloadMng_quen::DownloadMode::setManifest(DownloadManifestModel_quen _manifestModel) {
  manifestModel = std::move(_manifestModel);
  writer_.Reset();
  checkNeedDownloadItem();
}

void DownloadMng_quen::DownloadMode::checkNeedDownloadItem() {
  if (localManifestModel) download::ApplyCompleted(manifestModel, *localManifestModel);
  needDowloadList.clear();
  for (const auto& a : manifestModel.assets)
    if (!a->isCompleted) needDowloadList.push_back(a);
}

bool DownloadMng_quen::DownloadMode::saveManifestFile(const std::string& localPath, bool toLocal) {
  if (!download::IsContainedRelativePath(manifestPath)) return false;
  fs::path file = localPath + "/" + manifestPath + (toLocal ? "_local" : "") + ".manifest";
  try {
    if (!writer_.prepared()) writer_.Prepare(manifestModel);
    WriteOrThrow(file, writer_.Write(manifestModel));
    return true;
  } catch (const std::exception& e) {
    log::Errorf("[ResourceDownloadManager] {}", e.what());
    return false;
  }
}

// ---------------------------------------------------------------- singletons

template <class T>
T* DownloadMng_quen::FindInstance(Singleton& s) {
  if (T* c = Alive<T>(s.container)) return c;
  auto* go = Alive<engine::GameObject>(s.mainObject);
  if (!go) return nullptr;
  // The exact class: a variant on the same object is not the base's instance.
  for (const auto& c : go->components())
    if (&c->GetType() == &T::StaticType() && !c->IsDestroyed()) {
      s.container = c;
      return static_cast<T*>(c.get());
    }
  return nullptr;
}

DownloadMng_quen* DownloadMng_quen::getInstance() { return FindInstance<DownloadMng_quen>(s_base); }
DownloadMngForGame_quen* DownloadMngForGame_quen::getInstance() { return FindInstance<DownloadMngForGame_quen>(s_game); }
DownloadMngForHallIcon_quen* DownloadMngForHallIcon_quen::getInstance() {
  return FindInstance<DownloadMngForHallIcon_quen>(s_hall);
}
DownloadMngForCollection_quen* DownloadMngForCollection_quen::getInstance() {
  return FindInstance<DownloadMngForCollection_quen>(s_collection);
}


// ---------------------------------------------------------------- life cycle

void DownloadMng_quen::Start() {
  Singleton& s = singleton();
  s.mainObject = gameObject()->weak_from_this();
  s.container.reset();
}

void DownloadMngForHallIcon_quen::Start() {
  DownloadMng_quen::Start();
  maxDownloadingCount = 1;
}

void DownloadMng_quen::OnDestroy() { StopAllTasks(); }

void DownloadMng_quen::Update() {
  if (messageList.empty()) return;
  TempDownloadMessage m = std::move(messageList.front());
  messageList.erase(messageList.begin());
  curPackageName = m.name;
  curProgress = m.progress;
  switch (m.mtype) {
    case 0: UFailed(); break;
    case 1: UCompleted(); break;
    case 2: UProgress(); break;
    default: break;
  }
}

// ---------------------------------------------------------------- paths and names

std::string DownloadMng_quen::getLocalManifestPath(const std::string& name) { return "Slots/project_" + name; }

bool DownloadMng_quen::IsTestBuild() const {
  MainController* root = MainController::Instance();
  return root && root->isTestBuild;
}

std::string DownloadMng_quen::getServerManifestPath(const std::string& name) {
  return (IsTestBuild() ? "SlotsSkinTest/skin_v" : "SlotsSkin/skin_v") + SlotPackageTag + "/" + name + "/";
}

std::string DownloadMng_quen::getUserDefaultSaveName(const std::string& name) { return "SkinPackage_" + name; }

std::string DownloadMng_quen::GetLocalPath() {
  // An authored folder that would leave the persistent data folder is not used.
  std::string_view folder = _path;
  if (folder.empty() || folder[0] != '/' || !download::IsContainedRelativePath(folder.substr(1))) {
    log::Errorf("DownloadMng_quen: the download folder \"{}\" is not a folder inside the persistent data folder; "
                "\"/Resources\" is used",
                _path);
    folder = "/Resources";
  }
  std::string root = engine::Application::persistentDataPath() + std::string(folder);
  std::error_code ec;
  fs::create_directories(root, ec);
  return root;
}

std::string DownloadMngForGame_quen::getServerManifestPath(const std::string& name) {
  // This build is always the Quen variant of the game (the script utilities' CheckIsQuen).
  constexpr bool kIsQuen = true;
  const char* folder = IsTestBuild() ? (kIsQuen ? "GameQuenRenameTest/" : "GameTest/")
                                     : (kIsQuen ? "GameQuenRename/" : "Game/");
  return folder + name + "/Android/tag_v" + PackageTag + "/";
}

std::string DownloadMngForGame_quen::GetLocalPath() { return engine::Application::persistentDataPath(); }

std::string DownloadMng_quen::ManifestUrl(const DownloadMode& mode) {
  std::string last = mode.manifestPath.substr(mode.manifestPath.rfind('/') + 1);
  return PackageServerUrl + getServerManifestPath(mode.packageName) + last + ".manifest";
}

// ---------------------------------------------------------------- the list

void DownloadMng_quen::AddDownload(const std::string& name, const std::string& version, bool saveList) {
  for (const auto& m : m_downloadingList)
    if (m->packageName == name) return;
  m_downloadingList.push_back(std::make_shared<DownloadMode>(DownloadRoot(), name, getLocalManifestPath(name), version));
  StartDownload();
  if (saveList) saveDownloadingList();
}

void DownloadMng_quen::RemoveFromList(const std::shared_ptr<DownloadMode>& mode) {
  std::erase(m_downloadingList, mode);
}

void DownloadMng_quen::StartDownload() {
  if (downloadingMode || m_downloadingList.empty()) return;
  downloadingMode = m_downloadingList.front();
  if (downloadingMode->manifestDownloaded && downloadingMode->needDownloadCout() == 0) {
    RemoveFromList(downloadingMode);
    downloadingMode.reset();
    StartDownload();
    saveDownloadingList();
    return;
  }
  retryCount = 0;
  StartTask(downloadingMode->manifestDownloaded ? DownloadAction() : DownloadManifest());
}

std::string DownloadMng_quen::GetDownloadingPackageName() const {
  return downloadingMode ? downloadingMode->packageName : "";
}

float DownloadMng_quen::GetDownloadingProgress() const {
  // Before a manifest is applied nothing is needed yet: report 0 rather than a quotient by zero.
  if (!downloadingMode || downloadingMode->needDownloadCout() == 0) return 0;
  return static_cast<float>(static_cast<double>(downloadedCount) / downloadingMode->needDownloadCout());
}

std::string DownloadMng_quen::getDownloadingNames() const {
  std::string out;
  for (const auto& m : m_downloadingList) {
    if (!out.empty()) out += ",";
    out += m->packageName;
  }
  return out;
}

void DownloadMng_quen::saveDownloadingList() {
  download::DownloadingListModel list;
  for (const auto& m : m_downloadingList) list.packageNameList.push_back(m->packageName + "_" + m->targetVersion);
  engine::Prefs::Global().SetString(getDownloadingListLocalDataName(), list.ToJson());
}

void DownloadMng_quen::restoreDownloadingList() {
  std::string json = engine::Prefs::Global().GetString(getDownloadingListLocalDataName(), "");
  if (json.empty()) return;
  try {
    download::DownloadingListModel list = download::DownloadingListModel::FromJson(json);
    for (const auto& entry : list.packageNameList) {
      std::vector<std::string> parts = SplitAll(entry, '_');
      if (parts.size() >= 2)
        AddDownload(parts[0], parts[1], false);
      else
        AddDownload(entry, "1.0.0", false);
    }
  } catch (const std::exception& e) {
    log::Info(e.what());
  }
}

void DownloadMng_quen::addMessage(int32_t mtype) {
  TempDownloadMessage m;
  m.mtype = mtype;
  m.name = downloadingMode ? downloadingMode->packageName : "";
  if (mtype == 1) m.progress = 1;
  if (mtype == 2) m.progress = GetDownloadingProgress();
  messageList.push_back(std::move(m));
}

// ---------------------------------------------------------------- manifest phase

Task DownloadMng_quen::DownloadManifest() {
  std::shared_ptr<DownloadMode> mode = downloadingMode;
  if (!mode) co_return;
  log::Info("StartDownloadManifest: " + mode->manifestPath);
  const std::string root = DownloadRoot();
  const std::string url = ManifestUrl(*mode);
  const std::string local = root + "/" + mode->manifestPath + ".manifest";
  const bool contained = download::IsContainedRelativePath(mode->manifestPath);
  if (contained && !fs::exists(local)) co_await DownloadFileAction(url, local, nullptr);
  if (contained) {
    if (std::optional<DownloadManifestModel_quen> manifest = ReadManifestFile(local, url); manifest && !manifest->assets.empty()) {
      if (manifest->version == mode->targetVersion) {
        mode->setManifest(std::move(*manifest));
        mode->manifestDownloaded = true;
        StartTask(DownloadAction());
        co_return;
      }
      log::Warning("Download version error! local version: " + manifest->version + "server version: " + mode->targetVersion);
    }
  }
  if (retryCount < 3) {
    ++retryCount;
    log::Warning("Download manifest retry: " + mode->manifestPath);
    co_await DownloadFileAction(url, local, nullptr);
    co_await DownloadManifest();
    co_return;
  }
  RemoveFromList(mode);
  log::Warning("Download manifest failed: " + mode->manifestPath);
  addMessage(0);
  downloadingMode.reset();
  saveDownloadingList();
  StartDownload();
}

// ---------------------------------------------------------------- file phase

Task DownloadMng_quen::DownloadAction() {
  std::shared_ptr<DownloadMode> mode = downloadingMode;
  if (!mode) co_return;
  log::Info("StartDownload: " + mode->packageName);
  downloadedCount = 0;
  const std::string base = PackageServerUrl + mode->manifestModel.packageUrl;
  // A copy: entries flagged during the pass stay in the package's list until the pass ends.
  const std::vector<AssetPtr> pass = mode->needDowloadList;
  for (const AssetPtr& entry : pass) {
    // A limit below one would never let a file start.
    while (downloadingItemCount >= std::max(maxDownloadingCount, 1)) co_await NextFrame{};
    ++downloadingItemCount;
    StartTask(DownloadItemAction(base, entry));
  }
  while (downloadingItemCount > 0) co_await NextFrame{};
  const std::string root = DownloadRoot();
  mode->saveManifestFile(root, false);
  mode->checkNeedDownloadItem();
  if (mode->needDownloadCout() == 0) {
    RemoveFromList(mode);
    log::Info("Download success: " + mode->packageName);
    engine::Prefs::Global().SetString(getUserDefaultSaveName(mode->packageName), mode->manifestModel.version);
    mode->saveManifestFile(root, true);
    addMessage(1);
    downloadingMode.reset();
    StartDownload();
    saveDownloadingList();
  } else if (retryCount > 2) {
    RemoveFromList(mode);
    log::Warning("Download failed: " + mode->packageName);
    mode->saveManifestFile(root, false);
    addMessage(0);
    downloadingMode.reset();
    saveDownloadingList();
    StartDownload();
  } else {
    ++retryCount;
    log::Warning("Download retry: " + mode->packageName);
    co_await DownloadAction();
  }
}

Task DownloadMng_quen::DownloadItemAction(std::string url, AssetPtr item) {
  if (!item) {
    log::Errorf("DownloadItemAction: no asset entry given for {}", url);
    co_return;
  }
  std::string path = item->path;
  co_await DownloadFile(url + path, path, item);
}

Task DownloadMng_quen::DownloadFile(std::string url, std::string filePath, AssetPtr item) {
  log::Info("DownloadFile: " + url);
  co_await DownloadFileAction(url, DownloadRoot() + "/" + filePath, std::move(item));
}

Task DownloadMng_quen::DownloadFileAction(std::string url, std::string path, AssetPtr item) {
  const std::string root = DownloadRoot();
  std::optional<std::string_view> rel = UnderRoot(path, root);
  if (!rel || !download::IsContainedRelativePath(*rel)) {
    log::Errorf("[ResourceDownloadManager] refused to write outside the download root: {} (from {})", path, url);
    if (item) --downloadingItemCount;
    co_return;
  }
  if (IsShellFile(path)) {
    log::Errorf("[ResourceDownloadManager] refused to write over the shell's own file: {} (from {})", path, url);
    if (item) --downloadingItemCount;
    co_return;
  }
  // A package file is checked against its manifest entry before it replaces anything: a server
  // that closes early without announcing a length delivers a short body that looks complete.
  const bool check = item && ChecksMd5();
  const std::string received = check ? path + ".unverified" : path;
  auto request = WebRequest::Get(url);
  request->SetDownloadFile(received);
  co_await request->Send();
  while (!request->isDone()) co_await NextFrame{};
  if (request->error().empty() && check && !AcceptVerified(received, path, *item, url)) {
    --downloadingItemCount;  // counted as a failed file: it stays unflagged, under the retry budget
  } else if (request->error().empty()) {
    if (item) {
      item->isCompleted = true;
      ++downloadedCount;
      addMessage(2);
      if (downloadingMode) downloadingMode->saveManifestFile(root, false);
      --downloadingItemCount;
    }
  } else {
    log::Info(request->error() + "\n" + url);
    if (item) --downloadingItemCount;
  }
  request->Dispose();
}

bool DownloadMng_quen::ChecksMd5() { return framework::Config::Global().GetBool("Quen.Download", "CheckMd5", true); }

bool DownloadMng_quen::AcceptVerified(const std::string& received, const std::string& path, const AssetModel& item,
                                      const std::string& url) {
  std::error_code ec;
  std::string actual = download::Md5Hex(ReadWholeFile(received));
  if (!download::SameMd5Text(actual, item.md5)) {
    log::Errorf("[ResourceDownloadManager] {} failed its MD5 check: the manifest says {}, the file has {} (from {}); "
                "the previous file is kept",
                item.path, item.md5, actual, url);
    fs::remove(received, ec);
    return false;
  }
  fs::rename(received, path, ec);
  if (ec) {
    log::Errorf("[ResourceDownloadManager] cannot put {} in place: {}", path, ec.message());
    fs::remove(received, ec);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- media tasks

Task DownloadMng_quen::LoadImage(std::string url, TextureCallback loadEnd) {
  const std::string address = "file://" + GetSavePath() + "/" + url;
  bool success = false;
  co_await DownloadImage(address, [&](bool ok, std::shared_ptr<engine::Texture2D> texture) {
    success = ok;
    if (ok && loadEnd) loadEnd(std::move(texture));
  });
  if (!success) {
    log::Warning("load image failed: " + address);
    if (loadEnd) loadEnd(nullptr);
  }
}

Task DownloadMng_quen::DownloadImage(std::string url, DownloadTextureCallback downloadEnd) {
  auto request = WebRequest::GetTexture(url, true);
  co_await request->Send();
  if (request->error().empty()) {
    if (downloadEnd) downloadEnd(true, request->texture());
  } else {
    if (downloadEnd) downloadEnd(false, nullptr);
    log::Info(request->error());
  }
  request->Dispose();
}

Task DownloadMng_quen::LoadAudioClip(std::string savePath, std::string url, ClipCallback loadEnd) {
  const std::string address = "file://" + savePath + "/" + url;
  const std::string local = savePath + "/" + url;
  co_await DownloadAudioClip(address, local, [&](bool ok, std::shared_ptr<engine::AudioClip> clip) {
    if (ok && loadEnd) loadEnd(std::move(clip));
  });
}

Task DownloadMng_quen::DownloadAudioClip(std::string url, std::string localPath, DownloadClipCallback downloadEnd) {
  auto request = WebRequest::GetAudioClip(url, engine::AudioType::MPEG);
  co_await request->Send();
  if (request->error().empty()) {
    if (downloadEnd) downloadEnd(true, request->audioClip());
  } else {
    if (downloadEnd) downloadEnd(false, nullptr);
    log::Info(request->error() + "\n" + url);
  }
  request->Dispose();
}

// ---------------------------------------------------------------- save operations

void DownloadMng_quen::SaveToLocalPath(const std::string& path, const std::vector<uint8_t>& data) {
  try {
    (void)GetLocalPath();
    WriteOrThrow(path, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
  } catch (const std::exception& e) {
    log::Error(e.what());
  }
}

void DownloadMng_quen::Save2LocalPath(const std::string& url, const engine::Texture2D& texture) {
  try {
    std::vector<uint8_t> png = texture.EncodeToPNG();
    if (png.empty()) throw std::runtime_error("cannot encode picture as PNG: " + url);
    fs::path path = GetLocalPath() + "/" + download::ShortMd5(url) + ".png";
    WriteOrThrow(path, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
  } catch (const std::exception& e) {
    log::Error(e.what());
  }
}

}  // namespace quen
