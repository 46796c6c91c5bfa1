#include "platform/archive/asset_archive.h"

#include "platform/base/command_line.h"
#include "platform/core/runtime.h"

#include <zip.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>

#include <rapidjson/document.h>

#include "platform/audio/audio_clip.h"
#include "platform/core/resources.h"
#include "platform/graphics/sprite.h"
#include "platform/graphics/texture.h"
#include "platform/core/scene_loader.h"
#include "platform/core/task.h"
#include "platform/core/world.h"
#include "platform/base/log.h"
#include "platform/core/type_builder.h"

namespace quen::engine {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string Extension(std::string_view name) {
  size_t slash = name.rfind('/');
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return std::string(name.substr(dot));
}

std::string WithoutExtension(std::string_view name) {
  std::string ext = Extension(name);
  return std::string(name.substr(0, name.size() - ext.size()));
}

std::string FileStem(std::string_view name) {
  std::string stem = WithoutExtension(name);
  size_t slash = stem.rfind('/');
  return slash == std::string::npos ? stem : stem.substr(slash + 1);
}

Vector2 ReadPair(const rapidjson::Value& v, const char* what) {
  if (!v.IsArray() || v.Size() != 2 || !v[0].IsNumber() || !v[1].IsNumber())
    throw ArchiveError(std::string("\"") + what + "\" must be [x, y]");
  return {static_cast<float>(v[0].GetDouble()), static_cast<float>(v[1].GetDouble())};
}

std::shared_ptr<Reflected> DecodeAtlas(const std::string& name, const std::string& bytes, AssetArchive& archive) {
  rapidjson::Document doc;
  doc.Parse(bytes.data(), bytes.size());
  if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("sprites") || !doc["sprites"].IsArray())
    throw ArchiveError("an atlas must be {\"sprites\": [...]}");
  auto atlas = std::make_shared<SpriteAtlas>();
  atlas->set_name(FileStem(name));
  for (const auto& entry : doc["sprites"].GetArray()) {
    if (!entry.IsObject() || !entry.HasMember("name") || !entry["name"].IsString() || !entry.HasMember("texture") ||
        !entry["texture"].IsString())
      throw ArchiveError("each sprite needs a \"name\" and a \"texture\"");
    std::string textureName = entry["texture"].GetString();
    auto texture = std::dynamic_pointer_cast<Texture2D>(archive.LoadAsset(textureName));
    if (!texture) throw ArchiveError("the picture \"" + textureName + "\" is not in the archive");
    Rect rect{0, 0, static_cast<float>(texture->width()), static_cast<float>(texture->height())};
    if (entry.HasMember("rect")) {
      const auto& r = entry["rect"];
      if (!r.IsArray() || r.Size() != 4) throw ArchiveError("\"rect\" must be [x, y, width, height]");
      for (rapidjson::SizeType i = 0; i < 4; ++i)
        if (!r[i].IsNumber()) throw ArchiveError("\"rect\" must be [x, y, width, height]");
      rect = {r[0].GetFloat(), r[1].GetFloat(), r[2].GetFloat(), r[3].GetFloat()};
      if (rect.x < 0 || rect.y < 0 || rect.width < 0 || rect.height < 0 || rect.xMax() > texture->width() ||
          rect.yMax() > texture->height())
        throw ArchiveError("the sprite \"" + std::string(entry["name"].GetString()) + "\" lies outside its picture");
    }
    Vector2 pivot{0.5f, 0.5f};
    if (entry.HasMember("pivot")) pivot = ReadPair(entry["pivot"], "pivot");
    atlas->Add(std::make_shared<Sprite>(entry["name"].GetString(), texture, rect, pivot));
  }
  return atlas;
}

std::map<std::string, AssetArchive::Decoder>& Decoders() {
  static std::map<std::string, AssetArchive::Decoder> decoders = [] {
    std::map<std::string, AssetArchive::Decoder> d;
    auto text = [](const std::string& name, const std::string& bytes, AssetArchive&) -> std::shared_ptr<Reflected> {
      return std::make_shared<TextAsset>(FileStem(name), bytes);
    };
    for (const char* ext : {".txt", ".json", ".bytes", ".lua", ".xml", ".csv", ".tpsheet", ".atlas"}) d[ext] = text;
    d[".prefab"] = [](const std::string& name, const std::string& bytes, AssetArchive&) -> std::shared_ptr<Reflected> {
      return std::make_shared<PrefabAsset>(FileStem(name), ObjectTree::Parse(bytes, name));
    };
    auto picture = [](const std::string& name, const std::string& bytes, AssetArchive&) -> std::shared_ptr<Reflected> {
      std::string error;
      auto texture = Texture2D::Decode(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
                                       TextureFormat::RGBA32, &error);
      if (!texture) throw ArchiveError("not a picture: " + error);
      return texture;
    };
    d[".png"] = d[".jpg"] = d[".jpeg"] = picture;
    auto sound = [](AudioType type) {
      return [type](const std::string& name, const std::string& bytes, AssetArchive&) -> std::shared_ptr<Reflected> {
        std::string error;
        auto clip = AudioClip::Decode(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), type, &error);
        if (!clip) throw ArchiveError("not a sound: " + error);
        clip->set_name(FileStem(name));
        return clip;
      };
    };
    d[".wav"] = sound(AudioType::WAV);
    d[".ogg"] = sound(AudioType::OGGVORBIS);
    d[".mp3"] = sound(AudioType::MPEG);
    d[".spriteatlas"] = &DecodeAtlas;
    return d;
  }();
  return decoders;
}

[[noreturn]] void Fail(const std::string& label, const std::string& what) {
  throw ArchiveError("asset archive " + label + ": " + what);
}

std::string ZipMessage(zip_error_t* error) {
  const char* s = zip_error_strerror(error);
  return s ? s : "unknown zip error";
}

void ReadManifest(const std::string& label, const std::string& text, bool& scene) {
  rapidjson::Document doc;
  doc.Parse(text.data(), text.size());
  if (doc.HasParseError() || !doc.IsObject()) Fail(label, std::string(AssetArchive::kManifestName) + " is not a JSON object");
  auto format = doc.FindMember("format");
  if (format == doc.MemberEnd() || !format->value.IsString() || std::string_view(format->value.GetString()) != "quen.archive")
    Fail(label, std::string(AssetArchive::kManifestName) + ": \"format\" must be \"quen.archive\"");
  auto version = doc.FindMember("version");
  if (version == doc.MemberEnd() || !version->value.IsInt() || version->value.GetInt() != 1)
    Fail(label, std::string(AssetArchive::kManifestName) + ": unsupported \"version\" (1 is known)");
  auto sceneFlag = doc.FindMember("scene");
  if (sceneFlag != doc.MemberEnd()) {
    if (!sceneFlag->value.IsBool()) Fail(label, std::string(AssetArchive::kManifestName) + ": \"scene\" must be true or false");
    scene = sceneFlag->value.GetBool();
  }
}

}  // namespace

struct AssetArchive::ZipHandle {
  zip_t* zip = nullptr;
  ~ZipHandle() {
    if (zip) zip_discard(zip);
  }
};

PrefabAsset::PrefabAsset(std::string name, std::shared_ptr<ObjectTree> tree) : tree_(std::move(tree)) {
  set_name(std::move(name));
}

GameObject* PrefabAsset::Instantiate(GameObject* parent) const {
  return tree_ ? engine::Instantiate(*tree_, parent) : nullptr;
}

void AssetArchive::RegisterDecoder(const std::string& extension, Decoder decoder) {
  Decoders()[Lower(extension)] = std::move(decoder);
}

AssetArchive::AssetArchive() = default;
AssetArchive::~AssetArchive() = default;

std::shared_ptr<AssetArchive> AssetArchive::LoadFromFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) Fail(file.generic_string(), "cannot be read");
  std::ostringstream buffer;
  buffer << in.rdbuf();
  auto archive = std::make_shared<AssetArchive>();
  archive->Open(std::move(buffer).str(), file.generic_string());
  return archive;
}

std::shared_ptr<AssetArchive> AssetArchive::LoadFromMemory(std::string bytes, const std::string& label) {
  auto archive = std::make_shared<AssetArchive>();
  archive->Open(std::move(bytes), label);
  return archive;
}

void AssetArchive::Open(std::string bytes, const std::string& label) {
  set_name(label);
  bytes_ = std::move(bytes);
  zip_error_t error;
  zip_error_init(&error);
  // The buffer is ours and outlives the archive; libzip only reads it.
  zip_source_t* source = zip_source_buffer_create(bytes_.data(), bytes_.size(), 0, &error);
  if (!source) {
    std::string msg = ZipMessage(&error);
    zip_error_fini(&error);
    Fail(label, msg);
  }
  zip_ = std::make_unique<ZipHandle>();
  zip_->zip = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (!zip_->zip) {
    zip_source_free(source);
    std::string msg = ZipMessage(&error);
    zip_error_fini(&error);
    Fail(label, "not a readable zip archive (" + msg + ")");
  }
  zip_error_fini(&error);

  zip_int64_t count = zip_get_num_entries(zip_->zip, 0);
  bool manifest = false;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip_->zip, static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
      Fail(label, "entry " + std::to_string(i) + " cannot be read");
    std::string raw(st.name);
    if (!raw.empty() && raw.back() == '/') continue;  // a folder
    if (auto why = RefuseResourcePath(raw)) Fail(label, "entry \"" + raw + "\" is refused: " + *why);
    if (!(st.valid & ZIP_STAT_SIZE) || st.size > kMaxEntrySize)
      Fail(label, "entry \"" + raw + "\" is larger than " + std::to_string(kMaxEntrySize) + " bytes");
    Entry entry{Lower(raw), static_cast<uint64_t>(i), st.size};
    if (entry.name == kManifestName) {
      ReadManifest(label, ReadEntry(entry), scene_);
      manifest = true;
      continue;
    }
    if (lookup_.count(entry.name)) Fail(label, "entry \"" + raw + "\" appears twice");
    size_t at = entries_.size();
    entries_.push_back(entry);
    lookup_.emplace(entry.name, at);
    // Shorter forms: the first entry to claim one keeps it.
    lookup_.emplace(WithoutExtension(entry.name), at);
    lookup_.emplace(FileStem(entry.name), at);
    lookup_.emplace(entry.name.substr(entry.name.rfind('/') + 1), at);
  }
  if (!manifest) Fail(label, std::string("no ") + kManifestName + " (not one of our archives)");
}

std::string AssetArchive::ReadEntry(const Entry& e) const {
  zip_file_t* file = zip_fopen_index(zip_->zip, e.index, 0);
  if (!file) Fail(name(), "entry \"" + e.name + "\" cannot be opened (" + zip_strerror(zip_->zip) + ")");
  std::string out(static_cast<size_t>(e.size), '\0');
  zip_int64_t got = out.empty() ? 0 : zip_fread(file, out.data(), out.size());
  // Reading to the end is what makes libzip check the CRC.
  char extra;
  zip_int64_t tail = zip_fread(file, &extra, 1);
  std::string why = got < 0 || tail < 0 ? zip_file_strerror(file) : "";
  zip_fclose(file);
  if (got < 0 || tail < 0 || static_cast<uint64_t>(got) != e.size || tail != 0)
    Fail(name(), "entry \"" + e.name + "\" is damaged" + (why.empty() ? "" : " (" + why + ")"));
  return out;
}

const AssetArchive::Entry* AssetArchive::Find(std::string_view name) const {
  if (unloaded_) return nullptr;
  auto it = lookup_.find(Lower(name));
  return it == lookup_.end() ? nullptr : &entries_[it->second];
}

std::vector<std::string> AssetArchive::GetAllAssetNames() const {
  std::vector<std::string> names;
  if (unloaded_) return names;
  for (const Entry& e : entries_) names.push_back(e.name);
  return names;
}

bool AssetArchive::Contains(std::string_view name) const { return Find(name) != nullptr; }

std::shared_ptr<Reflected> AssetArchive::LoadAsset(std::string_view assetName) {
  const Entry* e = Find(assetName);
  if (!e) return nullptr;
  size_t at = static_cast<size_t>(e - entries_.data());
  if (auto it = loaded_.find(at); it != loaded_.end()) return it->second;
  auto decoder = Decoders().find(Extension(e->name));
  if (decoder == Decoders().end()) {
    log::Errorf("asset archive {}: no decoder for the entry \"{}\"", name(), e->name);
    return nullptr;
  }
  std::shared_ptr<Reflected> asset;
  try {
    asset = decoder->second(e->name, ReadEntry(*e), *this);
  } catch (const std::exception& ex) {
    log::Errorf("asset archive {}: entry \"{}\" cannot be loaded: {}", name(), e->name, ex.what());
    return nullptr;
  }
  if (asset) loaded_[at] = asset;
  return asset;
}

std::shared_ptr<Reflected> AssetArchive::LoadSprite(std::string_view spriteName) {
  const Entry* e = Find(spriteName);
  if (!e) return nullptr;
  size_t at = static_cast<size_t>(e - entries_.data());
  if (auto it = sprites_.find(at); it != sprites_.end()) return it->second;
  auto texture = std::dynamic_pointer_cast<Texture2D>(LoadAsset(spriteName));
  if (!texture) return nullptr;
  auto sprite = Sprite::Create(FileStem(e->name), texture);
  sprites_[at] = sprite;
  return sprite;
}

std::shared_ptr<AssetLoadRequest> AssetArchive::LoadAssetAsync(std::string_view assetName) {
  auto request = std::make_shared<AssetLoadRequest>();
  auto self = std::static_pointer_cast<AssetArchive>(shared_from_this());
  auto body = [](std::shared_ptr<AssetArchive> archive, std::string n, std::shared_ptr<AssetLoadRequest> r) -> Task {
    co_await NextFrame{};
    r->asset = archive->LoadAsset(n);
    r->progress = 1;
    r->isDone = true;
    TaskScheduler::Completed();
  };
  World::Get().tasks().Start(body(std::move(self), std::string(assetName), request));
  return request;
}

std::vector<std::shared_ptr<Reflected>> AssetArchive::LoadAllAssets() {
  std::vector<std::shared_ptr<Reflected>> out;
  for (const std::string& n : GetAllAssetNames())
    if (auto a = LoadAsset(n)) out.push_back(std::move(a));
  return out;
}

void AssetArchive::Unload(bool unloadAllLoadedObjects) {
  if (unloaded_) return;
  unloaded_ = true;
  if (unloadAllLoadedObjects)
    for (auto* held : {&loaded_, &sprites_})
      for (auto& [at, asset] : *held)
        if (auto* object = dynamic_cast<Object*>(asset.get())) Object::DestroyImmediate(object);
  loaded_.clear();
  sprites_.clear();
  lookup_.clear();
  entries_.clear();
  zip_.reset();
  bytes_.clear();
  bytes_.shrink_to_fit();
}

// ---------------------------------------------------------------- cache

namespace {

struct CacheKey {
  std::string address;
  uint32_t version;
  auto operator<=>(const CacheKey&) const = default;
};

// The run's archives in memory, by address and version.
struct ArchiveTable {
  std::map<CacheKey, std::shared_ptr<AssetArchive>> archives;
};
std::map<CacheKey, std::shared_ptr<AssetArchive>>& Cache() { return Runtime::Current().Service<ArchiveTable>().archives; }

}  // namespace

std::shared_ptr<AssetArchive> ArchiveCache::Find(const std::string& address, uint32_t version) {
  auto it = Cache().find({address, version});
  if (it == Cache().end()) return nullptr;
  if (it->second->unloaded()) {
    Cache().erase(it);
    return nullptr;
  }
  return it->second;
}

void ArchiveCache::Put(const std::string& address, uint32_t version, std::shared_ptr<AssetArchive> archive) {
  Cache()[{address, version}] = std::move(archive);
}

bool ArchiveCache::Remove(const std::string& address) {
  return std::erase_if(Cache(), [&](const auto& kv) { return kv.first.address == address; }) > 0;
}

void ArchiveCache::Clear() { Cache().clear(); }
size_t ArchiveCache::Size() { return Cache().size(); }

// ---------------------------------------------------------------- packing

void PackFolder(const std::filesystem::path& folder, const std::filesystem::path& out, bool scene) {
  namespace fs = std::filesystem;
  const std::string label = out.generic_string();
  if (!fs::is_directory(folder)) Fail(label, "the folder " + folder.generic_string() + " does not exist");
  // Sorted, so the same folder always packs to the same archive.
  std::map<std::string, fs::path> files;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    if (!item.is_regular_file() || item.is_symlink()) continue;
    std::string name = Lower(fs::relative(item.path(), folder).generic_string());
    if (name == AssetArchive::kManifestName) continue;
    if (auto why = RefuseResourcePath(name)) Fail(label, "the file " + item.path().generic_string() + " is refused: " + *why);
    if (!files.emplace(name, item.path()).second)
      Fail(label, "two files would both be named \"" + name + "\" (names are lower-cased)");
  }
  int err = 0;
  zip_t* zip = zip_open(out.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!zip) Fail(label, "cannot be written");
  // Sources keep pointing into these buffers until zip_close writes them.
  std::vector<std::string> contents;
  contents.reserve(files.size() + 1);
  auto add = [&](const std::string& name, std::string bytes) {
    contents.push_back(std::move(bytes));
    zip_source_t* src = zip_source_buffer(zip, contents.back().data(), contents.back().size(), 0);
    if (!src || zip_file_add(zip, name.c_str(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) < 0) {
      if (src) zip_source_free(src);
      std::string why = zip_strerror(zip);
      zip_discard(zip);
      Fail(label, "cannot add \"" + name + "\" (" + why + ")");
    }
  };
  add(AssetArchive::kManifestName,
      std::string("{\"format\": \"quen.archive\", \"version\": 1, \"scene\": ") + (scene ? "true" : "false") + "}\n");
  for (const auto& [name, path] : files) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (!in && !in.eof()) {
      zip_discard(zip);
      Fail(label, "cannot read " + path.generic_string());
    }
    add(name, std::move(buffer).str());
  }
  if (zip_close(zip) != 0) {
    std::string why = zip_strerror(zip);
    zip_discard(zip);
    Fail(label, "cannot be written (" + why + ")");
  }
}

int PackCommand(const std::vector<std::string>& args) {
  std::string folder, out;
  bool scene = false;
  CLI::App app("Builds an asset archive (a zip with a manifest) from a folder: every file under FOLDER is an "
               "asset named by its path inside it.",
               "quen pack");
  app.add_option("FOLDER", folder, "the folder to pack")->required()->check(command_line::ExistingFolder());
  app.add_option("OUT", out, "the archive to write (replaced if it exists)")->required();
  app.add_flag("--scene", scene, "mark the archive as a scene archive");
  if (int status = command_line::Parse(app, args); status != command_line::kGoOn) return status;
  try {
    PackFolder(folder, out, scene);
  } catch (const std::exception& e) {
    std::cerr << "quen pack: " << e.what() << "\n";
    return 1;
  }
  return 0;
}

QUEN_DEFINE_TYPE(TextAsset, "Engine.TextAsset", Object) {
  type.Property<&TextAsset::text>("text");
  type.Property<&TextAsset::bytes>("bytes");
}

namespace {
GameObject* InstantiateRoot(PrefabAsset* p) { return p->Instantiate(nullptr); }
GameObject* InstantiateUnder(PrefabAsset* p, GameObject* parent) { return p->Instantiate(parent); }
}  // namespace

// Scripts make live copies of a template with template:Instantiate([parent]).
QUEN_DEFINE_TYPE(PrefabAsset, "Engine.PrefabAsset", Object) {
  type.Method<&InstantiateRoot>("Instantiate");
  type.Method<&InstantiateUnder>("Instantiate");
}

namespace {
std::vector<std::string> AllNames(AssetArchive* a) { return a->GetAllAssetNames(); }
std::shared_ptr<Reflected> LoadOne(AssetArchive* a, std::string n) { return a->LoadAsset(n); }
bool ContainsName(AssetArchive* a, std::string n) { return a->Contains(n); }
}  // namespace

QUEN_DEFINE_TYPE(AssetArchive, "Engine.AssetBundle", Object) {
  type.Property<&AssetArchive::isStreamedSceneAssetBundle>("isStreamedSceneAssetBundle");
  type.Method<&AllNames>("GetAllAssetNames");
  type.Method<&LoadOne>("LoadAsset");
  type.Method<&ContainsName>("Contains");
  type.Method<&AssetArchive::LoadAllAssets>("LoadAllAssets");
  type.Method<&AssetArchive::Unload>("Unload");
}

}  // namespace quen::engine
