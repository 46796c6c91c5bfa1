// Asset archives: our packed archive format, a zip read with libzip.
//
// An archive holds one manifest entry "quen-archive.json", {"format": "quen.archive", "version": 1,
// "scene": false}, and the assets, each under a lower-case '/'-separated name: object templates
// (".prefab" JSON), text assets (".txt", ".json", ".bytes", ".lua"), pictures (".png", ".jpg"),
// sprite atlases (".spriteatlas", see sprite.h), sounds (".wav", ".ogg", ".mp3"), and whatever other
// endings a decoder is registered for. An asset is found by its whole
// name, its name without the ending, its file name, or its file name without the ending
// ("ui/login.prefab", "ui/login", "login.prefab", "login"), case-insensitively.
//
// Archives come from downloads, so opening checks everything before anything is read: a damaged
// or truncated zip, a missing or malformed manifest, an entry whose name is absolute, climbs out
// of its folder ("..") or holds a backslash or NUL, duplicate names, and entries too large to hold
// are all an ArchiveError naming the archive and the entry. Nothing is ever written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/object.h"

namespace quen::engine {

class ObjectTree;

class ArchiveError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A text or byte asset.
class TextAsset : public Object {
  QUEN_REFLECT(TextAsset)
 public:
  TextAsset() = default;
  TextAsset(std::string name, std::string bytes) : bytes_(std::move(bytes)) { set_name(std::move(name)); }
  const std::string& text() const { return bytes_; }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// An object template loaded from an archive; Instantiate makes live copies of it.
class PrefabAsset : public Object {
  QUEN_REFLECT(PrefabAsset)
 public:
  PrefabAsset() = default;
  PrefabAsset(std::string name, std::shared_ptr<ObjectTree> tree);
  const std::shared_ptr<ObjectTree>& tree() const { return tree_; }
  GameObject* Instantiate(GameObject* parent = nullptr) const;

 private:
  std::shared_ptr<ObjectTree> tree_;
};

// A load across frames: done once the asset has been read, on a later frame.
class AssetLoadRequest {
 public:
  bool isDone = false;
  float progress = 0;
  std::shared_ptr<Reflected> asset;  // null when the archive has no such asset
};

class AssetArchive : public Object {
  QUEN_REFLECT(AssetArchive)
 public:
  static constexpr const char* kManifestName = "quen-archive.json";
  static constexpr uint64_t kMaxEntrySize = 256ull << 20;

  // Makes an asset from an entry's bytes; throws (ArchiveError or any std::exception) on bad data.
  // The archive is there for assets made of other entries (an atlas and its pictures).
  using Decoder =
      std::function<std::shared_ptr<Reflected>(const std::string& name, const std::string& bytes, AssetArchive& archive)>;
  // Registers how entries with this ending (".png") become assets; replaces an earlier one.
  static void RegisterDecoder(const std::string& extension, Decoder decoder);

  // Throw ArchiveError; `label` names the archive in errors and is its name.
  static std::shared_ptr<AssetArchive> LoadFromFile(const std::filesystem::path& file);
  static std::shared_ptr<AssetArchive> LoadFromMemory(std::string bytes, const std::string& label);

  AssetArchive();
  ~AssetArchive() override;

  // A scene archive holds scenes rather than assets to load by name.
  bool isStreamedSceneAssetBundle() const { return scene_; }
  // Entry names in archive order, the manifest left out.
  std::vector<std::string> GetAllAssetNames() const;
  bool Contains(std::string_view name) const;

  // The asset, decoded once and then shared; null (and logged) when missing or undecodable.
  std::shared_ptr<Reflected> LoadAsset(std::string_view name);
  // The same, finished on the next frame by a task of the world.
  std::shared_ptr<AssetLoadRequest> LoadAssetAsync(std::string_view name);
  std::vector<std::shared_ptr<Reflected>> LoadAllAssets();
  // A picture entry as a sprite covering the whole picture (one sprite per entry, shared).
  std::shared_ptr<Reflected> LoadSprite(std::string_view name);

  // Closes the archive; later loads find nothing. With unloadAllLoadedObjects, every asset loaded
  // from it is destroyed as well; without, they stay usable.
  void Unload(bool unloadAllLoadedObjects);
  bool unloaded() const { return unloaded_; }

 private:
  struct Entry {
    std::string name;  // lower case, as stored
    uint64_t index;
    uint64_t size;
  };
  void Open(std::string bytes, const std::string& label);
  const Entry* Find(std::string_view name) const;
  std::string ReadEntry(const Entry& e) const;

  std::string bytes_;
  struct ZipHandle;
  std::unique_ptr<ZipHandle> zip_;
  std::vector<Entry> entries_;
  std::map<std::string, size_t, std::less<>> lookup_;  // every accepted form of a name → entry
  std::map<size_t, std::shared_ptr<Reflected>> loaded_;
  std::map<size_t, std::shared_ptr<Reflected>> sprites_;
  bool scene_ = false;
  bool unloaded_ = false;
};

// The engine's archive cache: archives kept by address and version, so a second request for the
// same pair reuses the open archive.
class ArchiveCache {
 public:
  static std::shared_ptr<AssetArchive> Find(const std::string& address, uint32_t version);
  static void Put(const std::string& address, uint32_t version, std::shared_ptr<AssetArchive> archive);
  // Drops one address (every version); true if something was dropped.
  static bool Remove(const std::string& address);
  static void Clear();
  static size_t Size();
};

// Builds an archive at `out` from every regular file under `folder` (names lower-cased). Throws
// ArchiveError when two files would share a name or a file cannot be read or written.
void PackFolder(const std::filesystem::path& folder, const std::filesystem::path& out, bool scene);

// `quen pack FOLDER OUT [--scene]`: the command line of PackFolder. 0 on success, 2 on a usage
// error, 1 when packing fails (the error printed).
int PackCommand(const std::vector<std::string>& args);

}  // namespace quen::engine
