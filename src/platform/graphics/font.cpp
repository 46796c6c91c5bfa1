#include "platform/graphics/font.h"

#include <fstream>
#include <iterator>
#include <map>

#include <fmt/format.h>

#include "platform/base/bytes.h"
#include "platform/base/log.h"
#include "platform/core/resources.h"
#include "platform/core/type_builder.h"
#include "platform/graphics/graphics_backend.h"

namespace quen::engine {
namespace {

namespace fs = std::filesystem;


// The family (name id 1) from a font's "name" table: the Windows Unicode record when there is
// one, else the Macintosh Roman one.
std::string FamilyFromNameTable(std::span<const uint8_t> b, size_t offset, size_t length) {
  if (offset + 6 > b.size() || length < 6 || offset + length > b.size()) return {};
  const uint8_t* t = b.data() + offset;
  size_t count = ReadBig16(t + 2), strings = ReadBig16(t + 4);
  std::string mac;
  for (size_t i = 0; i < count && 6 + i * 12 + 12 <= length; ++i) {
    const uint8_t* r = t + 6 + i * 12;
    uint16_t platform = ReadBig16(r), name_id = ReadBig16(r + 6);
    size_t len = ReadBig16(r + 8), at = strings + ReadBig16(r + 10);
    if (name_id != 1 || at + len > length) continue;
    const uint8_t* s = t + at;
    if (platform == 3 || platform == 0) {
      std::string out;
      for (size_t k = 0; k + 1 < len; k += 2) AppendUtf8(out, ReadBig16(s + k));
      if (!out.empty()) return out;
    } else if (platform == 1 && mac.empty()) {
      mac.assign(reinterpret_cast<const char*>(s), len);
    }
  }
  return mac;
}

fs::path FindSystemFont(const std::vector<fs::path>& candidates) {
  for (const auto& file : candidates) {
    std::error_code ec;
    if (fs::exists(file, ec)) return file;
  }
  return {};
}

std::vector<fs::path> LiberationFolders() {
  return {"/usr/share/fonts/truetype/liberation2", "/usr/share/fonts/truetype/liberation",
          "/usr/share/fonts/liberation2", "/usr/share/fonts/liberation"};
}

std::shared_ptr<Font> LoadSystemFont(const std::vector<fs::path>& candidates) {
  fs::path file = FindSystemFont(candidates);
  if (file.empty()) return nullptr;
  std::string error;
  auto font = Font::FromFile(file, &error);
  if (!font) log::Error(error);
  return font;
}

std::optional<std::vector<uint8_t>> ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::vector<uint32_t> DecodeUtf8(std::string_view s) {
  std::vector<uint32_t> out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<uint8_t>(s[i]);
    int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    if (extra < 0) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    uint32_t cp = extra == 0 ? c : c & (0x3F >> extra);
    bool ok = true;
    for (int k = 1; k <= extra; ++k) {
      if (i + k >= s.size() || (static_cast<uint8_t>(s[i + k]) & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = cp << 6 | (static_cast<uint8_t>(s[i + k]) & 0x3F);
    }
    if (!ok) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    out.push_back(cp);
    i += static_cast<size_t>(extra) + 1;
  }
  return out;
}

bool ReadFontFamily(std::span<const uint8_t> b, std::string* family, std::string* error) {
  auto fail = [&](const char* why) {
    if (error) *error = why;
    return false;
  };
  if (b.size() < 12) return fail("not a font: too short");
  size_t base = 0;
  uint32_t tag = ReadBig32(b.data());
  if (tag == 0x74746366) {  // "ttcf": a collection; its first font is the one read
    if (b.size() < 16 || ReadBig32(b.data() + 8) == 0) return fail("not a font: empty collection");
    base = ReadBig32(b.data() + 12);
    if (base + 12 > b.size()) return fail("not a font: collection entry outside the file");
    tag = ReadBig32(b.data() + base);
  }
  if (tag != 0x00010000 && tag != 0x4F54544F && tag != 0x74727565)  // 1.0, "OTTO", "true"
    return fail("not a font: no TrueType or OpenType header");
  size_t tables = ReadBig16(b.data() + base + 4);
  if (tables == 0 || base + 12 + tables * 16 > b.size()) return fail("not a font: table directory outside the file");
  bool has_cmap = false;
  std::string name;
  for (size_t i = 0; i < tables; ++i) {
    const uint8_t* r = b.data() + base + 12 + i * 16;
    size_t offset = ReadBig32(r + 8), length = ReadBig32(r + 12);
    if (offset > b.size() || length > b.size() - offset) return fail("not a font: a table lies outside the file");
    std::string_view t(reinterpret_cast<const char*>(r), 4);
    if (t == "cmap") has_cmap = true;
    if (t == "name") name = FamilyFromNameTable(b, offset, length);
  }
  if (!has_cmap) return fail("not a font: no character map");
  if (family) *family = std::move(name);
  return true;
}

std::shared_ptr<Font> Font::FromBytes(std::vector<uint8_t> bytes, std::string name, std::string* error) {
  auto font = std::make_shared<Font>();
  std::string why;
  if (!ReadFontFamily(bytes, &font->family_, &why)) {
    if (error) *error = name + ": " + why;
    return nullptr;
  }
  font->data_ = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
  font->set_name(std::move(name));
  return font;
}

std::shared_ptr<Font> Font::FromBitmap(BitmapFontData data, std::vector<std::shared_ptr<Texture2D>> pages, std::string name) {
  auto font = std::make_shared<Font>();
  font->family_ = data.face;
  if (data.size != 0) font->fontSize = data.size < 0 ? -data.size : data.size;
  font->bitmap_ = std::make_shared<const BitmapFontData>(std::move(data));
  font->pages_ = std::move(pages);
  font->set_name(std::move(name));
  return font;
}

std::shared_ptr<Font> Font::FromFile(const fs::path& file, std::string* error) {
  auto bytes = ReadAll(file);
  if (!bytes) {
    if (error) *error = file.string() + ": cannot be read";
    return nullptr;
  }
  if (file.extension() != ".fnt") return FromBytes(std::move(*bytes), file.stem().string(), error);

  std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  auto data = ParseBitmapFont(text, file.string(), error);
  if (!data) return nullptr;
  std::vector<std::shared_ptr<Texture2D>> pages;
  for (size_t i = 0; i < data->pages.size(); ++i) {
    fs::path page = file.parent_path() / data->pages[i];
    auto encoded = ReadAll(page);
    if (!encoded) {
      if (error) *error = fmt::format("{}: page {} \"{}\" cannot be read", file.string(), i, data->pages[i]);
      return nullptr;
    }
    std::string why;
    auto texture = Texture2D::Decode(*encoded, TextureFormat::RGBA32, &why);
    if (!texture) {
      if (error) *error = fmt::format("{}: page {} \"{}\": {}", file.string(), i, page.string(), why);
      return nullptr;
    }
    pages.push_back(std::move(texture));
  }
  return FromBitmap(std::move(*data), std::move(pages), file.stem().string());
}

std::shared_ptr<Font> Font::GetBuiltin(const std::string& name) {
  // Font files are process-wide and immutable: every run shares them.
  static std::map<std::string, std::shared_ptr<Font>> cache;
  if (auto it = cache.find(name); it != cache.end()) return it->second;
  static const std::map<std::string, std::string> kFiles = {
      {"Arial.ttf", "LiberationSans-Regular.ttf"},
      {"Arial Bold.ttf", "LiberationSans-Bold.ttf"},
      {"LiberationSans-Regular.ttf", "LiberationSans-Regular.ttf"},
  };
  auto file = kFiles.find(name);
  if (file == kFiles.end()) return nullptr;
  std::vector<fs::path> candidates;
  for (const auto& folder : LiberationFolders()) candidates.push_back(folder / file->second);
  if (auto font = LoadSystemFont(candidates)) {
    font->set_name(fs::path(name).stem().string());
    cache[name] = font;
    return font;
  }
  log::Errorf("Built-in font {} needs {} (Debian package fonts-liberation2)", name, file->second);
  return nullptr;
}

const std::vector<std::shared_ptr<Font>>& Font::FallbackChain() {
  static const std::vector<std::shared_ptr<Font>> chain = [] {
    std::vector<std::shared_ptr<Font>> fonts;
    if (auto latin = GetBuiltin("Arial.ttf")) fonts.push_back(latin);
    auto cjk = LoadSystemFont({"/usr/share/fonts/truetype/wqy/wqy-microhei.ttc",
                               "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf",
                               "/usr/share/fonts/truetype/droid/DroidSansFallback.ttf"});
    if (cjk)
      fonts.push_back(cjk);
    else
      log::Warning("No CJK-capable fallback font (Debian package fonts-wqy-microhei): Chinese text shows no glyphs");
    return fonts;
  }();
  return chain;
}

const std::vector<uint8_t>& Font::bytes() const {
  static const std::vector<uint8_t> kNone;
  return data_ ? *data_ : kNone;
}

bool Font::HasCharacter(uint32_t codepoint) const {
  if (bitmap_) return bitmap_->glyphs.count(codepoint) > 0;
  GraphicsBackend* backend = GraphicsBackend::Find();
  return backend && backend->HasGlyph(*this, codepoint);
}

Vector2 Font::MeasureText(const std::string& utf8, int point_size) const {
  GraphicsBackend* backend = GraphicsBackend::Find();
  return backend ? backend->MeasureText(*this, utf8, point_size > 0 ? point_size : 14) : Vector2{};
}

namespace {
bool HasCharacterLua(Font* f, int64_t cp) { return f->HasCharacter(static_cast<uint32_t>(cp)); }
std::shared_ptr<Font> GetBuiltinLua(std::string name) { return Font::GetBuiltin(name); }
}  // namespace

QUEN_DEFINE_TYPE(Font, "Engine.Font", Object) {
  type.Field<&Font::fontSize>("fontSize");
  type.Property<&Font::familyName>("familyName");
  type.Property<&Font::isBitmap>("isBitmap");
  type.Method<&HasCharacterLua>("HasCharacter");
  type.Method<&Font::MeasureText>("MeasureText");
  type.StaticMethod<&GetBuiltinLua>("GetBuiltin");
}

void RegisterFontLoader() {
  BuiltinResources::RegisterLoader<Font>({".ttf", ".otf", ".fnt"}, [](const fs::path& file) {
    std::string error;
    auto font = Font::FromFile(file, &error);
    if (!font) log::Error(error);
    return font;
  });
}

}  // namespace quen::engine
