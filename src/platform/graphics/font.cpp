#include "platform/graphics/font.h"

#include <SDL.h>
#include <SDL_ttf.h>

#include <fstream>
#include <iterator>
#include <map>

#include "platform/core/resources.h"
#include "platform/base/log.h"
#include "platform/core/type_builder.h"

namespace quen::engine {
namespace {

bool EnsureTtf() {
  static bool ok = TTF_WasInit() || TTF_Init() == 0;
  return ok;
}

// Opens a face over the font's bytes; the caller closes it. The bytes must outlive the face.
TTF_Font* OpenFace(const std::vector<uint8_t>& bytes, int point_size) {
  if (!EnsureTtf() || bytes.empty()) return nullptr;
  SDL_RWops* rw = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
  return rw ? TTF_OpenFontRW(rw, 1, point_size) : nullptr;
}

std::vector<std::filesystem::path> SystemFontFolders() {
  return {"/usr/share/fonts/truetype/liberation2", "/usr/share/fonts/truetype/liberation",
          "/usr/share/fonts/liberation2", "/usr/share/fonts/liberation"};
}

}  // namespace

std::shared_ptr<Font> Font::FromBytes(std::vector<uint8_t> bytes, std::string name, std::string* error) {
  auto font = std::make_shared<Font>();
  font->bytes_ = std::move(bytes);
  TTF_Font* face = OpenFace(font->bytes_, 16);
  if (!face) {
    if (error) *error = name + ": not a font SDL2_ttf can read (" + TTF_GetError() + ")";
    return nullptr;
  }
  if (const char* family = TTF_FontFaceFamilyName(face)) font->family_ = family;
  TTF_CloseFont(face);
  font->set_name(std::move(name));
  return font;
}

std::shared_ptr<Font> Font::FromFile(const std::filesystem::path& file, std::string* error) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    if (error) *error = file.string() + ": cannot be read";
    return nullptr;
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return FromBytes(std::move(bytes), file.stem().string(), error);
}

std::shared_ptr<Font> Font::GetBuiltin(const std::string& name) {
  static std::map<std::string, std::shared_ptr<Font>> cache;
  if (auto it = cache.find(name); it != cache.end()) return it->second;
  static const std::map<std::string, std::string> kFiles = {
      {"Arial.ttf", "LiberationSans-Regular.ttf"},
      {"Arial Bold.ttf", "LiberationSans-Bold.ttf"},
      {"LiberationSans-Regular.ttf", "LiberationSans-Regular.ttf"},
  };
  auto file = kFiles.find(name);
  if (file == kFiles.end()) return nullptr;
  for (const auto& folder : SystemFontFolders()) {
    std::error_code ec;
    if (!std::filesystem::exists(folder / file->second, ec)) continue;
    std::string error;
    if (auto font = FromFile(folder / file->second, &error)) {
      font->set_name(std::filesystem::path(name).stem().string());
      cache[name] = font;
      return font;
    }
    log::Error(error);
  }
  log::Errorf("Built-in font {} needs {} (Debian package fonts-liberation2)", name, file->second);
  return nullptr;
}

bool Font::HasCharacter(uint32_t codepoint) const {
  TTF_Font* face = OpenFace(bytes_, fontSize > 0 ? fontSize : 14);
  if (!face) return false;
  bool has = TTF_GlyphIsProvided32(face, codepoint) != 0;
  TTF_CloseFont(face);
  return has;
}

Vector2 Font::MeasureText(const std::string& utf8, int point_size) const {
  TTF_Font* face = OpenFace(bytes_, point_size > 0 ? point_size : 14);
  if (!face) return {};
  int w = 0, h = 0;
  if (TTF_SizeUTF8(face, utf8.c_str(), &w, &h) != 0) w = h = 0;
  TTF_CloseFont(face);
  return {static_cast<float>(w), static_cast<float>(h)};
}

namespace {
bool HasCharacterLua(Font* f, int64_t cp) { return f->HasCharacter(static_cast<uint32_t>(cp)); }
std::shared_ptr<Font> GetBuiltinLua(std::string name) { return Font::GetBuiltin(name); }
}  // namespace

QUEN_DEFINE_TYPE(Font, "Engine.Font", Object) {
  type.Field<&Font::fontSize>("fontSize");
  type.Property<&Font::familyName>("familyName");
  type.Method<&HasCharacterLua>("HasCharacter");
  type.Method<&Font::MeasureText>("MeasureText");
  type.StaticMethod<&GetBuiltinLua>("GetBuiltin");
}

void RegisterFontLoader() {
  BuiltinResources::RegisterLoader<Font>({".ttf", ".otf"}, [](const std::filesystem::path& file) {
    std::string error;
    auto font = Font::FromFile(file, &error);
    if (!font) log::Error(error);
    return font;
  });
}

}  // namespace quen::engine
