// Feeds arbitrary text to the BMFont description reader. A description it accepts must be whole
// (every declared page named by a safe relative path, every glyph on a declared page, the limits
// kept); one it refuses must say so naming the file.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/graphics/bmfont.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;
  auto font = quen::engine::ParseBitmapFont(text, "fuzz.fnt", &error);
  if (!font) {
    if (error.rfind("fuzz.fnt", 0) != 0) std::abort();
    return 0;
  }
  if (font->pages.size() > static_cast<size_t>(quen::engine::kMaxBitmapFontPages)) std::abort();
  if (font->glyphs.size() > quen::engine::kMaxBitmapFontGlyphs) std::abort();
  for (const auto& page : font->pages) {
    if (page.empty() || page.front() == '/') std::abort();
    // No element may climb: "../x", "a/../x" and "a/.." are refused ("..x" is a plain name).
    std::string wrapped = "/" + page + "/";
    if (wrapped.find("/../") != std::string::npos) std::abort();
  }
  for (const auto& [id, g] : font->glyphs)
    if (id > 0x10FFFF || g.page < 0 || static_cast<size_t>(g.page) >= font->pages.size() || g.width < 0 || g.height < 0)
      std::abort();
  return 0;
}
