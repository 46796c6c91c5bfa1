#include "platform/framework/loader.h"
#include "platform/core/runtime.h"

#include <fstream>
#include <sstream>

#include "platform/core/application.h"
#include "platform/archive/asset_archive.h"
#include "platform/core/object.h"
#include "platform/core/resources.h"
#include "platform/core/scene_loader.h"
#include "platform/core/failures.h"
#include "platform/core/world.h"
#include "platform/base/log.h"

namespace quen::Vornic {
namespace {

using SharedKey = std::pair<std::type_index, std::string>;

// The run's loaders shared by URL. A holder that outlives it at the end of the run (the window
// module's states) releases its loaders into a fresh, empty table.
engine::RunLocal<std::map<SharedKey, std::shared_ptr<ResourceLoader>>> g_shared;
std::map<SharedKey, std::shared_ptr<ResourceLoader>>& Shared() { return g_shared.get(); }

engine::RunLocal<std::shared_ptr<ResourceModule>> g_module;
std::shared_ptr<ResourceModule>& ModuleSlot() { return g_module.get(); }

}  // namespace

void ResourceHost::LateUpdate() {
  if (ResourceModule::Instance().PendingDisposals() > 0) ResourceModule::Instance().Collect();
}

// ---------------------------------------------------------------- loader base

std::shared_ptr<ResourceLoader> ResourceLoader::AutoNewErased(std::type_index kind, const Factory& make,
                                                              const std::string& url, Callback callback,
                                                              bool forceCreateNew, Args args) {
  if (!forceCreateNew) {
    auto it = Shared().find({kind, url});
    if (it != Shared().end()) {
      std::shared_ptr<ResourceLoader> loader = it->second;
      ++loader->refs_;
      if (callback) loader->AddCallback(std::move(callback));
      return loader;
    }
  }
  std::shared_ptr<ResourceLoader> loader = make();
  loader->kind_ = kind;
  loader->refs_ = 1;
  loader->shared_ = !forceCreateNew;
  if (loader->shared_) Shared()[{kind, url}] = loader;
  if (callback) loader->callbacks_.push_back(std::move(callback));
  loader->Init(url, args);
  return loader;
}

void ResourceLoader::Init(const std::string& url, const Args& args) {
  Url = url;
  ResultObject.reset();
  IsCompleted = false;
  IsError = false;
  IsReadyDisposed = false;
  progress_ = 0;
  InitTiming = static_cast<float>(engine::Time::realtimeSinceStartup());
}

void ResourceLoader::OnFinish(Result result) {
  if (IsCompleted) return;
  ResultObject = std::move(result);
  IsError = !ResultObject;
  IsCompleted = true;
  progress_ = 1;
  engine::TaskScheduler::Completed();
  std::vector<Callback> waiting = std::move(callbacks_);
  callbacks_.clear();
  for (auto& cb : waiting) {
    engine::UncaughtErrors::Guard([&] { return "A loader callback for " + Url; }, [&] { cb(!IsError, ResultObject); });
  }
}

void ResourceLoader::AddCallback(Callback callback) {
  if (!callback) return;
  if (IsCompleted)
    callback(!IsError, ResultObject);
  else
    callbacks_.push_back(std::move(callback));
}

void ResourceLoader::Release(bool collectNow) {
  if (refs_ <= 0) {
    log::Warningf("Loader {} released more often than it was taken", Url);
    return;
  }
  if (--refs_ > 0) return;
  IsReadyDisposed = true;
  auto self = std::static_pointer_cast<ResourceLoader>(shared_from_this());
  if (shared_) {
    auto it = Shared().find({kind_, Url});
    if (it != Shared().end() && it->second == self) Shared().erase(it);
  }
  ResourceModule::Instance().Defer(self);
  if (collectNow) ResourceModule::Instance().Collect();
}

size_t ResourceLoader::SharedCount() { return Shared().size(); }

// ---------------------------------------------------------------- resource module

ResourceModule& ResourceModule::Instance() { return *SharedInstance(); }

std::shared_ptr<ResourceModule> ResourceModule::SharedInstance() {
  if (!ModuleSlot()) ModuleSlot() = std::make_shared<ResourceModule>();
  return ModuleSlot();
}


engine::GameObject* ResourceModule::Host() {
  auto held = host_.lock();
  auto* host = static_cast<engine::GameObject*>(held.get());
  if (host && !host->IsDestroyed()) return host;
  host = engine::GameObject::Create("ResourceModule");
  host->SetDontDestroyOnLoad(true);
  host->AddComponent<ResourceHost>();
  host_ = host->weak_from_this();
  return host;
}

engine::TaskRef ResourceModule::StartTask(engine::Task task) {
  return Host()->GetComponent<ResourceHost>()->StartTask(std::move(task));
}

void ResourceModule::LogLoadTime(std::string_view label, std::string_view path, double seconds) {
  log::Debugf("[{}] {} loaded in {:.3f}s", label, path, seconds);
}

void ResourceModule::Collect() {
  // Disposing may release further loaders (a loader holding another); they join this pass.
  while (!pending_.empty()) {
    std::vector<std::shared_ptr<ResourceLoader>> batch = std::move(pending_);
    pending_.clear();
    for (auto& loader : batch) {
      if (loader->disposed_ || loader->refs_ > 0) continue;
      loader->disposed_ = true;
      try {
        loader->DoDispose();
      } catch (const std::exception& e) {
        log::Errorf("Disposing the loader {} failed: {}", loader->Url, e.what());
      }
    }
  }
  engine::BuiltinResources::UnloadUnused();
}

// ---------------------------------------------------------------- archive loader

std::string ArchiveLoader::Locate(const std::string& path) {
  if (engine::RefuseResourcePath(path)) return {};
  std::string data = engine::Application::persistentDataPath();
  if (!data.empty()) {
    std::filesystem::path downloaded = std::filesystem::path(data) / "Resources" / path;
    std::error_code ec;
    if (std::filesystem::is_regular_file(downloaded, ec)) return downloaded.generic_string();
  }
  if (engine::PackedData::Exists(path)) return "packed:" + path;
  return {};
}

void ArchiveLoader::Init(const std::string& url, const Args& args) {
  ResourceLoader::Init(url, args);
  LoaderMode mode = LoaderMode::Async;
  if (!args.empty())
    if (const auto* m = std::any_cast<LoaderMode>(&args.front())) mode = *m;
  if (mode == LoaderMode::Sync) {
    Open();
    return;
  }
  auto self = std::static_pointer_cast<ArchiveLoader>(shared_from_this());
  auto opening = [](std::shared_ptr<ArchiveLoader> loader) -> engine::Task {
    co_await engine::NextFrame{};
    if (!loader->IsReadyDisposed) loader->Open();
  };
  ResourceModule::Instance().StartTask(opening(std::move(self)));
}

namespace {
size_t g_archive_opens = 0;
}  // namespace

size_t ArchiveLoader::OpenCount() { return g_archive_opens; }

void ArchiveLoader::Open() {
  ++g_archive_opens;
  std::string where = Locate(Url);
  const std::string packed = (engine::PackedData::Root() / Url).generic_string();
  if (where.empty()) {
    log::Errorf("No asset archive {}: looked for as {}/Resources/{} and as {} in the packed data", Url,
                engine::Application::persistentDataPath(), Url, packed);
    OnFinish(nullptr);
    return;
  }
  try {
    if (where.rfind("packed:", 0) == 0) {
      std::optional<std::string> bytes = engine::PackedData::ReadFile(Url);
      if (!bytes) throw engine::ArchiveError("asset archive " + Url + ": cannot be read");
      archive_ = engine::AssetArchive::LoadFromMemory(std::move(*bytes), Url);
    } else {
      archive_ = engine::AssetArchive::LoadFromFile(where);
    }
  } catch (const std::exception& e) {
    log::Errorf("{} (the file {})", e.what(), where.rfind("packed:", 0) == 0 ? packed : where);
    OnFinish(nullptr);
    return;
  }
  OnFinish(archive_);
}

void ArchiveLoader::DoDispose() {
  loaded_.clear();
  if (archive_) archive_->Unload(false);
  archive_.reset();
}

// ---------------------------------------------------------------- static asset loader

void StaticAssetLoader::Init(const std::string& url, const Args& args) {
  ResourceLoader::Init(url, args);
  auto self = std::static_pointer_cast<StaticAssetLoader>(shared_from_this());
  std::weak_ptr<StaticAssetLoader> weak = self;
  auto done = [weak](bool isOk, Result asset) {
    if (auto loader = weak.lock()) loader->OnAsset(isOk, std::move(asset));
  };
  ResourceModule& module = ResourceModule::Instance();
  if (module.assetSource) {
    source_ = module.assetSource(url, done);
    return;
  }
  // No asset layer: the template from the built-in resources, path without its ending.
  std::string path = url.substr(0, url.rfind('.') == std::string::npos ? url.size() : url.rfind('.'));
  auto tree = engine::BuiltinResources::Load<engine::ObjectTree>(path);
  done(tree != nullptr, tree ? std::make_shared<engine::PrefabAsset>(path, tree) : nullptr);
}

void StaticAssetLoader::OnAsset(bool isOk, Result asset) {
  auto prefab = std::dynamic_pointer_cast<engine::PrefabAsset>(asset);
  if (!isOk || !prefab) {
    if (isOk) log::Errorf("{} is not an object template", Url);
    OnFinish(nullptr);
    return;
  }
  // Made under an inactive holder, so nothing in it wakes before its owner activates it.
  engine::GameObject* holder = engine::GameObject::Create("StaticAssetLoading");
  holder->SetActive(false);
  engine::GameObject* instance = nullptr;
  try {
    instance = prefab->Instantiate(holder);
  } catch (const std::exception& e) {
    log::Errorf("Cannot instance {}: {}", Url, e.what());
  }
  if (instance) {
    instance->SetActive(false);
    instance->transform()->SetParent(nullptr, false);
  }
  engine::Object::DestroyImmediate(holder);
  OnFinish(instance ? instance->shared() : nullptr);
}

float StaticAssetLoader::Progress() const {
  if (IsCompleted) return 1;
  return source_ ? source_->Progress() : 0.f;
}

engine::GameObject* StaticAssetLoader::TheGameObject() const { return dynamic_cast<engine::GameObject*>(ResultObject.get()); }

void StaticAssetLoader::DoDispose() {
  if (source_) source_->Release();
  source_.reset();
}

}  // namespace quen::Vornic
