// Texture atlases in Spine's text format (the libgdx format and its newer form).
//
// A file is a list of pages, each a picture name line followed by "key: value" lines, then its
// regions, each a name line followed by "key: value" lines. Pages are separated by a blank line.
// Both syntaxes are read: the older one ("xy", "size", "orig", "offset", "rotate: true") and the
// newer ("bounds", "offsets", "rotate: 90", "pma"). Pictures are not loaded here: a caller loads
// each page's file_name and attaches whatever it made through AtlasPage::texture.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/spine/error.h"

namespace quen::spine {

enum class AtlasFormat { Alpha, Intensity, LuminanceAlpha, RGB565, RGBA4444, RGB888, RGBA8888 };
enum class AtlasFilter {
  Nearest, Linear, MipMap, MipMapNearestNearest, MipMapLinearNearest, MipMapNearestLinear, MipMapLinearLinear
};
enum class AtlasWrap { ClampToEdge, Repeat };

struct AtlasPage {
  std::string file_name;  // as written, relative to the atlas file's folder
  int width = 0, height = 0;
  AtlasFormat format = AtlasFormat::RGBA8888;
  AtlasFilter min_filter = AtlasFilter::Nearest, mag_filter = AtlasFilter::Nearest;
  AtlasWrap wrap_u = AtlasWrap::ClampToEdge, wrap_v = AtlasWrap::ClampToEdge;
  bool pma = false;  // the picture's colours are premultiplied by alpha
  int index = 0;     // position in Atlas::pages()
  int line = 0;      // where the page starts in the atlas text
  // The caller's texture for this page (not owned, not touched here).
  void* texture = nullptr;
};

struct AtlasRegion {
  std::string name;
  int page = 0;    // index into Atlas::pages()
  int index = -1;  // frame number of a sequence, -1 for none
  // Where the packed pixels lie in the page, before rotation: width and height are the packed
  // image's own size; a region stored at 90 or 270 degrees covers height x width in the page.
  int x = 0, y = 0, width = 0, height = 0;
  // Whitespace stripped for packing: left and bottom offsets within the original image.
  float offset_x = 0, offset_y = 0;
  int original_width = 0, original_height = 0;
  int degrees = 0;  // counter-clockwise rotation in the page: 0, 90, 180 or 270
  bool has_splits = false, has_pads = false;
  std::array<int, 4> splits{};  // left, right, top, bottom
  std::array<int, 4> pads{};
  // Other "name: numbers" entries of the newer syntax.
  std::vector<std::pair<std::string, std::vector<int>>> values;
  // Texture coordinates of the packed rectangle in the page: (u, v) top-left, (u2, v2) bottom-right.
  float u = 0, v = 0, u2 = 0, v2 = 0;

  // Page texture coordinates of a point given in the original (unstripped, unrotated) image,
  // s and t from 0 to 1 with t growing downwards.
  std::pair<float, float> MapUV(float s, float t, int page_width, int page_height) const;
};

class Atlas {
 public:
  // Reads atlas text. `file` names the source in errors. Throws SpineError.
  static std::shared_ptr<Atlas> Parse(std::string_view text, std::string file, const Limits& limits = {});
  // Reads a file from disk. With `require_pages`, every page picture must exist beside it.
  // Page names that are absolute or climb out of the atlas's folder are refused either way.
  static std::shared_ptr<Atlas> Load(const std::string& path, const Limits& limits = {}, bool require_pages = true);

  const std::vector<AtlasPage>& pages() const { return pages_; }
  std::vector<AtlasPage>& pages() { return pages_; }
  const std::vector<AtlasRegion>& regions() const { return regions_; }
  const std::string& file() const { return file_; }

  // The first region of that name; with `index` >= 0, the one with that sequence index.
  const AtlasRegion* FindRegion(std::string_view name, int index = -1) const;
  const AtlasPage& page_of(const AtlasRegion& region) const { return pages_[static_cast<size_t>(region.page)]; }
  // For a page written without its size: sets it (from the loaded picture) and recomputes the
  // texture coordinates of its regions.
  void SetPageSize(int page, int width, int height);

 private:
  std::string file_;
  std::vector<AtlasPage> pages_;
  std::vector<AtlasRegion> regions_;
};

}  // namespace quen::spine
