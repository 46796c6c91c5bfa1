// The framework's loaders: small objects, one per kind and URL, shared by everyone who asks for
// that URL, counted by holder. The last Release sets a loader aside; the resource module's
// collection pass disposes it (at once when the release asks to collect now).
//
//   auto loader = ResourceLoader::AutoNew<ArchiveLoader>("ui/login.prefab", onDone, false, {LoaderMode::Sync});
//   ...
//   loader->Release();
//
// Also here: the resource module (the task host loaders run on, load-time logging and the
// collection pass), the archive loader and the static asset loader. Their script declarations sit
// with the asset layer (src/assets/framework_reflect.cpp), which has the Lua bridge on its path.
#pragma once

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include "platform/core/object.h"
#include "platform/core/task.h"
#include "platform/core/type_info.h"

namespace quen::engine {
class AssetArchive;
class GameObject;
}  // namespace quen::engine

namespace quen::Vornic {

enum class LoaderMode : int { Async = 0, Sync = 1 };

class ResourceLoader : public engine::Reflected {
  QUEN_REFLECT(ResourceLoader)
 public:
  using Result = std::shared_ptr<engine::Reflected>;
  using Callback = std::function<void(bool isOk, Result result)>;
  using Args = std::vector<std::any>;

  std::string Url;
  Result ResultObject;
  bool IsCompleted = false;
  bool IsError = false;
  bool IsReadyDisposed = false;
  float InitTiming = 0;

  // The loader of kind T shared under `url`, made and initialised on first use; one more holder
  // either way. The callback hears (isOk, result) once the loader has finished (at once when it
  // already has). forceCreateNew makes a loader of its own, not shared.
  template <class T>
  static std::shared_ptr<T> AutoNew(const std::string& url, Callback callback = {}, bool forceCreateNew = false,
                                    Args args = {}) {
    return std::static_pointer_cast<T>(
        AutoNewErased(typeid(T), [] { return std::make_shared<T>(); }, url, std::move(callback), forceCreateNew,
                      std::move(args)));
  }

  virtual float Progress() const { return IsCompleted ? 1.f : progress_; }
  // The common state: not completed, no result, no error, Url, the start time.
  virtual void Init(const std::string& url, const Args& args);
  virtual void DoDispose() {}

  // Completes the loader once with this result (null: failed) and calls the waiting callbacks.
  void OnFinish(Result result);
  void AddCallback(Callback callback);
  // One holder less; the last one sets the loader aside for the collection pass, which runs at
  // once with collectNow.
  void Release(bool collectNow = false);
  int RefCount() const { return refs_; }
  bool IsDisposed() const { return disposed_; }

  // Loaders currently shared (tests and diagnostics).
  static size_t SharedCount();

 protected:
  float progress_ = 0;

 private:
  friend class ResourceModule;
  using Factory = std::function<std::shared_ptr<ResourceLoader>()>;
  static std::shared_ptr<ResourceLoader> AutoNewErased(std::type_index kind, const Factory& make, const std::string& url,
                                                       Callback callback, bool forceCreateNew, Args args);
  std::vector<Callback> callbacks_;
  std::type_index kind_ = typeid(void);
  bool shared_ = false;
  int refs_ = 0;
  bool disposed_ = false;
};

// The framework's resource module: runs loader tasks on its scene object, logs load times and
// disposes released loaders in its collection pass (each frame when there are any, or on Collect).
class ResourceModule : public engine::Reflected {
  QUEN_REFLECT(ResourceModule)
 public:
  static ResourceModule& Instance();
  static std::shared_ptr<ResourceModule> SharedInstance();

  engine::TaskRef StartTask(engine::Task task);
  void LogLoadTime(std::string_view label, std::string_view path, double seconds);
  // Disposes every loader set aside, then drops built-in resources nothing holds.
  void Collect();
  size_t PendingDisposals() const { return pending_.size(); }
  void Defer(std::shared_ptr<ResourceLoader> loader) { pending_.push_back(std::move(loader)); }

  // Where the static asset loader takes assets from: a function that starts loading `path` and
  // calls back once, returning the loader that holds the asset (released with the static loader).
  // The asset layer installs its file loader here; without one, templates come from the built-in
  // resources.
  using AssetSource = std::function<std::shared_ptr<ResourceLoader>(const std::string& path, ResourceLoader::Callback)>;
  AssetSource assetSource;

 private:
  engine::GameObject* Host();
  std::vector<std::shared_ptr<ResourceLoader>> pending_;
  std::weak_ptr<engine::Reflected> host_;
};

// The resource module's scene object: it owns the loader tasks and runs the collection pass at
// the end of each frame that released something.
class ResourceHost : public engine::Behaviour {
  QUEN_REFLECT(ResourceHost)
 public:
  void LateUpdate() override;
};

// Opens a packed asset archive by path: the downloaded copy under the persistent data folder's
// "Resources/", else the packed application data. Args: {LoaderMode}. Sync opens within Init,
// Async on the next frame.
class ArchiveLoader : public ResourceLoader {
  QUEN_REFLECT(ArchiveLoader)
 public:
  void Init(const std::string& url, const Args& args) override;
  void DoDispose() override;
  const std::shared_ptr<engine::AssetArchive>& Bundle() const { return archive_; }
  bool IsSuccess() const { return IsCompleted && !IsError; }
  // Keeps an asset loaded from the archive for as long as the loader lives.
  void RecordLoadedObject(Result object) { loaded_.push_back(std::move(object)); }

  // Where an archive path is read from (empty when it is nowhere or refused).
  static std::string Locate(const std::string& path);
  // Archives opened so far in this run (diagnostics: shared loaders open each archive once).
  static size_t OpenCount();

 private:
  void Open();
  std::shared_ptr<engine::AssetArchive> archive_;
  std::vector<Result> loaded_;
};

// Loads an object template through the module's asset source and makes one instance of it, not
// active and without a parent; the result is that scene object.
class StaticAssetLoader : public ResourceLoader {
  QUEN_REFLECT(StaticAssetLoader)
 public:
  void Init(const std::string& url, const Args& args) override;
  void DoDispose() override;
  float Progress() const override;
  engine::GameObject* TheGameObject() const;

 private:
  void OnAsset(bool isOk, Result asset);
  std::shared_ptr<ResourceLoader> source_;
};

}  // namespace quen::Vornic
