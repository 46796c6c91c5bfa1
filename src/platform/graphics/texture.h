// Textures: pictures decoded into readable 8-bit RGBA pixels, with the format code they were asked
// for. Decoding and PNG encoding are the run's graphics backend's (SDL2_image, or header sizes
// only in the null backend).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/core/math_types.h"
#include "platform/core/type_info.h"

namespace quen::engine {

// Format codes as the content pipeline names them; pixels are always kept as RGBA32 here, the code
// records what the picture was meant to become on a device.
struct TextureFormat {
  static constexpr int RGB24 = 3;
  static constexpr int RGBA32 = 4;
  static constexpr int ETC2_RGBA8 = 47;
  static constexpr int ASTC_4x4 = 48;
  static constexpr int ASTC_8x8 = 51;
};

class Texture2D : public Reflected {
  QUEN_REFLECT(Texture2D)
 public:
  Texture2D() = default;
  // Transparent black pixels. A size beyond the picture limits is an std::invalid_argument.
  Texture2D(int width, int height, int format = TextureFormat::RGBA32);

  // What the texture is called: its picture's name (an atlas finds its page pictures by it).
  const std::string& name() const { return name_; }
  void set_name(std::string name) { name_ = std::move(name); }
  int width() const { return width_; }
  int height() const { return height_; }
  int format() const { return format_; }
  void set_format(int format) { format_ = format; }
  // Row-major, top row first, 4 bytes per pixel in R, G, B, A order. Empty when the run's
  // backend keeps no pixels (null) or the texture was made unreadable.
  const std::vector<uint8_t>& pixels() const { return pixels_; }
  // For writing: counts as a change (the renderer uploads the texture again).
  std::vector<uint8_t>& mutable_pixels() {
    ++version_;
    return pixels_;
  }
  bool hasPixels() const { return !pixels_.empty() && pixels_.size() == static_cast<size_t>(width_) * height_ * 4; }
  bool isReadable() const { return readable_; }
  // Drops the pixel copy (what "not readable" means here); size and format stay.
  void MakeNoLongerReadable();
  // Grows on every change of the pixels; the renderer keeps an upload while it is the same.
  uint64_t version() const { return version_; }

  // Replaces size and pixels with the decoded picture. On failure nothing changes and `error`
  // (when given) says why.
  bool LoadImage(std::span<const uint8_t> encoded, std::string* error = nullptr);
  // PNG of the pixels; empty when the texture holds no readable pixels.
  std::vector<uint8_t> EncodeToPNG() const;

  // Pixels by coordinates from the bottom-left corner, as sprite rectangles count them.
  Color GetPixel(int x, int y) const;
  void SetPixel(int x, int y, Color c);
  // Fills a rectangle (bottom-left origin, clipped to the texture).
  void FillRect(int x, int y, int w, int h, Color c);

  // A new texture from encoded bytes, or nothing (with `error` set).
  static std::shared_ptr<Texture2D> Decode(std::span<const uint8_t> encoded, int format, std::string* error);
  // A texture over RGBA pixels (top row first) already made.
  static std::shared_ptr<Texture2D> FromPixels(int width, int height, std::vector<uint8_t> rgba);

 private:
  int width_ = 0, height_ = 0;
  int format_ = TextureFormat::RGBA32;
  bool readable_ = true;
  uint64_t version_ = 1;
  std::vector<uint8_t> pixels_;
  std::string name_;
};

}  // namespace quen::engine
