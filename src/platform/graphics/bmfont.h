// BMFont text descriptions (AngelCode's ".fnt" text format): lines of a tag and key=value pairs,
//   info face="Title" size=32 ...
//   common lineHeight=36 base=29 scaleW=256 scaleH=256 pages=1 ...
//   page id=0 file="title_0.png"
//   char id=65 x=2 y=2 width=20 height=24 xoffset=1 yoffset=5 xadvance=22 page=0 chnl=15
//   kerning first=65 second=86 amount=-2
// Glyph rectangles are pixels of the page pictures from their top-left corner.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quen::engine {

struct BitmapGlyph {
  int x = 0, y = 0, width = 0, height = 0;
  int xoffset = 0, yoffset = 0, xadvance = 0;
  int page = 0;
};

struct BitmapFontData {
  std::string face;
  int size = 0;
  int lineHeight = 0;
  int base = 0;
  int scaleW = 0, scaleH = 0;
  // Page pictures by page id, as the file names them (relative to the description's folder).
  std::vector<std::string> pages;
  std::unordered_map<uint32_t, BitmapGlyph> glyphs;
  std::map<std::pair<uint32_t, uint32_t>, int> kerning;
};

// Limits on what a description may declare, checked before anything is kept.
inline constexpr int kMaxBitmapFontPages = 64;
inline constexpr size_t kMaxBitmapFontGlyphs = 65536;
inline constexpr size_t kMaxBitmapFontKernings = 1 << 18;

// Parses a description; `file` names it in errors, which give the line ("title.fnt:4: ...").
// A page file name must be a plain relative path (no "..", not absolute).
std::optional<BitmapFontData> ParseBitmapFont(std::string_view text, std::string_view file, std::string* error);

}  // namespace quen::engine
