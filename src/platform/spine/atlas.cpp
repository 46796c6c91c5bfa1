#include "platform/spine/atlas.h"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace quen::spine {
namespace {

std::string_view Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\f' || s[b] == '\v')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\f' || s[e - 1] == '\v')) --e;
  return s.substr(b, e - b);
}

bool IEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

class Reader {
 public:
  Reader(std::string_view text, std::string file, const Limits& limits)
      : text_(text), file_(std::move(file)), limits_(limits) {}

  [[noreturn]] void Fail(const std::string& message) const {
    throw SpineError(file_, "line " + std::to_string(line_), message);
  }

  // The next line, trimmed; false at the end.
  bool NextLine(std::string_view& out) {
    if (pos_ >= text_.size()) return false;
    size_t end = text_.find('\n', pos_);
    if (end == std::string_view::npos) end = text_.size();
    out = Trim(text_.substr(pos_, end - pos_));
    pos_ = end + 1;
    ++line_;
    return true;
  }

  std::vector<std::string_view> Values(std::string_view value) const {
    std::vector<std::string_view> parts;
    while (true) {
      size_t comma = value.find(',');
      parts.push_back(Trim(value.substr(0, comma)));
      if (comma == std::string_view::npos) break;
      value = value.substr(comma + 1);
      if (parts.size() > 16) Fail("too many values");
    }
    return parts;
  }

  int Int(std::string_view key, std::string_view s, int min, int max) const {
    int v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) Fail("\"" + std::string(key) + "\": \"" + std::string(s) + "\" is not a whole number");
    if (v < min || v > max)
      Fail("\"" + std::string(key) + "\": " + std::to_string(v) + " is outside " + std::to_string(min) + ".." + std::to_string(max));
    return v;
  }

  std::vector<int> Ints(std::string_view key, std::string_view value, size_t count, int min, int max) const {
    auto parts = Values(value);
    if (count && parts.size() != count)
      Fail("\"" + std::string(key) + "\" needs " + std::to_string(count) + " values, has " + std::to_string(parts.size()));
    std::vector<int> out;
    for (auto p : parts) out.push_back(Int(key, p, min, max));
    return out;
  }

  void Read(std::vector<AtlasPage>& pages, std::vector<AtlasRegion>& regions);

 private:
  void PageKey(AtlasPage& page, std::string_view key, std::string_view value);
  void RegionKey(AtlasRegion& region, std::string_view key, std::string_view value, bool& has_orig);

  std::string_view text_;
  std::string file_;
  const Limits& limits_;
  size_t pos_ = 0;
  int line_ = 0;
};

AtlasFormat ParseFormat(const Reader& r, std::string_view s) {
  static const std::pair<const char*, AtlasFormat> kNames[] = {
      {"Alpha", AtlasFormat::Alpha}, {"Intensity", AtlasFormat::Intensity},
      {"LuminanceAlpha", AtlasFormat::LuminanceAlpha}, {"RGB565", AtlasFormat::RGB565},
      {"RGBA4444", AtlasFormat::RGBA4444}, {"RGB888", AtlasFormat::RGB888}, {"RGBA8888", AtlasFormat::RGBA8888}};
  for (auto& [n, f] : kNames)
    if (IEquals(s, n)) return f;
  r.Fail("unknown page format \"" + std::string(s) + "\"");
}

AtlasFilter ParseFilter(const Reader& r, std::string_view s) {
  static const std::pair<const char*, AtlasFilter> kNames[] = {
      {"Nearest", AtlasFilter::Nearest}, {"Linear", AtlasFilter::Linear}, {"MipMap", AtlasFilter::MipMap},
      {"MipMapNearestNearest", AtlasFilter::MipMapNearestNearest},
      {"MipMapLinearNearest", AtlasFilter::MipMapLinearNearest},
      {"MipMapNearestLinear", AtlasFilter::MipMapNearestLinear},
      {"MipMapLinearLinear", AtlasFilter::MipMapLinearLinear}};
  for (auto& [n, f] : kNames)
    if (IEquals(s, n)) return f;
  r.Fail("unknown texture filter \"" + std::string(s) + "\"");
}

bool ParseBool(const Reader& r, std::string_view key, std::string_view s) {
  if (IEquals(s, "true")) return true;
  if (IEquals(s, "false")) return false;
  r.Fail("\"" + std::string(key) + "\": \"" + std::string(s) + "\" is neither true nor false");
}

void Reader::PageKey(AtlasPage& page, std::string_view key, std::string_view value) {
  if (key == "size") {
    auto v = Ints(key, value, 2, 0, limits_.max_page_side);
    page.width = v[0];
    page.height = v[1];
  } else if (key == "format") {
    page.format = ParseFormat(*this, value);
  } else if (key == "filter") {
    auto parts = Values(value);
    if (parts.size() != 2) Fail("\"filter\" needs a minification and a magnification filter");
    page.min_filter = ParseFilter(*this, parts[0]);
    page.mag_filter = ParseFilter(*this, parts[1]);
  } else if (key == "repeat") {
    if (IEquals(value, "x")) {
      page.wrap_u = AtlasWrap::Repeat;
    } else if (IEquals(value, "y")) {
      page.wrap_v = AtlasWrap::Repeat;
    } else if (IEquals(value, "xy")) {
      page.wrap_u = page.wrap_v = AtlasWrap::Repeat;
    } else if (!IEquals(value, "none")) {
      Fail("unknown repeat \"" + std::string(value) + "\"");
    }
  } else if (key == "pma") {
    page.pma = ParseBool(*this, key, value);
  }
  // Other page keys (the newer exporter adds "scale") carry nothing a runtime needs.
}

void Reader::RegionKey(AtlasRegion& region, std::string_view key, std::string_view value, bool& has_orig) {
  const int side = limits_.max_page_side;
  if (key == "xy") {
    auto v = Ints(key, value, 2, 0, side);
    region.x = v[0];
    region.y = v[1];
  } else if (key == "size") {
    auto v = Ints(key, value, 2, 0, side);
    region.width = v[0];
    region.height = v[1];
  } else if (key == "bounds") {
    auto v = Ints(key, value, 4, 0, side);
    region.x = v[0];
    region.y = v[1];
    region.width = v[2];
    region.height = v[3];
  } else if (key == "offset") {
    auto v = Ints(key, value, 2, -side, side);
    region.offset_x = static_cast<float>(v[0]);
    region.offset_y = static_cast<float>(v[1]);
  } else if (key == "orig") {
    auto v = Ints(key, value, 2, 0, side);
    region.original_width = v[0];
    region.original_height = v[1];
    has_orig = true;
  } else if (key == "offsets") {
    auto v = Ints(key, value, 4, -side, side);
    region.offset_x = static_cast<float>(v[0]);
    region.offset_y = static_cast<float>(v[1]);
    if (v[2] < 0 || v[3] < 0) Fail("\"offsets\": negative original size");
    region.original_width = v[2];
    region.original_height = v[3];
    has_orig = true;
  } else if (key == "rotate") {
    if (IEquals(value, "true")) {
      region.degrees = 90;
    } else if (IEquals(value, "false")) {
      region.degrees = 0;
    } else {
      int d = Int(key, value, -360, 360);
      d = ((d % 360) + 360) % 360;
      if (d % 90 != 0) Fail("\"rotate\": only multiples of 90 degrees can be packed, not " + std::string(value));
      region.degrees = d;
    }
  } else if (key == "index") {
    region.index = Int(key, value, -1, 1 << 24);
  } else if (key == "split") {
    auto v = Ints(key, value, 4, -side, side);
    std::copy(v.begin(), v.end(), region.splits.begin());
    region.has_splits = true;
  } else if (key == "pad") {
    auto v = Ints(key, value, 4, -side, side);
    std::copy(v.begin(), v.end(), region.pads.begin());
    region.has_pads = true;
  } else {
    if (region.values.size() >= 64) Fail("too many region values");
    region.values.emplace_back(std::string(key), Ints(key, value, 0, INT32_MIN, INT32_MAX));
  }
}

void ComputeUVs(AtlasRegion& r, const AtlasPage& page) {
  if (page.width <= 0 || page.height <= 0) {
    r.u = r.v = r.u2 = r.v2 = 0;
    return;
  }
  const bool sideways = r.degrees == 90 || r.degrees == 270;
  const float w = static_cast<float>(sideways ? r.height : r.width);
  const float h = static_cast<float>(sideways ? r.width : r.height);
  r.u = static_cast<float>(r.x) / static_cast<float>(page.width);
  r.v = static_cast<float>(r.y) / static_cast<float>(page.height);
  r.u2 = (static_cast<float>(r.x) + w) / static_cast<float>(page.width);
  r.v2 = (static_cast<float>(r.y) + h) / static_cast<float>(page.height);
}

void Reader::Read(std::vector<AtlasPage>& pages, std::vector<AtlasRegion>& regions) {
  if (text_.size() > limits_.max_file_bytes) throw SpineError(file_, "", "atlas larger than the limit");
  enum class State { ExpectPage, PageHeader, Region } state = State::ExpectPage;
  std::string_view line;
  bool has_orig = false;
  auto finish_region = [&] {
    if (state != State::Region || regions.empty()) return;
    AtlasRegion& r = regions.back();
    if (!has_orig) {
      r.original_width = r.width;
      r.original_height = r.height;
    }
    const AtlasPage& page = pages[static_cast<size_t>(r.page)];
    const bool sideways = r.degrees == 90 || r.degrees == 270;
    const int pw = sideways ? r.height : r.width, ph = sideways ? r.width : r.height;
    if (page.width > 0 && page.height > 0 && (r.x + pw > page.width || r.y + ph > page.height))
      throw SpineError(file_, "line " + std::to_string(line_),
                       "region \"" + r.name + "\" lies outside its page \"" + page.file_name + "\"");
  };
  while (NextLine(line)) {
    if (line.empty()) {
      finish_region();
      state = State::ExpectPage;
      continue;
    }
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      if (state == State::ExpectPage) {
        if (pages.size() >= limits_.max_atlas_pages) Fail("too many pages");
        AtlasPage page;
        page.file_name = std::string(line);
        page.index = static_cast<int>(pages.size());
        page.line = line_;
        pages.push_back(std::move(page));
        state = State::PageHeader;
      } else {
        finish_region();
        if (regions.size() >= limits_.max_atlas_regions) Fail("too many regions");
        AtlasRegion region;
        region.name = std::string(line);
        region.page = static_cast<int>(pages.size()) - 1;
        regions.push_back(std::move(region));
        has_orig = false;
        state = State::Region;
      }
      continue;
    }
    std::string_view key = Trim(line.substr(0, colon)), value = Trim(line.substr(colon + 1));
    if (key.empty()) Fail("a value without a key");
    switch (state) {
      case State::ExpectPage:
        Fail("\"" + std::string(key) + "\" before any page name");
      case State::PageHeader:
        PageKey(pages.back(), key, value);
        break;
      case State::Region:
        RegionKey(regions.back(), key, value, has_orig);
        break;
    }
  }
  finish_region();
  if (pages.empty()) throw SpineError(file_, "", "the atlas has no pages");
  for (auto& r : regions) ComputeUVs(r, pages[static_cast<size_t>(r.page)]);
}

}  // namespace

std::string ReadWholeFile(const std::string& path, size_t max_bytes, const std::string& what) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) throw SpineError(path, "", "cannot read the " + what + ": " + ec.message());
  if (size > max_bytes) throw SpineError(path, "", what + " larger than the limit");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw SpineError(path, "", "cannot open the " + what);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

std::pair<float, float> AtlasRegion::MapUV(float s, float t, int page_width, int page_height) const {
  // The point in the stripped, unrotated image (y down), then turned into the page rectangle.
  const float w = static_cast<float>(width), h = static_cast<float>(height);
  const float px = s * static_cast<float>(original_width) - offset_x;
  const float py = t * static_cast<float>(original_height) - (static_cast<float>(original_height) - offset_y - h);
  float qx = px, qy = py;
  switch (degrees) {
    case 90: qx = py; qy = w - px; break;
    case 180: qx = w - px; qy = h - py; break;
    case 270: qx = h - py; qy = px; break;
    default: break;
  }
  if (page_width <= 0 || page_height <= 0) return {0.f, 0.f};
  return {(static_cast<float>(x) + qx) / static_cast<float>(page_width),
          (static_cast<float>(y) + qy) / static_cast<float>(page_height)};
}

std::shared_ptr<Atlas> Atlas::Parse(std::string_view text, std::string file, const Limits& limits) {
  auto atlas = std::make_shared<Atlas>();
  atlas->file_ = file;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // a UTF-8 byte order mark
  Reader reader(text, std::move(file), limits);
  reader.Read(atlas->pages_, atlas->regions_);
  return atlas;
}

std::shared_ptr<Atlas> Atlas::Load(const std::string& path, const Limits& limits, bool require_pages) {
  auto atlas = Parse(ReadWholeFile(path, limits.max_file_bytes, "atlas"), path, limits);
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  for (const auto& page : atlas->pages_) {
    std::filesystem::path name(page.file_name);
    bool climbs = name.is_absolute();
    for (const auto& part : name)
      if (part == "..") climbs = true;
    if (climbs)
      throw SpineError(path, "line " + std::to_string(page.line),
                       "page \"" + page.file_name + "\" lies outside the atlas's folder");
    if (require_pages && !std::filesystem::is_regular_file(folder / name, ec))
      throw SpineError(path, "line " + std::to_string(page.line), "page picture \"" + page.file_name + "\" not found");
  }
  return atlas;
}

const AtlasRegion* Atlas::FindRegion(std::string_view name, int index) const {
  for (const auto& r : regions_)
    if (r.name == name && (index < 0 || r.index == index)) return &r;
  return nullptr;
}

void Atlas::SetPageSize(int page, int width, int height) {
  if (page < 0 || static_cast<size_t>(page) >= pages_.size()) return;
  pages_[static_cast<size_t>(page)].width = width;
  pages_[static_cast<size_t>(page)].height = height;
  for (auto& r : regions_)
    if (r.page == page) ComputeUVs(r, pages_[static_cast<size_t>(page)]);
}

}  // namespace quen::spine
