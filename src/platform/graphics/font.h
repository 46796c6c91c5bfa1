// Fonts: TrueType/OpenType files, or BMFont descriptions with their page pictures. A TrueType font
// is the file's bytes; the run's graphics backend opens faces of a size from them when text is
// measured or drawn. The engine's built-in font "Arial.ttf" resolves to an Arial-metric free font
// (Liberation Sans, from fonts-liberation2).
//
// Glyphs a TrueType font lacks are taken from the fallback chain, in order: Liberation Sans, then
// a CJK-capable font (WenQuanYi Micro Hei from fonts-wqy-microhei, or Droid Sans Fallback), so
// Chinese text shows in any font. A BMFont has exactly its glyphs: one it lacks is left out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/core/math_types.h"
#include "platform/core/object.h"
#include "platform/graphics/bmfont.h"
#include "platform/graphics/texture.h"

namespace quen::engine {

class Font : public Object {
  QUEN_REFLECT(Font)
 public:
  // A font from a TrueType/OpenType file's bytes; null (with `error` set) when they are not one.
  static std::shared_ptr<Font> FromBytes(std::vector<uint8_t> bytes, std::string name, std::string* error = nullptr);
  // A ".fnt" file is a BMFont description, its pages read beside it; anything else a TrueType file.
  static std::shared_ptr<Font> FromFile(const std::filesystem::path& file, std::string* error = nullptr);
  // A BMFont from its description and one texture per page.
  static std::shared_ptr<Font> FromBitmap(BitmapFontData data, std::vector<std::shared_ptr<Texture2D>> pages,
                                          std::string name);
  // The engine's built-in fonts by file name ("Arial.ttf"); null when the system font is missing.
  static std::shared_ptr<Font> GetBuiltin(const std::string& name);
  // The fonts missing glyphs are looked for in, in order (those installed).
  static const std::vector<std::shared_ptr<Font>>& FallbackChain();

  // The file's bytes (TrueType); shared so that faces opened over them may outlive this object.
  const std::shared_ptr<const std::vector<uint8_t>>& data() const { return data_; }
  const std::vector<uint8_t>& bytes() const;
  // The family name the file declares ("Liberation Sans"), or the BMFont's face.
  const std::string& familyName() const { return family_; }
  bool isBitmap() const { return bitmap_ != nullptr; }
  const BitmapFontData* bitmap() const { return bitmap_.get(); }
  const std::vector<std::shared_ptr<Texture2D>>& pages() const { return pages_; }

  // Whether the font itself has the glyph (fallbacks not counted).
  bool HasCharacter(uint32_t codepoint) const;
  // Width and height in pixels of one line of UTF-8 text at a pixel size; {0, 0} on failure.
  Vector2 MeasureText(const std::string& utf8, int point_size) const;
  int fontSize = 14;

 private:
  std::shared_ptr<const std::vector<uint8_t>> data_;
  std::string family_;
  std::shared_ptr<const BitmapFontData> bitmap_;
  std::vector<std::shared_ptr<Texture2D>> pages_;
};

// Checks that bytes are a TrueType/OpenType font (or collection) whose table directory lies
// inside the file, and reads its family name; false with `error` otherwise.
bool ReadFontFamily(std::span<const uint8_t> bytes, std::string* family, std::string* error);

// Decodes UTF-8 into code points; a malformed byte becomes U+FFFD.
std::vector<uint32_t> DecodeUtf8(std::string_view text);
void AppendUtf8(std::string& out, uint32_t codepoint);

// Built-in resources of the run read ".ttf", ".otf" and ".fnt" files as fonts.
void RegisterFontLoader();

}  // namespace quen::engine
