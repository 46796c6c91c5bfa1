/*
 * Builds Spine skeletons from an atlas text, a picture and a JSON text, keeps them in one map by
 * path and makes UI objects from them. The built-in, at-once and over-frames loads each gather the
 * three parts in their own way and meet in Build, so their skeletons come out alike. Map keys hold
 * neither the download folder nor the game flag, so skeletons of the same path share one entry
 * whatever their source. The at-once loads throw on failure, while the preload and the slow queue
 * go through LoadOverFrames, which logs and reports through a flag.
 */
#include "assets/skeleton_cache_manager.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "assets/asset_sources.h"
#include "lua/asset_mapper.h"
#include "platform/base/log.h"
#include "platform/core/resources.h"
#include "platform/spine/error.h"
#include "platform/web/web_request.h"

namespace quen {
namespace {

using spine::SkeletonDataAsset;
using spine::SkeletonGraphic;
using spine::SpineAtlasAsset;

// Multiplies the lengths in the JSON as the skeleton data is read: a bone 250 units long there
// comes out 2.5 units long.
constexpr float kDataScale = 0.01f;

// Skeleton paths come from scripts and downloaded content: one that would leave its folder is
// refused before any file is opened.
void CheckPath(const std::string& path) {
  // RefuseResourcePath gives a reason when it refuses, so an empty result means that the path may
  // be used.
  if (auto why = engine::RefuseResourcePath(path)) throw std::runtime_error("skeleton path \"" + path + "\": " + *why);
}

std::string ReadText(const std::string& file) {
  // Binary mode keeps the bytes as stored. The PNG picture is read through this function too, and
  // a translation of line endings would spoil it.
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("Could not find file '" + file + "'");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The iterators stop in the same way at the end of the file and on a read error; the bad bit
  // tells a cut-off text from a whole one.
  if (in.bad()) throw std::runtime_error("Could not read file '" + file + "'");
  return text;
}

// A file's text through a web request; a failure is logged as its error text, a blank and the
// address.
engine::Task ReadOverFrames(std::string address, std::string* text, bool* ok) {
  auto request = engine::WebRequest::Get(address);
  // The coroutine is suspended here, which is why the address is held by value. The two pointers
  // lead into the awaiting coroutine's frame, which must stay alive until this task is done.
  co_await request->Send();
  *ok = request->error().empty();
  // On failure *text keeps its old content, so a caller has to look at *ok first.
  if (*ok)
    *text = request->text();
  else
    log::Warning(request->error() + " " + address);
  // Comes last, since the error and the text are read from the request above.
  request->Dispose();
}

std::shared_ptr<engine::UI::Material> SkeletonMaterial() {
  auto material = std::make_shared<engine::UI::Material>();
  material->shader = engine::UI::Shader::Find("Spine/Skeleton");
  return material;
}

}  // namespace

SkeletonCacheManager_quen* SkeletonCacheManager_quen::getInstance() {
  return engine::FindRecordedComponent<SkeletonCacheManager_quen>(m_pMainObject, m_pContainer);
}

void SkeletonCacheManager_quen::Awake() {
  // The link is weak and does not keep the object alive. m_pContainer is emptied along with it, so
  // that nothing held for an earlier object is carried over.
  m_pMainObject = gameObject()->weak_from_this();
  m_pContainer = std::weak_ptr<engine::Reflected>();
}

std::shared_ptr<SkeletonDataAsset> SkeletonCacheManager_quen::Build(const std::string& atlasText,
                                                                    std::shared_ptr<engine::Texture2D> texture,
                                                                    const std::string& json, const std::string& path) {
  // Must come before the atlas is made, because the atlas finds its page by the picture's name:
  // the path "spine/hero/body" names the picture "body".
  texture->set_name(engine::LastPathElement(path));
  auto atlas = SpineAtlasAsset::CreateRuntimeInstance(atlasText, {texture}, SkeletonMaterial(), true, path + ".atlas.txt");
  return SkeletonDataAsset::CreateRuntimeInstance(json, std::move(atlas), true, kDataScale, path + ".json");
}

SkeletonGraphic* SkeletonCacheManager_quen::NewSkeletonObject(std::shared_ptr<SkeletonDataAsset> data) {
  engine::GameObject* go = engine::GameObject::Create("spine");
  go->AddComponent<engine::RectTransform>();
  // With culling on, a mesh whose vertex alpha is about zero is skipped; off, it is still drawn.
  go->AddComponent<engine::UI::CanvasRenderer>()->cullTransparentMesh = false;
  auto* graphic = go->AddComponent<SkeletonGraphic>();
  graphic->skeletonDataAsset = std::move(data);
  graphic->material = defaultMaterial;
  // Builds the skeleton from the data asset and the material, so both are set before it.
  graphic->Initialize(true);
  graphic->timeScale = 1;
  // Pointer hits pass through the skeleton to the UI behind it.
  graphic->raycastTarget = false;
  return graphic;
}

std::shared_ptr<SkeletonDataAsset> SkeletonCacheManager_quen::BuildSkeletonDataAsset(const std::string& skeletonPath) {
  const std::string path = AssetMapper::getFilePath(skeletonPath);
  if (auto it = m_pSkeletonDataDic.find(path); it != m_pSkeletonDataDic.end()) return it->second;
  auto atlas = engine::BuiltinResources::LoadText(path + ".atlas");
  if (!atlas) throw std::runtime_error("built-in skeleton " + path + ": no atlas " + path + ".atlas");
  auto picture = engine::BuiltinResources::Load<engine::Texture2D>(path);
  if (!picture) throw std::runtime_error("built-in skeleton " + path + ": no picture " + path);
  auto json = engine::BuiltinResources::LoadText(path);
  if (!json) throw std::runtime_error("built-in skeleton " + path + ": no skeleton data " + path);
  auto data = Build(*atlas, std::move(picture), *json, path);
  // Reached only when all three parts were found and built, so a failed build leaves no entry and
  // the next call tries again.
  m_pSkeletonDataDic[path] = data;
  return data;
}

SkeletonGraphic* SkeletonCacheManager_quen::NewSkeletonAnimationWithData(const std::string& skeletonPath, bool) {
  // The path is mapped here and once more in BuildSkeletonDataAsset; the result of the second
  // mapping is the cache key.
  return NewSkeletonObject(BuildSkeletonDataAsset(AssetMapper::getFilePath(skeletonPath)));
}

SkeletonGraphic* SkeletonCacheManager_quen::NewSkeletonAnimationWithDataFromNet(const std::string& skeletonPath, bool,
                                                                                 bool isGame) {
  const std::string path = AssetMapper::getFilePath(skeletonPath);
  auto it = m_pSkeletonDataDic.find(path);
  // loadDownloadSpineData does not look in the cache, so this lookup is what makes a skeleton
  // shared. isGame counts only on a miss: a cached entry is used whichever folder it came from.
  return NewSkeletonObject(it != m_pSkeletonDataDic.end() ? it->second : loadDownloadSpineData(path, isGame));
}

std::shared_ptr<SkeletonDataAsset> SkeletonCacheManager_quen::loadDownloadSpineData(const std::string& skeletonPath,
                                                                                    bool isGame) {
  CheckPath(skeletonPath);
  // The added slash belongs to the base branch alone; the game root is used as it comes.
  const std::string folder = isGame ? DownloadRoot(true) : DownloadRoot(false) + "/";
  const std::string base = folder + skeletonPath;
  std::string atlas = ReadText(base + ".atlas.txt");
  std::string picture = ReadText(base + ".png");
  std::string error;
  // The span only views the picture's bytes, so the string must outlive the decoding.
  auto texture = engine::Texture2D::Decode(std::span(reinterpret_cast<const uint8_t*>(picture.data()), picture.size()),
                                           CacheTextureFormat(), &error);
  if (!texture) throw std::runtime_error(base + ".png: " + error);
  std::string json = ReadText(base + ".json");
  auto data = Build(atlas, std::move(texture), json, base);
  // Replaces an entry already there, unlike the try_emplace of the over-frames load. The key is
  // the path without the folder.
  m_pSkeletonDataDic[skeletonPath] = data;
  return data;
}

// *ok turns true only after the skeleton is in the map, so each early return counts as a failure.
engine::Task SkeletonCacheManager_quen::LoadOverFrames(std::string path, bool* ok) {
  *ok = false;
  if (auto why = engine::RefuseResourcePath(path)) {
    log::Warningf("skeleton path \"{}\": {}", path, *why);
    co_return;
  }
  // Always the base downloader's folder: there is no game form.
  const std::string folder = DownloadRoot(false) + "/";
  std::string atlas, json;
  bool read = false;
  co_await ReadOverFrames("file://" + folder + path + ".atlas.txt", &atlas, &read);
  if (!read) co_return;
  std::shared_ptr<engine::Texture2D> texture;
  if (const auto& load = AssetSources().loadImage) {
    // The loader gets the path without the folder, unlike the two text reads. Its callback writes
    // into this coroutine's frame, which waits here until the load is done.
    co_await load(path + ".png", [&texture](std::shared_ptr<engine::Texture2D> t) { texture = std::move(t); });
  } else {
    log::Error("SkeletonCacheManager_quen: no download manager to load pictures with");
  }
  if (!texture) co_return;  // the downloader has said why
  co_await ReadOverFrames("file://" + folder + path + ".json", &json, &read);
  if (!read) co_return;
  // An exception becomes a log line here, so that one bad skeleton does not end the loop of the
  // task awaiting this one.
  try {
    auto data = Build(atlas, std::move(texture), json, folder + path);
    // An at-once load of the same path may have come first: that one is kept.
    m_pSkeletonDataDic.try_emplace(path, std::move(data));
    *ok = true;
  } catch (const std::exception& e) {
    log::Warning(e.what());
  }
}

void SkeletonCacheManager_quen::preloadDownloadSpineData(std::vector<std::string> paths) {
  // Set before the task starts, so that a caller polling right after this call sees the full
  // number.
  loadingDataCount = static_cast<int32_t>(paths.size());
  StartTask(preloadDownloadSpineDataAct(std::move(paths)));
}

engine::Task SkeletonCacheManager_quen::preloadDownloadSpineDataAct(std::vector<std::string> paths) {
  for (const std::string& path : paths) {
    if (!hasCache(path)) {
      bool ok = false;
      co_await LoadOverFrames(path, &ok);
    }
    // Counts cached, loaded and failed paths alike, so missing files do not hold it up: three
    // paths, one of them missing, still go 3, 2, 1, 0.
    --loadingDataCount;
  }
}

void SkeletonCacheManager_quen::slowLoadDownloadSpineData(std::vector<std::string> paths) {
  for (std::string& path : paths)
    if (!hasCache(path)) slowLoadPaths.push_back(std::move(path));
  // One loader serves the whole queue. While it runs, new paths are only appended and it reaches
  // them in turn.
  if (!isSlowLoading) StartTask(slowLoadDownloadSpineDataAct());
}

engine::Task SkeletonCacheManager_quen::slowLoadDownloadSpineDataAct() {
  isSlowLoading = true;
  // The front path stays in the list while it loads and is taken off afterwards, loaded or not, so
  // a broken one does not block those behind it.
  while (!slowLoadPaths.empty()) {
    // A copy, because the list can grow during the await and move its strings.
    std::string path = slowLoadPaths.front();
    // Looked up again, since a path queued twice, or loaded by another call meanwhile, may be
    // cached by now.
    if (!hasCache(path)) {
      bool ok = false;
      co_await LoadOverFrames(path, &ok);
    }
    // Paths queued meanwhile went to the back: the first is still the one just handled.
    if (!slowLoadPaths.empty() && slowLoadPaths.front() == path) slowLoadPaths.erase(slowLoadPaths.begin());
  }
  isSlowLoading = false;
}

void SkeletonCacheManager_quen::clearCache(const std::string& ignorePath) {
  if (ignorePath.empty()) {
    // Drops only the map's share: skeleton data held elsewhere lives on with its holders.
    m_pSkeletonDataDic.clear();
    return;
  }
  // The text may stand anywhere in the key: "boss" keeps "spine/boss/body" and "ui/miniboss" and
  // drops "spine/hero".
  std::erase_if(m_pSkeletonDataDic, [&](const auto& entry) { return entry.first.find(ignorePath) == std::string::npos; });
}

}  // namespace quen
