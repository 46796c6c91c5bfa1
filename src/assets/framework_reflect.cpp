// Script declarations of the asset loaders, and how scenes' picture references load.
#include "assets/asset_file_loader.h"
#include "assets/assets_types.h"

#include <fstream>
#include <iterator>

#include "platform/archive/asset_archive.h"
#include "platform/audio/audio_clip.h"
#include "platform/core/object.h"
#include "platform/core/resources.h"
#include "platform/core/serialize.h"
#include "platform/graphics/sprite.h"
#include "platform/graphics/texture.h"
#include "platform/ui/ui_components.h"
#include "platform/lua/class_builder.h"

namespace quen::Vornic {


namespace {
std::shared_ptr<AssetFileLoader> FileLoad1(std::string path) { return AssetFileLoader::Load(path); }
std::shared_ptr<AssetFileLoader> FileLoad2(std::string path, AssetFileLoader::AssetFileBridgeDelegate cb) {
  return AssetFileLoader::Load(path, std::move(cb));
}
std::shared_ptr<AssetFileLoader> FileLoad3(std::string path, AssetFileLoader::AssetFileBridgeDelegate cb, LoaderMode mode) {
  return AssetFileLoader::Load(path, std::move(cb), mode);
}
std::shared_ptr<AudioLoader> AudioLoad1(std::string url) { return AudioLoader::Load(url); }
std::shared_ptr<AudioLoader> AudioLoad2(std::string url, AudioLoader::Callback cb) { return AudioLoader::Load(url, std::move(cb)); }
std::shared_ptr<VnSpriteAtlasLoader> AtlasLoad2(std::string path, std::string sprite) {
  return VnSpriteAtlasLoader::Load(path, sprite);
}
std::shared_ptr<VnSpriteAtlasLoader> AtlasLoad3(std::string path, std::string sprite,
                                                VnSpriteAtlasLoader::CVnSpriteAtlasLoaderDelegate cb) {
  return VnSpriteAtlasLoader::Load(path, sprite, std::move(cb));
}
engine::Reflected* FileAsset(AssetFileLoader* l) { return l->Asset(); }
std::shared_ptr<engine::AudioClip> AudioResult(AudioLoader* l) { return l->ResultAudioClip(); }
std::shared_ptr<engine::SpriteAtlas> AtlasAsset(VnSpriteAtlasLoader* l) { return l->Asset(); }
}  // namespace

QUEN_DEFINE_TAG_TYPE(LoaderModeTag, "Vornic.LoaderMode") {
  type.EnumValue("Async", static_cast<int64_t>(LoaderMode::Async));
  type.EnumValue("Sync", static_cast<int64_t>(LoaderMode::Sync));
}

QUEN_DEFINE_TYPE(AssetFileLoader, "Vornic.AssetFileLoader", ResourceLoader) {
  type.StaticMethod<&FileLoad1>("Load");
  type.StaticMethod<&FileLoad2>("Load");
  type.StaticMethod<&FileLoad3>("Load");
  type.StaticProperty<&AssetFileLoader::IsEditorLoadAsset>("IsEditorLoadAsset");
  type.StaticMethod<&AssetFileLoader::RefreshMaterialsShaders>("RefreshMaterialsShaders");
  type.Property<&FileAsset>("Asset");
}

QUEN_DEFINE_TYPE(AssetFileBridgedLoader, "Vornic.AssetFileBridgedLoader", ResourceLoader) {
  type.ReadOnlyField<&AssetFileBridgedLoader::AssetFileBridge>("AssetFileBridge");
}

QUEN_DEFINE_TYPE(AudioLoader, "Vornic.AudioLoader", AssetFileBridgedLoader) {
  type.StaticMethod<&AudioLoad1>("Load");
  type.StaticMethod<&AudioLoad2>("Load");
  type.Property<&AudioResult>("ResultAudioClip");
}

QUEN_DEFINE_TYPE(VnSpriteAtlasLoader, "Vornic.VnSpriteAtlasLoader", AssetFileBridgedLoader) {
  type.StaticMethod<&AtlasLoad2>("Load");
  type.StaticMethod<&AtlasLoad3>("Load");
  type.ScriptField<&VnSpriteAtlasLoader::Path>("Path");
  type.Property<&AtlasAsset>("Asset");
}

namespace {

// Pictures and sprites authored in scenes and templates:
//   {"resource": "pics/red"}                 a picture of the built-in resources (".png", ".jpg")
//   {"asset": "uiatlas/red.png:red"}         an asset of the archive at that path (before the ':')
// Archives opened this way stay in the engine's archive cache under their path, version 0.
std::shared_ptr<engine::AssetArchive> CachedArchive(const std::string& path) {
  if (auto cached = engine::ArchiveCache::Find(path, 0)) return cached;
  std::string where = ArchiveLoader::Locate(path);
  if (where.empty()) return nullptr;
  std::shared_ptr<engine::AssetArchive> archive;
  if (where.rfind("packed:", 0) == 0) {
    auto bytes = engine::PackedData::ReadFile(path);
    if (!bytes) return nullptr;
    archive = engine::AssetArchive::LoadFromMemory(std::move(*bytes), path);
  } else {
    archive = engine::AssetArchive::LoadFromFile(where);
  }
  engine::ArchiveCache::Put(path, 0, archive);
  return archive;
}

std::shared_ptr<engine::Reflected> AuthoredPicture(const std::string& kind, const std::string& path, bool sprite) {
  if (kind == "resource") {
    auto texture = engine::BuiltinResources::Load<engine::Texture2D>(path);
    if (!texture || !sprite) return texture;
    return engine::Sprite::Create(path.substr(path.rfind('/') + 1), texture);
  }
  size_t colon = path.rfind(':');
  if (colon == std::string::npos) throw std::runtime_error("an archive asset is named \"archive path:asset name\"");
  auto archive = CachedArchive(path.substr(0, colon));
  if (!archive) return nullptr;
  std::string name = path.substr(colon + 1);
  return sprite ? archive->LoadSprite(name) : archive->LoadAsset(name);
}

void RegisterAuthoredPictures() {
  if (!engine::BuiltinResources::HasLoader<engine::Texture2D>())
    engine::BuiltinResources::RegisterLoader<engine::Texture2D>(
        {".png", ".jpg", ".jpeg"}, [](const std::filesystem::path& file) -> std::shared_ptr<engine::Texture2D> {
          std::ifstream in(file, std::ios::binary);
          std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
          std::string error;
          return engine::Texture2D::Decode(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
                                           engine::TextureFormat::RGBA32, &error);
        });
  engine::AssetResolver::SetLoader(engine::Sprite::StaticType(),
                                   [](const std::string& kind, const std::string& path) { return AuthoredPicture(kind, path, true); });
  engine::AssetResolver::SetLoader(engine::Texture2D::StaticType(), [](const std::string& kind, const std::string& path) {
    return AuthoredPicture(kind, path, false);
  });
}

// Sounds authored in scenes: {"resource": "Sound/bgm"} or {"asset": "sounds.ab:bgm.mp3"}.
void RegisterAuthoredSounds() {
  engine::AssetResolver::SetLoader(engine::AudioClip::StaticType(), [](const std::string& kind, const std::string& path)
                                                                        -> std::shared_ptr<engine::Reflected> {
    if (kind == "resource") return engine::BuiltinResources::Load<engine::AudioClip>(path);
    size_t colon = path.rfind(':');
    if (colon == std::string::npos) throw std::runtime_error("an archive asset is named \"archive path:asset name\"");
    auto archive = CachedArchive(path.substr(0, colon));
    return archive ? std::dynamic_pointer_cast<engine::AudioClip>(archive->LoadAsset(path.substr(colon + 1))) : nullptr;
  });
}

}  // namespace

void StartAssetLoaders() {
  RegisterAuthoredPictures();
  RegisterAuthoredSounds();
  ResourceModule::Instance().assetSource = [](const std::string& path, ResourceLoader::Callback done) {
    return std::static_pointer_cast<ResourceLoader>(AssetFileLoader::Load(path, std::move(done), LoaderMode::Async));
  };
}

}  // namespace quen::Vornic
