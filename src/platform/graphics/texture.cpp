#include "platform/graphics/texture.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <fmt/format.h>

#include "platform/graphics/graphics_backend.h"

namespace quen::engine {
namespace {

uint8_t ToByte(float v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.f, 1.f) * 255.f)); }

}  // namespace

Texture2D::Texture2D(int width, int height, int format) : format_(format) {
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
  std::string error;
  if (!PictureSizeAllowed({width_, height_}, &error)) throw std::invalid_argument("Texture2D: " + error);
  pixels_.assign(static_cast<size_t>(width_) * height_ * 4, 0);
}

void Texture2D::MakeNoLongerReadable() {
  readable_ = false;
  pixels_.clear();
  pixels_.shrink_to_fit();
}

bool Texture2D::LoadImage(std::span<const uint8_t> encoded, std::string* error) {
  DecodedPicture picture;
  if (!GraphicsBackend::Current().DecodePicture(encoded, picture, error)) return false;
  width_ = picture.width;
  height_ = picture.height;
  pixels_ = std::move(picture.rgba);
  readable_ = true;
  ++version_;
  return true;
}

std::vector<uint8_t> Texture2D::EncodeToPNG() const {
  if (!readable_ || !hasPixels() || width_ == 0 || height_ == 0) return {};
  return GraphicsBackend::Current().EncodePng(pixels_, width_, height_, 4);
}

Color Texture2D::GetPixel(int x, int y) const {
  if (!hasPixels() || x < 0 || y < 0 || x >= width_ || y >= height_) return {0, 0, 0, 0};
  const uint8_t* p = pixels_.data() + (static_cast<size_t>(height_ - 1 - y) * width_ + x) * 4;
  return {p[0] / 255.f, p[1] / 255.f, p[2] / 255.f, p[3] / 255.f};
}

void Texture2D::SetPixel(int x, int y, Color c) { FillRect(x, y, 1, 1, c); }

void Texture2D::FillRect(int x, int y, int w, int h, Color c) {
  if (!hasPixels()) return;
  int x0 = std::max(x, 0), y0 = std::max(y, 0);
  int x1 = std::min(x + std::max(w, 0), width_), y1 = std::min(y + std::max(h, 0), height_);
  if (x0 >= x1 || y0 >= y1) return;
  const uint8_t px[4] = {ToByte(c.r), ToByte(c.g), ToByte(c.b), ToByte(c.a)};
  for (int row = y0; row < y1; ++row) {
    uint8_t* p = pixels_.data() + (static_cast<size_t>(height_ - 1 - row) * width_ + x0) * 4;
    for (int col = x0; col < x1; ++col, p += 4) std::copy(px, px + 4, p);
  }
  ++version_;
}

std::shared_ptr<Texture2D> Texture2D::Decode(std::span<const uint8_t> encoded, int format, std::string* error) {
  auto texture = std::make_shared<Texture2D>();
  if (!texture->LoadImage(encoded, error)) return nullptr;
  texture->set_format(format);
  return texture;
}

std::shared_ptr<Texture2D> Texture2D::FromPixels(int width, int height, std::vector<uint8_t> rgba) {
  auto texture = std::make_shared<Texture2D>();
  texture->width_ = std::max(width, 0);
  texture->height_ = std::max(height, 0);
  texture->pixels_ = std::move(rgba);
  return texture;
}

}  // namespace quen::engine
