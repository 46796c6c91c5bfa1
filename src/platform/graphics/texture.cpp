#include "platform/graphics/texture.h"

#include <SDL.h>
#include <SDL_image.h>

#include <cstring>
#include <memory>

namespace quen::engine {
namespace {

struct SurfaceFree {
  void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }
};
using SurfacePtr = std::unique_ptr<SDL_Surface, SurfaceFree>;

// An SDL stream that appends everything written to it to a byte vector.
struct VectorSink {
  static SDL_RWops* Open(std::vector<uint8_t>& out) {
    SDL_RWops* rw = SDL_AllocRW();
    if (!rw) return nullptr;
    rw->type = SDL_RWOPS_UNKNOWN;
    rw->hidden.unknown.data1 = &out;
    rw->size = [](SDL_RWops* ctx) -> Sint64 { return static_cast<Sint64>(Out(ctx).size()); };
    rw->seek = [](SDL_RWops* ctx, Sint64, int) -> Sint64 { return static_cast<Sint64>(Out(ctx).size()); };
    rw->read = [](SDL_RWops*, void*, size_t, size_t) -> size_t { return 0; };
    rw->write = [](SDL_RWops* ctx, const void* p, size_t size, size_t n) -> size_t {
      auto* bytes = static_cast<const uint8_t*>(p);
      Out(ctx).insert(Out(ctx).end(), bytes, bytes + size * n);
      return n;
    };
    rw->close = [](SDL_RWops* ctx) -> int {
      SDL_FreeRW(ctx);
      return 0;
    };
    return rw;
  }
  static std::vector<uint8_t>& Out(SDL_RWops* ctx) { return *static_cast<std::vector<uint8_t>*>(ctx->hidden.unknown.data1); }
};

}  // namespace

Texture2D::Texture2D(int width, int height, int format)
    : width_(width < 0 ? 0 : width), height_(height < 0 ? 0 : height), format_(format) {
  pixels_.assign(static_cast<size_t>(width_) * height_ * 4, 0);
}

void Texture2D::MakeNoLongerReadable() {
  readable_ = false;
  pixels_.clear();
  pixels_.shrink_to_fit();
}

bool Texture2D::LoadImage(std::span<const uint8_t> encoded, std::string* error) {
  auto fail = [&](std::string why) {
    if (error) *error = std::move(why);
    return false;
  };
  if (encoded.empty()) return fail("empty picture data");
  SDL_RWops* rw = SDL_RWFromConstMem(encoded.data(), static_cast<int>(encoded.size()));
  if (!rw) return fail(SDL_GetError());
  SurfacePtr decoded(IMG_Load_RW(rw, 1));
  if (!decoded) return fail(std::string("not a picture: ") + IMG_GetError());
  // RGBA32 names R, G, B, A in memory order whatever the machine's byte order.
  SurfacePtr rgba(SDL_ConvertSurfaceFormat(decoded.get(), SDL_PIXELFORMAT_RGBA32, 0));
  if (!rgba) return fail(std::string("cannot convert picture: ") + SDL_GetError());
  width_ = rgba->w;
  height_ = rgba->h;
  pixels_.resize(static_cast<size_t>(width_) * height_ * 4);
  const auto* src = static_cast<const uint8_t*>(rgba->pixels);
  for (int y = 0; y < height_; ++y)
    std::memcpy(pixels_.data() + static_cast<size_t>(y) * width_ * 4, src + static_cast<size_t>(y) * rgba->pitch,
                static_cast<size_t>(width_) * 4);
  readable_ = true;
  return true;
}

std::vector<uint8_t> Texture2D::EncodeToPNG() const {
  std::vector<uint8_t> out;
  if (!readable_ || width_ == 0 || height_ == 0) return out;
  SurfacePtr surface(SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint8_t*>(pixels_.data()), width_, height_, 32,
                                                        width_ * 4, SDL_PIXELFORMAT_RGBA32));
  if (!surface) return out;
  SDL_RWops* sink = VectorSink::Open(out);
  if (!sink) return out;
  if (IMG_SavePNG_RW(surface.get(), sink, 1) != 0) out.clear();
  return out;
}

std::shared_ptr<Texture2D> Texture2D::Decode(std::span<const uint8_t> encoded, int format, std::string* error) {
  auto texture = std::make_shared<Texture2D>();
  if (!texture->LoadImage(encoded, error)) return nullptr;
  texture->set_format(format);
  return texture;
}

}  // namespace quen::engine
