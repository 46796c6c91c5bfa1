#include "platform/graphics/bmfont.h"

#include <charconv>
#include <set>

#include <fmt/format.h>

namespace quen::engine {
namespace {

struct Pair {
  std::string_view key;
  std::string value;
};

// Splits "tag key=value key="quoted value" ..." into its tag and pairs; false on an unclosed quote.
bool SplitLine(std::string_view line, std::string_view& tag, std::vector<Pair>& pairs) {
  size_t i = 0;
  auto skip = [&] {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  };
  skip();
  size_t start = i;
  while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
  tag = line.substr(start, i - start);
  pairs.clear();
  while (true) {
    skip();
    if (i >= line.size()) return true;
    size_t key_start = i;
    while (i < line.size() && line[i] != '=' && line[i] != ' ' && line[i] != '\t') ++i;
    std::string_view key = line.substr(key_start, i - key_start);
    std::string value;
    if (i < line.size() && line[i] == '=') {
      ++i;
      if (i < line.size() && line[i] == '"') {
        size_t close = line.find('"', i + 1);
        if (close == std::string_view::npos) return false;
        value = std::string(line.substr(i + 1, close - i - 1));
        i = close + 1;
      } else {
        size_t value_start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        value = std::string(line.substr(value_start, i - value_start));
      }
    }
    pairs.push_back({key, std::move(value)});
  }
}

bool SafePageName(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view part = name.substr(start, end - start);
    if (part == ".." || part.empty()) return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

std::optional<BitmapFontData> ParseBitmapFont(std::string_view text, std::string_view file, std::string* error) {
  BitmapFontData font;
  int line_no = 0;
  int declared_pages = -1;
  std::vector<bool> page_seen;
  std::string why;
  auto fail = [&](std::string message) -> std::optional<BitmapFontData> {
    if (error) *error = line_no > 0 ? fmt::format("{}:{}: {}", file, line_no, message) : fmt::format("{}: {}", file, message);
    return std::nullopt;
  };
  std::string_view tag;
  std::vector<Pair> pairs;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!SplitLine(line, tag, pairs)) return fail("unclosed quote");
    if (tag.empty()) continue;

    // Reads an integer value of the current line's key; absent keys keep the default.
    auto integer = [&](std::string_view key, int& out, int lo, int hi) -> bool {
      for (const auto& p : pairs) {
        if (p.key != key) continue;
        int value = 0;
        auto [ptr, ec] = std::from_chars(p.value.data(), p.value.data() + p.value.size(), value);
        if (ec != std::errc() || ptr != p.value.data() + p.value.size() || value < lo || value > hi) {
          why = fmt::format("\"{}\" of {} is not a whole number from {} to {}: \"{}\"", key, tag, lo, hi, p.value);
          return false;
        }
        out = value;
      }
      return true;
    };
    auto text_value = [&](std::string_view key) -> const std::string* {
      for (const auto& p : pairs)
        if (p.key == key) return &p.value;
      return nullptr;
    };
    constexpr int kBig = 1 << 20;
    if (tag == "info") {
      if (const auto* face = text_value("face")) font.face = *face;
      if (!integer("size", font.size, -kBig, kBig)) return fail(why);
    } else if (tag == "common") {
      if (declared_pages >= 0) return fail("a second common line");
      if (!integer("lineHeight", font.lineHeight, 0, kBig) || !integer("base", font.base, -kBig, kBig) ||
          !integer("scaleW", font.scaleW, 0, kBig) || !integer("scaleH", font.scaleH, 0, kBig) ||
          !integer("pages", declared_pages, 0, kMaxBitmapFontPages))
        return fail(why);
      page_seen.assign(static_cast<size_t>(std::max(declared_pages, 0)), false);
      font.pages.assign(page_seen.size(), std::string());
    } else if (tag == "page") {
      if (declared_pages < 0) return fail("a page before the common line");
      int id = -1;
      if (!integer("id", id, 0, kMaxBitmapFontPages - 1)) return fail(why);
      const std::string* name = text_value("file");
      if (id < 0 || !name) return fail("a page needs an id and a file");
      if (id >= declared_pages) return fail(fmt::format("page {} beyond the {} page(s) the common line declares", id, declared_pages));
      if (page_seen[static_cast<size_t>(id)]) return fail(fmt::format("page {} is named twice", id));
      if (!SafePageName(*name)) return fail(fmt::format("page file \"{}\" must be a relative path inside the font's folder", *name));
      page_seen[static_cast<size_t>(id)] = true;
      font.pages[static_cast<size_t>(id)] = *name;
    } else if (tag == "char") {
      int id = -1;
      BitmapGlyph g;
      if (!integer("id", id, 0, 0x10FFFF) || !integer("x", g.x, 0, kBig) || !integer("y", g.y, 0, kBig) ||
          !integer("width", g.width, 0, 4096) || !integer("height", g.height, 0, 4096) ||
          !integer("xoffset", g.xoffset, -4096, 4096) || !integer("yoffset", g.yoffset, -4096, 4096) ||
          !integer("xadvance", g.xadvance, -4096, 4096) || !integer("page", g.page, 0, kMaxBitmapFontPages - 1))
        return fail(why);
      if (id < 0) return fail("a char needs an id");
      if (declared_pages >= 0 && g.page >= declared_pages) return fail(fmt::format("char {} on page {}, which is not declared", id, g.page));
      if (font.glyphs.size() >= kMaxBitmapFontGlyphs) return fail(fmt::format("more than {} chars", kMaxBitmapFontGlyphs));
      font.glyphs[static_cast<uint32_t>(id)] = g;
    } else if (tag == "kerning") {
      int first = -1, second = -1, amount = 0;
      if (!integer("first", first, 0, 0x10FFFF) || !integer("second", second, 0, 0x10FFFF) ||
          !integer("amount", amount, -4096, 4096))
        return fail(why);
      if (first < 0 || second < 0) return fail("a kerning needs first and second");
      if (font.kerning.size() >= kMaxBitmapFontKernings) return fail("too many kerning pairs");
      font.kerning[{static_cast<uint32_t>(first), static_cast<uint32_t>(second)}] = amount;
    }
    // "chars", "kernings" (counts) and tags of later format versions are not needed.
  }
  line_no = 0;
  if (declared_pages < 0) return fail("no common line (line height, pages)");
  for (size_t i = 0; i < page_seen.size(); ++i)
    if (!page_seen[i]) return fail(fmt::format("page {} of {} has no page line", i, declared_pages));
  return font;
}

}  // namespace quen::engine
