#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/graphics/sdl/sdl_graphics.h"
#include "platform/graphics/texture.h"

namespace quen::engine {
namespace {

Uint8 Channel(float v) { return static_cast<Uint8>(std::lround(std::clamp(v, 0.f, 1.f) * 255.f)); }

SDL_BlendMode SdlBlend(RenderBlend blend) {
  switch (blend) {
    case RenderBlend::Additive: return SDL_BLENDMODE_ADD;
    case RenderBlend::Multiply: return SDL_BLENDMODE_MUL;
    case RenderBlend::Normal: break;
  }
  return SDL_BLENDMODE_BLEND;
}

}  // namespace

SdlRenderDevice::SdlRenderDevice(int width, int height) : width_(std::max(width, 1)), height_(std::max(height, 1)) {
  surface_ = SDL_CreateRGBSurfaceWithFormat(0, width_, height_, 32, SDL_PIXELFORMAT_RGBA32);
  if (!surface_) {
    error_ = std::string("cannot make the offscreen surface: ") + SDL_GetError();
    return;
  }
  renderer_ = SDL_CreateSoftwareRenderer(surface_);
  if (!renderer_) error_ = std::string("cannot make the software renderer: ") + SDL_GetError();
}

SdlRenderDevice::SdlRenderDevice(SDL_Window* window, bool software) : window_(window) {
  SDL_GetWindowSize(window, &width_, &height_);
  Uint32 flags = SDL_RENDERER_TARGETTEXTURE | (software ? SDL_RENDERER_SOFTWARE : SDL_RENDERER_ACCELERATED);
  renderer_ = SDL_CreateRenderer(window, -1, flags);
  if (!renderer_ && !software) renderer_ = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE | SDL_RENDERER_TARGETTEXTURE);
  if (!renderer_) {
    error_ = std::string("cannot make a renderer for the window: ") + SDL_GetError();
    return;
  }
  MakeTarget();
}

SdlRenderDevice::~SdlRenderDevice() {
  for (auto& [texture, upload] : uploads_by_texture_) Drop(upload);
  if (target_) SDL_DestroyTexture(target_);
  if (renderer_) SDL_DestroyRenderer(renderer_);
  if (surface_) SDL_FreeSurface(surface_);
}

std::string SdlRenderDevice::rendererName() const {
  SDL_RendererInfo info;
  return renderer_ && SDL_GetRendererInfo(renderer_, &info) == 0 ? info.name : "";
}

void SdlRenderDevice::MakeTarget() {
  if (target_) SDL_DestroyTexture(target_);
  target_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_TARGET, width_, height_);
  if (target_) SDL_SetRenderTarget(renderer_, target_);
  has_frame_ = false;
}

void SdlRenderDevice::Resize(int width, int height) {
  width = std::max(width, 1);
  height = std::max(height, 1);
  if (width == width_ && height == height_) return;
  width_ = width;
  height_ = height;
  if (window_) {
    MakeTarget();
    return;
  }
  // Offscreen: a new surface, and a renderer over it; uploads belong to the old renderer.
  for (auto& [texture, upload] : uploads_by_texture_) Drop(upload);
  uploads_by_texture_.clear();
  if (renderer_) SDL_DestroyRenderer(renderer_);
  if (surface_) SDL_FreeSurface(surface_);
  surface_ = SDL_CreateRGBSurfaceWithFormat(0, width_, height_, 32, SDL_PIXELFORMAT_RGBA32);
  renderer_ = surface_ ? SDL_CreateSoftwareRenderer(surface_) : nullptr;
  has_frame_ = false;
}

void SdlRenderDevice::BeginFrame(Color clear) {
  if (!renderer_) return;
  SDL_RenderSetClipRect(renderer_, nullptr);
  blend_ = RenderBlend::Normal;
  SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_NONE);
  SDL_SetRenderDrawColor(renderer_, Channel(clear.r), Channel(clear.g), Channel(clear.b), Channel(clear.a));
  SDL_RenderClear(renderer_);
}

void SdlRenderDevice::SetClip(std::optional<ScreenRect> clip) {
  if (!renderer_) return;
  if (!clip) {
    SDL_RenderSetClipRect(renderer_, nullptr);
    return;
  }
  SDL_Rect r{clip->x, clip->y, std::max(clip->width, 0), std::max(clip->height, 0)};
  // SDL takes an empty rectangle as "no clip": an empty clip must hide everything instead.
  if (r.w == 0 || r.h == 0) r = {-2, -2, 1, 1};
  SDL_RenderSetClipRect(renderer_, &r);
}

void SdlRenderDevice::Drop(Upload& upload) {
  if (upload.texture) SDL_DestroyTexture(upload.texture);
  upload.texture = nullptr;
  texture_bytes_ -= upload.bytes;
  upload.bytes = 0;
}

SDL_Texture* SdlRenderDevice::Uploaded(const Texture2D& texture) {
  auto [it, fresh] = uploads_by_texture_.try_emplace(&texture);
  Upload& up = it->second;
  // The same address may hold a new texture once the old one is gone: the owner tells.
  bool alive = up.unowned || !up.owner.expired();
  if (!fresh && up.texture && alive && up.version == texture.version()) return up.texture;
  if (!texture.hasPixels()) return alive ? up.texture : nullptr;  // made unreadable: keeps its last upload
  Drop(up);
  up.owner = texture.weak_from_this();
  up.unowned = up.owner.expired();
  up.version = texture.version();
  up.texture = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STATIC, texture.width(), texture.height());
  if (!up.texture) return nullptr;
  SDL_SetTextureBlendMode(up.texture, SDL_BLENDMODE_BLEND);
  SDL_SetTextureScaleMode(up.texture, SDL_ScaleModeLinear);
  SDL_UpdateTexture(up.texture, nullptr, texture.pixels().data(), texture.width() * 4);
  up.bytes = int64_t{texture.width()} * texture.height() * 4;
  texture_bytes_ += up.bytes;
  peak_texture_bytes_ = std::max(peak_texture_bytes_, texture_bytes_);
  ++uploads_;
  return up.texture;
}

namespace {

// An upright rectangle of four vertices in the order the UI emits them (bottom-left, top-left,
// top-right, bottom-right, as two triangles 0-1-2 and 0-2-3) with one colour and texture
// coordinates that follow the axes: what a plain copy draws exactly.
bool UprightQuad(std::span<const RenderVertex> v, std::span<const int> idx, int base, SDL_FRect& dst, SDL_FRect& uv) {
  static constexpr int kPattern[6] = {0, 1, 2, 0, 2, 3};
  for (int i = 0; i < 6; ++i)
    if (idx[static_cast<size_t>(i)] != base + kPattern[i]) return false;
  const RenderVertex &bl = v[0], &tl = v[1], &tr = v[2], &br = v[3];
  if (bl.position.x != tl.position.x || tr.position.x != br.position.x || bl.position.y != br.position.y ||
      tl.position.y != tr.position.y || tr.position.x <= tl.position.x || bl.position.y <= tl.position.y)
    return false;
  if (bl.uv.x != tl.uv.x || tr.uv.x != br.uv.x || bl.uv.y != br.uv.y || tl.uv.y != tr.uv.y || tr.uv.x < tl.uv.x ||
      bl.uv.y < tl.uv.y)
    return false;
  if (!(bl.color == tl.color && tl.color == tr.color && tr.color == br.color)) return false;
  dst = {tl.position.x, tl.position.y, tr.position.x - tl.position.x, bl.position.y - tl.position.y};
  uv = {tl.uv.x, tl.uv.y, tr.uv.x - tl.uv.x, bl.uv.y - tl.uv.y};
  return true;
}

}  // namespace

void SdlRenderDevice::DrawGeometry(const Texture2D* texture, std::span<const RenderVertex> vertices,
                                   std::span<const int> indices) {
  if (!renderer_ || vertices.empty()) return;
  SDL_Texture* sdl_texture = texture ? Uploaded(*texture) : nullptr;
  if (texture && !sdl_texture) return;
  // Untextured triangles and rectangles blend by the renderer's draw mode, textured ones by the
  // texture's: both follow the device's blend.
  const SDL_BlendMode mode = SdlBlend(blend_);
  SDL_SetRenderDrawBlendMode(renderer_, mode);
  if (sdl_texture) SDL_SetTextureBlendMode(sdl_texture, mode);
  // Upright rectangles are copied: exact texels, and the software renderer's fastest path.
  if (vertices.size() % 4 == 0 && indices.size() == vertices.size() / 4 * 6) {
    std::vector<std::pair<SDL_FRect, SDL_FRect>> quads;
    bool upright = true;
    for (size_t q = 0; upright && q < vertices.size() / 4; ++q) {
      SDL_FRect dst, uv;
      upright = UprightQuad(vertices.subspan(q * 4, 4), indices.subspan(q * 6, 6), static_cast<int>(q * 4), dst, uv);
      if (upright) quads.emplace_back(dst, uv);
    }
    if (upright) {
      for (size_t q = 0; q < quads.size(); ++q) {
        const Color& qc = vertices[q * 4].color;
        const auto& [dst, uv] = quads[q];
        if (!sdl_texture) {
          SDL_SetRenderDrawColor(renderer_, Channel(qc.r), Channel(qc.g), Channel(qc.b), Channel(qc.a));
          SDL_RenderFillRectF(renderer_, &dst);
          continue;
        }
        SDL_SetTextureColorMod(sdl_texture, Channel(qc.r), Channel(qc.g), Channel(qc.b));
        SDL_SetTextureAlphaMod(sdl_texture, Channel(qc.a));
        int tw = texture->width(), th = texture->height();
        SDL_Rect src{static_cast<int>(std::lround(uv.x * tw)), static_cast<int>(std::lround(uv.y * th)), 0, 0};
        src.w = static_cast<int>(std::lround((uv.x + uv.w) * tw)) - src.x;
        src.h = static_cast<int>(std::lround((uv.y + uv.h) * th)) - src.y;
        if (src.w > 0 && src.h > 0) SDL_RenderCopyF(renderer_, sdl_texture, &src, &dst);
      }
      return;
    }
  }
  if (sdl_texture) {
    SDL_SetTextureColorMod(sdl_texture, 255, 255, 255);
    SDL_SetTextureAlphaMod(sdl_texture, 255);
  }
  vertex_scratch_.resize(vertices.size());
  for (size_t i = 0; i < vertices.size(); ++i) {
    const RenderVertex& v = vertices[i];
    vertex_scratch_[i] = SDL_Vertex{{v.position.x, v.position.y},
                                    {Channel(v.color.r), Channel(v.color.g), Channel(v.color.b), Channel(v.color.a)},
                                    {v.uv.x, v.uv.y}};
  }
  SDL_RenderGeometry(renderer_, sdl_texture, vertex_scratch_.data(), static_cast<int>(vertex_scratch_.size()),
                     indices.data(), static_cast<int>(indices.size()));
}

void SdlRenderDevice::EndFrame() {
  if (!renderer_) return;
  has_frame_ = true;
  // Textures nobody holds any more leave the device.
  for (auto it = uploads_by_texture_.begin(); it != uploads_by_texture_.end();) {
    if (!it->second.unowned && it->second.owner.expired()) {
      Drop(it->second);
      it = uploads_by_texture_.erase(it);
    } else {
      ++it;
    }
  }
  if (!window_) {
    SDL_RenderFlush(renderer_);
    return;
  }
  SDL_SetRenderTarget(renderer_, nullptr);
  SDL_RenderCopy(renderer_, target_, nullptr, nullptr);
  SDL_RenderPresent(renderer_);
  SDL_SetRenderTarget(renderer_, target_);
}

bool SdlRenderDevice::ReadPixels(std::vector<uint8_t>& rgba, int& width, int& height) {
  if (!renderer_ || !has_frame_) return false;
  width = width_;
  height = height_;
  rgba.resize(static_cast<size_t>(width_) * height_ * 4);
  if (surface_) {
    SDL_RenderFlush(renderer_);
    const auto* src = static_cast<const uint8_t*>(surface_->pixels);
    for (int y = 0; y < height_; ++y)
      std::memcpy(rgba.data() + static_cast<size_t>(y) * width_ * 4, src + static_cast<size_t>(y) * surface_->pitch,
                  static_cast<size_t>(width_) * 4);
    return true;
  }
  return SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_RGBA32, rgba.data(), width_ * 4) == 0;
}

}  // namespace quen::engine
