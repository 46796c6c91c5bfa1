#include "assets/texture_packer_loader.h"

#include "assets/asset_sources.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "lua/asset_mapper.h"
#include "platform/base/log.h"
#include "platform/core/application.h"
#include "platform/core/resources.h"
#include "platform/core/world.h"
#include "platform/graphics/texture.h"
#include "platform/web/web_request.h"

namespace quen {
namespace {

namespace fs = std::filesystem;
using engine::Sprite;
using engine::Texture2D;
using SpriteList = std::vector<std::shared_ptr<Sprite>>;

std::optional<std::vector<uint8_t>> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::shared_ptr<Sprite> WholePicture(const std::string& name, std::shared_ptr<Texture2D> texture) {
  return Sprite::Create(name, std::move(texture));
}

void WarnUnreadable(const TpSheetLine& line, const std::string& file) {
  static const char* const kFields[] = {"name", "x", "y", "width", "height", "pivot x", "pivot y"};
  for (int f : line.unreadable)
    log::Warningf("{}:{}: sprite \"{}\": {} is not a number; it counts as 0", file, line.line, line.name, kFields[f]);
}

}  // namespace

TexturePackerLoader_quen* TexturePackerLoader_quen::getInstance() {
  return engine::FindRecordedComponent<TexturePackerLoader_quen>(m_pMainObject, m_pContainer);
}

void TexturePackerLoader_quen::Awake() {
  m_pMainObject = gameObject()->weak_from_this();
  m_pContainer = std::weak_ptr<engine::Reflected>();
}

int TexturePackerLoader_quen::TextureFormat() const { return CacheTextureFormat(); }

std::string TexturePackerLoader_quen::GetLocalPath(const std::string&, bool isGame) { return DownloadRoot(isGame); }

std::vector<TexturePackerLoader_quen::tpdata> TexturePackerLoader_quen::ParseSheet(const std::string& text) {
  std::vector<tpdata> out;
  for (const TpSheetLine& l : ParseTpSheet(text)) out.push_back({l.name, l.x, l.y, l.width, l.height, l.px, l.py});
  return out;
}

SpriteList TexturePackerLoader_quen::CutSheet(const std::vector<TpSheetLine>& lines,
                                             const std::shared_ptr<Texture2D>& texture, const std::string& file) {
  SpriteList sprites;
  for (const TpSheetLine& l : lines) {
    WarnUnreadable(l, file);
    auto sprite = std::make_shared<Sprite>(l.name, texture, engine::Rect(static_cast<float>(l.x), static_cast<float>(l.y),
                                                                         static_cast<float>(l.width), static_cast<float>(l.height)),
                                           engine::Vector2(l.px, l.py));
    if (!sprite->InsideTexture()) {
      log::Errorf("{}:{}: sprite \"{}\" ({}, {}, {} × {}) lies outside its {} × {} picture; it is left out", file, l.line,
                  l.name, l.x, l.y, l.width, l.height, texture->width(), texture->height());
      continue;
    }
    sprites.push_back(std::move(sprite));
  }
  return sprites;
}

std::shared_ptr<Sprite> TexturePackerLoader_quen::LoadSpriteFromDownloadPath(const std::string& path, bool isGame) {
  if (auto it = m_pSpriteDic.find(path); it != m_pSpriteDic.end()) return it->second;
  std::string root = GetLocalPath(path, isGame);
  std::string file = root + "/" + path + ".png";
  std::error_code ec;
  if (!fs::exists(file, ec)) file = root + "/" + path + ".jpg";
  auto bytes = fs::exists(file, ec) ? ReadFile(file) : std::nullopt;
  if (!bytes) return nullptr;
  std::string error;
  auto texture = Texture2D::Decode(*bytes, TextureFormat(), &error);
  if (!texture) {
    log::Errorf("{}: {}", file, error);
    return nullptr;
  }
  auto sprite = WholePicture(engine::LastPathElement(path), std::move(texture));
  m_pSpriteDic[path] = sprite;
  return sprite;
}

void TexturePackerLoader_quen::LoadSpritePackFromDownloadPath(const std::string& filePath, bool isGame) {
  if (filePath.empty() || m_pAtlasDic.count(filePath)) return;
  std::string root = GetLocalPath(filePath, isGame);
  std::string sheet_file = root + "/" + filePath + ".tpsheet", picture_file = root + "/" + filePath + ".png";
  auto sheet = ReadFile(sheet_file);
  if (!sheet) throw std::runtime_error(sheet_file + ": cannot be read");
  auto picture = ReadFile(picture_file);
  if (!picture) throw std::runtime_error(picture_file + ": cannot be read");
  std::string error;
  auto texture = Texture2D::Decode(*picture, TextureFormat(), &error);
  if (!texture) throw std::runtime_error(picture_file + ": " + error);
  auto lines = ParseTpSheet(std::string_view(reinterpret_cast<const char*>(sheet->data()), sheet->size()));
  m_pAtlasDic[filePath] = CutSheet(lines, texture, sheet_file);
}

std::shared_ptr<Sprite> TexturePackerLoader_quen::LoadSprite(const std::string& spritePath) {
  std::string mapped = AssetMapper::getFilePath(spritePath);
  if (auto it = m_pSpriteDic.find(mapped); it != m_pSpriteDic.end()) return it->second;
  auto texture = engine::BuiltinResources::Load<Texture2D>(mapped);
  if (!texture) return nullptr;
  auto sprite = WholePicture(engine::LastPathElement(mapped), std::move(texture));
  m_pSpriteDic[mapped] = sprite;
  return sprite;
}

SpriteList TexturePackerLoader_quen::LoadBuiltinAtlas(const std::string& mapped) {
  // A built-in atlas is a picture with a sheet beside it, or a lone picture (one sprite).
  auto texture = engine::BuiltinResources::Load<Texture2D>(mapped);
  if (!texture) return {};
  if (auto sheet = engine::BuiltinResources::FindFile(mapped, {".tpsheet"})) {
    auto text = ReadFile(sheet->string());
    if (text)
      return CutSheet(ParseTpSheet(std::string_view(reinterpret_cast<const char*>(text->data()), text->size())), texture,
                      sheet->string());
  }
  return {WholePicture(engine::LastPathElement(mapped), texture)};
}

void TexturePackerLoader_quen::PreloadAtlas(const std::string& atlasPath) {
  std::string mapped = AssetMapper::getFilePath(atlasPath);
  if (m_pAtlasDic.count(mapped)) return;
  m_pAtlasDic[mapped] = LoadBuiltinAtlas(mapped);
}

std::shared_ptr<Sprite> TexturePackerLoader_quen::LoadAtlasSprite(const std::string& atlasPath, const std::string& name) {
  std::string mapped = AssetMapper::getFilePath(atlasPath);
  auto it = m_pAtlasDic.find(mapped);
  if (it == m_pAtlasDic.end()) it = m_pAtlasDic.emplace(mapped, LoadBuiltinAtlas(mapped)).first;
  return SpriteFormAtlas(it->second, name);
}

std::vector<std::string> TexturePackerLoader_quen::GetSpriteInAtlas(const std::string& atlasPath) {
  std::vector<std::string> names;
  auto it = m_pAtlasDic.find(AssetMapper::getFilePath(atlasPath));
  if (it != m_pAtlasDic.end())
    for (const auto& s : it->second) names.push_back(s ? s->name() : "");
  return names;
}

void TexturePackerLoader_quen::DeleteAtlas(const std::string& atlasPath) { m_pAtlasDic.erase(AssetMapper::getFilePath(atlasPath)); }

std::shared_ptr<Sprite> TexturePackerLoader_quen::SpriteFormAtlas(const SpriteList& atlas, const std::string& name) {
  for (const auto& s : atlas)
    if (s && s->name() == name) return s;
  return nullptr;
}

std::shared_ptr<Sprite> TexturePackerLoader_quen::FindSpriteFromBuffer(const std::string& atlasPath, const std::string& name) {
  auto it = m_pAtlasDic.find(atlasPath);
  return it == m_pAtlasDic.end() ? nullptr : SpriteFormAtlas(it->second, name);
}

namespace {
// The same picture and cut with a border (the old sprite stays as it is for images showing it).
std::shared_ptr<Sprite> WithBorder(const Sprite& s, engine::Vector4 border) {
  return std::make_shared<Sprite>(s.name(), s.texture(), s.rect(), s.pivot(), border, s.pixelsPerUnit);
}
}  // namespace

void TexturePackerLoader_quen::setSpriteBorder(const std::string& path, engine::Vector4 vec) {
  auto it = m_pSpriteDic.find(path);
  if (it != m_pSpriteDic.end() && it->second) it->second = WithBorder(*it->second, vec);
}

void TexturePackerLoader_quen::setSpriteBorderInPack(const std::string& atlasPath, const std::string& name, engine::Vector4 vec) {
  auto it = m_pAtlasDic.find(atlasPath);
  if (it == m_pAtlasDic.end()) return;
  for (auto& s : it->second)
    if (s && s->name() == name) {
      s = WithBorder(*s, vec);
      return;
    }
}

void TexturePackerLoader_quen::clearCache() {
  m_pAtlasDic.clear();
  m_pSpriteDic.clear();
}

// ---------------------------------------------------------------- preloads

void TexturePackerLoader_quen::preLoadImage(std::vector<std::string> paths) {
  loadingImgCount = static_cast<int32_t>(paths.size());
  StartTask(preLoadImageAct(std::move(paths)));
}

engine::Task TexturePackerLoader_quen::preLoadImageAct(std::vector<std::string> paths) {
  co_await engine::WaitForSeconds{0.01};
  for (const std::string& path : paths) {
    if (!m_pSpriteDic.count(path)) {
      // The resource load finishes in a later frame, as an asynchronous load does.
      auto texture = engine::BuiltinResources::Load<Texture2D>(path);
      co_await engine::NextFrame{};
      if (texture) m_pSpriteDic[path] = WholePicture(engine::LastPathElement(path), std::move(texture));
    }
    --loadingImgCount;
  }
}

void TexturePackerLoader_quen::preLoadPackImage(std::vector<std::string> paths) {
  loadingPackCount = static_cast<int32_t>(paths.size());
  StartTask(preLoadPackImageAct(std::move(paths)));
}

engine::Task TexturePackerLoader_quen::preLoadPackImageAct(std::vector<std::string> paths) {
  co_await engine::WaitForSeconds{0.01};
  for (const std::string& path : paths) {
    PreloadAtlas(path);
    co_await engine::NextFrame{};
    --loadingPackCount;
  }
}

void TexturePackerLoader_quen::preLoadDownloadImage(std::vector<std::string> paths) {
  StartTask(preLoadDownloadImageAct(std::move(paths)));
}

engine::Task TexturePackerLoader_quen::preLoadDownloadImageAct(std::vector<std::string> paths) {
  loadingImgCount = static_cast<int32_t>(paths.size());
  co_await engine::WaitForSeconds{0.01};
  auto load = AssetSources().loadImage;
  for (const std::string& path : paths) {
    for (const char* ending : {".png", ".jpg"}) {
      if (m_pSpriteDic.count(path) || !load) break;
      std::shared_ptr<Texture2D> got;
      co_await load(path + ending, [&got](std::shared_ptr<Texture2D> t) { got = std::move(t); });
      if (got) m_pSpriteDic[path] = WholePicture(engine::LastPathElement(path), std::move(got));
    }
    if (!load) log::Error("TexturePackerLoader_quen: no download manager to load pictures with");
    --loadingImgCount;
  }
}

void TexturePackerLoader_quen::preLoadDownloadPackImage(std::vector<std::string> paths, bool isGame) {
  loadingPackCount = static_cast<int32_t>(paths.size());
  StartTask(preLoadDownloadPackImageAct(std::move(paths), isGame));
}

engine::Task TexturePackerLoader_quen::preLoadDownloadPackImageAct(std::vector<std::string> paths, bool isGame) {
  co_await engine::WaitForSeconds{0.01};
  auto load = AssetSources().loadImage;
  for (const std::string& path : paths) {
    if (m_pAtlasDic.count(path)) {
      --loadingPackCount;
      continue;
    }
    std::string address = "file://" + GetLocalPath(path, isGame) + "/" + path + ".tpsheet";
    auto request = engine::WebRequest::Get(address);
    co_await request->Send();
    std::string error = request->error(), text = request->text();
    request->Dispose();
    if (!error.empty()) {
      log::Warning(error + " " + address);
      --loadingPackCount;
      continue;
    }
    std::vector<TpSheetLine> lines = ParseTpSheet(text);
    std::shared_ptr<Texture2D> texture;
    if (load) co_await load(path + ".png", [&texture](std::shared_ptr<Texture2D> t) { texture = std::move(t); });
    if (!texture) {
      --loadingPackCount;
      continue;
    }
    SpriteList sprites;
    for (const TpSheetLine& line : lines) {
      auto cut = CutSheet({line}, texture, address);
      sprites.insert(sprites.end(), cut.begin(), cut.end());
      co_await engine::NextFrame{};
    }
    // A synchronous load of the same sheet may have come first: that array is kept.
    m_pAtlasDic.try_emplace(path, std::move(sprites));
    co_await engine::NextFrame{};
    --loadingPackCount;
  }
}

}  // namespace quen
