#include <SDL_ttf.h>

#include <algorithm>
#include <cmath>

#include "platform/base/log.h"
#include "platform/graphics/font.h"
#include "platform/graphics/sdl/sdl_graphics.h"
#include "platform/graphics/texture.h"

namespace quen::engine {
namespace {

using Glyph = SdlTextRasterizer::Glyph;

struct Item {
  const Glyph* glyph = nullptr;
  uint32_t codepoint = 0;
  int advance = 0;  // kerning before it included
};

struct Line {
  std::vector<Item> items;
  int width = 0;
};

bool IsCjk(uint32_t cp) { return cp >= 0x2E80 && cp <= 0xFFEF; }

void Rewidth(Line& line) {
  line.width = 0;
  for (const Item& i : line.items) line.width += i.advance;
}

void TrimSpaces(Line& line, bool leading) {
  if (leading) {
    size_t n = 0;
    while (n < line.items.size() && line.items[n].codepoint == ' ') ++n;
    line.items.erase(line.items.begin(), line.items.begin() + static_cast<std::ptrdiff_t>(n));
  } else {
    while (!line.items.empty() && line.items.back().codepoint == ' ') line.items.pop_back();
  }
}

// Greedy wrapping at spaces and around CJK characters; a word longer than the box is cut.
std::vector<Line> Wrap(const std::vector<std::vector<Item>>& paragraphs, float box_width, bool wrap) {
  std::vector<Line> lines;
  for (const auto& paragraph : paragraphs) {
    Line cur;
    size_t break_at = 0;
    for (const Item& item : paragraph) {
      bool space = item.codepoint == ' ';
      if (wrap && box_width > 0 && !space && !cur.items.empty() && cur.width + item.advance > box_width) {
        size_t cut = break_at > 0 ? break_at : cur.items.size();
        Line next;
        next.items.assign(cur.items.begin() + static_cast<std::ptrdiff_t>(cut), cur.items.end());
        cur.items.resize(cut);
        TrimSpaces(cur, false);
        TrimSpaces(next, true);
        Rewidth(cur);
        Rewidth(next);
        lines.push_back(std::move(cur));
        cur = std::move(next);
        break_at = 0;
      }
      if (IsCjk(item.codepoint) && !cur.items.empty()) break_at = cur.items.size();
      cur.items.push_back(item);
      cur.width += item.advance;
      if (space || IsCjk(item.codepoint)) break_at = cur.items.size();
    }
    lines.push_back(std::move(cur));
  }
  return lines;
}

// Composites white glyph coverage (the alpha of text SDL2_ttf drew) at (x, y).
void BlitCoverage(std::vector<uint8_t>& canvas, int cw, int ch, SDL_Surface* glyph, int x, int y) {
  if (SDL_MUSTLOCK(glyph)) SDL_LockSurface(glyph);
  const SDL_PixelFormat* f = glyph->format;
  for (int gy = 0; gy < glyph->h; ++gy) {
    int dy = y + gy;
    if (dy < 0 || dy >= ch) continue;
    const auto* row = reinterpret_cast<const Uint32*>(static_cast<const uint8_t*>(glyph->pixels) + gy * glyph->pitch);
    for (int gx = 0; gx < glyph->w; ++gx) {
      int dx = x + gx;
      if (dx < 0 || dx >= cw) continue;
      Uint8 r, g, b, a;
      SDL_GetRGBA(row[gx], f, &r, &g, &b, &a);
      if (a == 0) continue;
      uint8_t* d = canvas.data() + (static_cast<size_t>(dy) * cw + dx) * 4;
      d[0] = d[1] = d[2] = 255;
      d[3] = static_cast<uint8_t>(a + d[3] * (255 - a) / 255);
    }
  }
  if (SDL_MUSTLOCK(glyph)) SDL_UnlockSurface(glyph);
}

// Composites a BMFont glyph from its page, scaled by `scale` (nearest texel), at (x, y).
void BlitBitmapGlyph(std::vector<uint8_t>& canvas, int cw, int ch, const Texture2D& page, const BitmapGlyph& g,
                     float scale, int x, int y) {
  if (!page.hasPixels()) return;
  int w = static_cast<int>(std::lround(g.width * scale)), h = static_cast<int>(std::lround(g.height * scale));
  for (int py = 0; py < h; ++py) {
    int dy = y + py;
    int sy = g.y + static_cast<int>(py / scale);
    if (dy < 0 || dy >= ch || sy < 0 || sy >= page.height()) continue;
    for (int px = 0; px < w; ++px) {
      int dx = x + px;
      int sx = g.x + static_cast<int>(px / scale);
      if (dx < 0 || dx >= cw || sx < 0 || sx >= page.width()) continue;
      const uint8_t* s = page.pixels().data() + (static_cast<size_t>(sy) * page.width() + sx) * 4;
      if (s[3] == 0) continue;
      uint8_t* d = canvas.data() + (static_cast<size_t>(dy) * cw + dx) * 4;
      int a = s[3], keep = 255 - a;
      int out_a = a + d[3] * keep / 255;
      for (int c = 0; c < 3; ++c)
        d[c] = static_cast<uint8_t>(out_a ? (s[c] * a + d[c] * d[3] * keep / 255) / out_a : 0);
      d[3] = static_cast<uint8_t>(out_a);
    }
  }
}

}  // namespace

SdlTextRasterizer::SdlTextRasterizer() = default;

SdlTextRasterizer::~SdlTextRasterizer() {
  for (auto& [key, entry] : faces_)
    if (entry.face) TTF_CloseFont(entry.face);
  if (ttf_) TTF_Quit();
}

bool SdlTextRasterizer::Ready() {
  if (!ttf_) ttf_ = TTF_Init() == 0;
  return ttf_;
}

TTF_Font* SdlTextRasterizer::Face(const Font& font, int size, int style) {
  if (font.isBitmap() || !font.data() || font.data()->empty() || !Ready()) return nullptr;
  size = std::clamp(size, 1, 1024);
  FaceKey key{font.data().get(), size, style & 3};
  auto it = faces_.find(key);
  if (it != faces_.end()) return it->second.face;
  FaceEntry entry;
  entry.keep = font.data();
  SDL_RWops* rw = SDL_RWFromConstMem(entry.keep->data(), static_cast<int>(entry.keep->size()));
  entry.face = rw ? TTF_OpenFontRW(rw, 1, size) : nullptr;
  if (!entry.face)
    log::Errorf("font {}: SDL2_ttf cannot open it: {}", font.name(), TTF_GetError());
  else
    TTF_SetFontStyle(entry.face, style & 3);
  return faces_.emplace(key, std::move(entry)).first->second.face;
}

const Glyph* SdlTextRasterizer::TrueTypeGlyph(TTF_Font* face, uint32_t cp) {
  auto [it, fresh] = glyphs_.try_emplace({face, cp});
  Glyph& g = it->second;
  if (!fresh) return &g;
  g.codepoint = cp;
  g.face = face;
  int minx, maxx, miny, maxy;
  if (TTF_GlyphMetrics32(face, cp, &minx, &maxx, &miny, &maxy, &g.advance) != 0) g.advance = 0;
  return &g;
}

bool SdlTextRasterizer::HasGlyph(const Font& font, uint32_t cp) {
  if (font.isBitmap()) return font.HasCharacter(cp);
  TTF_Font* face = Face(font, font.fontSize > 0 ? font.fontSize : 14, 0);
  return face && TTF_GlyphIsProvided32(face, cp);
}

namespace {

// The glyphs of a request, paragraph by paragraph, and the metrics of its primary font.
struct Shaped {
  std::vector<std::vector<Item>> paragraphs;
  int line_height = 0;
  const Font* bitmap = nullptr;
  float bitmap_scale = 1;
};

}  // namespace

TextImage SdlTextRasterizer::Rasterize(const TextRequest& request) {
  std::shared_ptr<Font> builtin;
  const Font* primary = request.font;
  if (!primary) {
    builtin = Font::GetBuiltin("Arial.ttf");
    primary = builtin.get();
  }
  if (!primary || request.text.empty()) return {};
  int size = std::clamp(request.size, 1, 1024);
  std::vector<uint32_t> cps = DecodeUtf8(request.text);
  // The built-in font has a real bold face: better than SDL2_ttf's emboldening, which crowds.
  int style = request.style;
  std::shared_ptr<Font> bold;
  if ((style & 1) && primary == Font::GetBuiltin("Arial.ttf").get() && (bold = Font::GetBuiltin("Arial Bold.ttf"))) {
    primary = bold.get();
    style &= ~1;
  }

  // Shape: one item per glyph, with its font chosen from the chain.
  std::vector<std::vector<Item>> paragraphs(1);
  int line_skip = 0, primary_ascent = 0;
  float scale = 1;
  const BitmapFontData* bm = primary->bitmap();
  std::vector<TTF_Font*> chain;
  if (bm) {
    scale = bm->size != 0 ? static_cast<float>(size) / static_cast<float>(std::abs(bm->size)) : 1.f;
    line_skip = static_cast<int>(std::lround(bm->lineHeight * scale));
  } else {
    TTF_Font* face = Face(*primary, size, style);
    if (!face) return {};
    chain.push_back(face);
    for (const auto& fallback : Font::FallbackChain())
      if (TTF_Font* f = Face(*fallback, size, request.style); f && f != face) chain.push_back(f);
    line_skip = TTF_FontLineSkip(face);
    primary_ascent = TTF_FontAscent(face);
  }
  uint32_t previous = 0;
  TTF_Font* previous_face = nullptr;
  for (uint32_t cp : cps) {
    if (cp == '\r') continue;
    if (cp == '\n') {
      paragraphs.emplace_back();
      previous = 0;
      previous_face = nullptr;
      continue;
    }
    if (cp == '\t') cp = ' ';
    Item item;
    item.codepoint = cp;
    if (bm) {
      auto g = bm->glyphs.find(cp);
      if (g == bm->glyphs.end()) {
        if (!missing_logged_[{bm, cp}]) {
          missing_logged_[{bm, cp}] = true;
          log::Warningf("BMFont {} has no glyph U+{:04X}: it is left out", primary->name(), cp);
        }
        continue;
      }
      int kern = 0;
      if (auto k = bm->kerning.find({previous, cp}); previous && k != bm->kerning.end()) kern = k->second;
      item.advance = static_cast<int>(std::lround((g->second.xadvance + kern) * scale));
      previous = cp;
    } else {
      TTF_Font* face = chain.front();
      for (TTF_Font* f : chain)
        if (TTF_GlyphIsProvided32(f, cp)) {
          face = f;
          break;
        }
      item.glyph = TrueTypeGlyph(face, cp);
      int kern = face == previous_face && previous ? TTF_GetFontKerningSizeGlyphs32(face, previous, cp) : 0;
      item.advance = item.glyph->advance + kern;
      previous = cp;
      previous_face = face;
    }
    paragraphs.back().push_back(item);
  }

  std::vector<Line> lines = Wrap(paragraphs, request.boxWidth, request.wrap);
  int line_h = std::max(1, static_cast<int>(std::lround(line_skip * request.lineSpacing)));
  if (request.truncate && request.boxHeight > 0) {
    size_t fit = static_cast<size_t>(std::max(0.f, std::floor(request.boxHeight / static_cast<float>(line_h))));
    if (lines.size() > fit) lines.resize(fit);
  }
  if (lines.empty()) return {};
  int block_h = static_cast<int>(lines.size()) * line_h;
  int max_w = 0;
  for (const Line& l : lines) max_w = std::max(max_w, l.width);
  float box_w = request.boxWidth > 0 ? request.boxWidth : static_cast<float>(max_w);
  float box_h = request.boxHeight > 0 ? request.boxHeight : static_cast<float>(block_h);
  int h_align = std::clamp(request.alignment, 0, 8) % 3, v_align = std::clamp(request.alignment, 0, 8) / 3;
  float top = v_align == 0 ? 0.f : v_align == 1 ? std::floor((box_h - block_h) / 2) : box_h - block_h;
  std::vector<float> xs;
  float min_x = 0, max_x = box_w, min_y = std::min(0.f, top), max_y = std::max(box_h, top + block_h);
  for (const Line& l : lines) {
    float x = h_align == 0 ? 0.f : h_align == 1 ? std::floor((box_w - l.width) / 2) : box_w - l.width;
    xs.push_back(x);
    min_x = std::min(min_x, x);
    max_x = std::max(max_x, x + l.width);
  }
  int cw = static_cast<int>(std::ceil(max_x - min_x)), ch = static_cast<int>(std::ceil(max_y - min_y));
  cw = std::min(cw, kMaxPictureSide);
  ch = std::min(ch, kMaxPictureSide);
  if (cw <= 0 || ch <= 0 || int64_t{cw} * ch > kMaxPicturePixels) return {};

  std::vector<uint8_t> canvas(static_cast<size_t>(cw) * ch * 4, 0);
  for (size_t i = 0; i < lines.size(); ++i) {
    int pen = static_cast<int>(xs[i] - min_x);
    int line_top = static_cast<int>(top - min_y) + static_cast<int>(i) * line_h;
    if (bm) {
      for (const Item& item : lines[i].items) {
        const BitmapGlyph& g = bm->glyphs.at(item.codepoint);
        if (g.page >= 0 && static_cast<size_t>(g.page) < primary->pages().size() && primary->pages()[g.page])
          BlitBitmapGlyph(canvas, cw, ch, *primary->pages()[g.page], g, scale,
                          pen + static_cast<int>(std::lround(g.xoffset * scale)),
                          line_top + static_cast<int>(std::lround(g.yoffset * scale)));
        pen += item.advance;
      }
      continue;
    }
    // Runs of one face are drawn whole, so SDL2_ttf places their glyphs (bearings, kerning).
    const auto& items = lines[i].items;
    for (size_t a = 0; a < items.size();) {
      TTF_Font* face = items[a].glyph->face;
      size_t b = a;
      std::string run;
      int run_advance = 0;
      while (b < items.size() && items[b].glyph->face == face) {
        AppendUtf8(run, items[b].codepoint);
        run_advance += items[b].advance;
        ++b;
      }
      if (SDL_Surface* s = TTF_RenderUTF8_Blended(face, run.c_str(), SDL_Color{255, 255, 255, 255})) {
        SDL_Surface* argb = s->format->format == SDL_PIXELFORMAT_ARGB8888 ? s : SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_ARGB8888, 0);
        if (argb) BlitCoverage(canvas, cw, ch, argb, pen, line_top + primary_ascent - TTF_FontAscent(face));
        if (argb && argb != s) SDL_FreeSurface(argb);
        SDL_FreeSurface(s);
      }
      pen += run_advance;
      a = b;
    }
  }
  ++rasterizations_;
  return {Texture2D::FromPixels(cw, ch, std::move(canvas)), {-min_x, -min_y}};
}

Vector2 SdlTextRasterizer::Measure(const Font& font, std::string_view utf8, int size) {
  size = std::clamp(size, 1, 1024);
  if (const BitmapFontData* bm = font.bitmap()) {
    float scale = bm->size != 0 ? static_cast<float>(size) / static_cast<float>(std::abs(bm->size)) : 1.f;
    float w = 0;
    for (uint32_t cp : DecodeUtf8(utf8))
      if (auto g = bm->glyphs.find(cp); g != bm->glyphs.end()) w += g->second.xadvance * scale;
    return {std::round(w), std::round(bm->lineHeight * scale)};
  }
  TTF_Font* face = Face(font, size, 0);
  if (!face) return {};
  std::vector<TTF_Font*> chain{face};
  for (const auto& fallback : Font::FallbackChain())
    if (TTF_Font* f = Face(*fallback, size, 0); f && f != face) chain.push_back(f);
  int w = 0;
  for (uint32_t cp : DecodeUtf8(utf8)) {
    TTF_Font* use = face;
    for (TTF_Font* f : chain)
      if (TTF_GlyphIsProvided32(f, cp)) {
        use = f;
        break;
      }
    w += TrueTypeGlyph(use, cp)->advance;
  }
  return {static_cast<float>(w), static_cast<float>(TTF_FontHeight(face))};
}

}  // namespace quen::engine
