// Textures: pictures decoded into readable 8-bit RGBA pixels, with the format code they were asked
// for. Decoding is SDL2_image (PNG, JPEG); encoding writes PNG.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/core/type_info.h"

namespace quen::engine {

// Format codes as the content pipeline names them; pixels are always kept as RGBA32 here, the code
// records what the picture was meant to become on a device.
struct TextureFormat {
  static constexpr int RGBA32 = 4;
  static constexpr int ETC2_RGBA8 = 47;
  static constexpr int ASTC_4x4 = 48;
  static constexpr int ASTC_8x8 = 51;
};

class Texture2D : public Reflected {
  QUEN_REFLECT(Texture2D)
 public:
  Texture2D() = default;
  Texture2D(int width, int height, int format = TextureFormat::RGBA32);

  int width() const { return width_; }
  int height() const { return height_; }
  int format() const { return format_; }
  void set_format(int format) { format_ = format; }
  // Row-major, top row first, 4 bytes per pixel in R, G, B, A order.
  const std::vector<uint8_t>& pixels() const { return pixels_; }
  std::vector<uint8_t>& mutable_pixels() { return pixels_; }
  bool isReadable() const { return readable_; }
  // Drops the pixel copy (what "not readable" means here); size and format stay.
  void MakeNoLongerReadable();

  // Replaces size and pixels with the decoded picture. On failure nothing changes and `error`
  // (when given) says why.
  bool LoadImage(std::span<const uint8_t> encoded, std::string* error = nullptr);
  // PNG of the pixels; empty when the texture holds no readable pixels.
  std::vector<uint8_t> EncodeToPNG() const;

  // A new texture from encoded bytes, or nothing (with `error` set).
  static std::shared_ptr<Texture2D> Decode(std::span<const uint8_t> encoded, int format, std::string* error);

 private:
  int width_ = 0, height_ = 0;
  int format_ = TextureFormat::RGBA32;
  bool readable_ = true;
  std::vector<uint8_t> pixels_;
};


}  // namespace quen::engine
