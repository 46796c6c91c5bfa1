// Fonts: TrueType/OpenType files read with SDL2_ttf. A font is the file's bytes; faces of a given
// point size are opened from them when text is measured or drawn. The engine's built-in font
// "Arial.ttf" resolves to an Arial-metric free font (Liberation Sans, from fonts-liberation2).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/object.h"

namespace quen::engine {

class Font : public Object {
  QUEN_REFLECT(Font)
 public:
  // A font from a file's bytes; null (with `error` set) when SDL2_ttf cannot read it.
  static std::shared_ptr<Font> FromBytes(std::vector<uint8_t> bytes, std::string name, std::string* error = nullptr);
  static std::shared_ptr<Font> FromFile(const std::filesystem::path& file, std::string* error = nullptr);
  // The engine's built-in fonts by file name ("Arial.ttf"); null when the system font is missing.
  static std::shared_ptr<Font> GetBuiltin(const std::string& name);

  const std::vector<uint8_t>& bytes() const { return bytes_; }
  // The family name the file declares ("Liberation Sans").
  const std::string& familyName() const { return family_; }
  bool HasCharacter(uint32_t codepoint) const;
  // Width and height in pixels of one line of UTF-8 text at a point size; {0, 0} on failure.
  Vector2 MeasureText(const std::string& utf8, int point_size) const;
  int fontSize = 14;

 private:
  std::vector<uint8_t> bytes_;
  std::string family_;
};

// Built-in resources of the run read ".ttf" and ".otf" files as fonts.
void RegisterFontLoader();

}  // namespace quen::engine
