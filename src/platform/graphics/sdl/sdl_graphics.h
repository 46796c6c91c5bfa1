// Graphics on the SDL2 family. One code path for both ways a run shows its frames:
//   offscreen  SDL's software renderer into a surface in memory (no video driver needed)
//   window     a resizable desktop window, with the accelerated renderer when there is one and
//              the software one otherwise; frames are drawn into a target texture the size of
//              the window, so a frame can be read back after it was shown.
#pragma once

#include <SDL.h>

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/core/type_info.h"
#include "platform/graphics/graphics_backend.h"

typedef struct _TTF_Font TTF_Font;

namespace quen::engine {

class SdlRenderDevice final : public RenderDevice {
 public:
  // Offscreen: a surface of this size.
  SdlRenderDevice(int width, int height);
  // Into a window that was made.
  explicit SdlRenderDevice(SDL_Window* window, bool software);
  ~SdlRenderDevice() override;
  SdlRenderDevice(const SdlRenderDevice&) = delete;
  SdlRenderDevice& operator=(const SdlRenderDevice&) = delete;

  bool ok() const { return renderer_ != nullptr; }
  const std::string& error() const { return error_; }
  // The renderer's name ("software", "opengl", ...).
  std::string rendererName() const;
  void Resize(int width, int height);

  int width() const override { return width_; }
  int height() const override { return height_; }
  void BeginFrame(Color clear) override;
  void SetClip(std::optional<ScreenRect> clip) override;
  void SetBlend(RenderBlend blend) override { blend_ = blend; }
  void DrawGeometry(const Texture2D* texture, std::span<const RenderVertex> vertices, std::span<const int> indices) override;
  void EndFrame() override;
  bool ReadPixels(std::vector<uint8_t>& rgba, int& width, int& height) override;
  int64_t textureBytes() const override { return texture_bytes_; }
  int64_t peakTextureBytes() const override { return peak_texture_bytes_; }
  int64_t uploads() const override { return uploads_; }

 private:
  struct Upload {
    std::weak_ptr<const Reflected> owner;
    bool unowned = false;  // not held by a shared pointer: kept while the device lives
    SDL_Texture* texture = nullptr;
    uint64_t version = 0;
    int64_t bytes = 0;
  };
  SDL_Texture* Uploaded(const Texture2D& texture);
  void Drop(Upload& upload);
  void MakeTarget();

  SDL_Window* window_ = nullptr;
  SDL_Surface* surface_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* target_ = nullptr;  // the window's frame
  int width_ = 0, height_ = 0;
  bool has_frame_ = false;
  RenderBlend blend_ = RenderBlend::Normal;
  std::string error_;
  std::unordered_map<const Texture2D*, Upload> uploads_by_texture_;
  std::vector<SDL_Vertex> vertex_scratch_;
  int64_t texture_bytes_ = 0, peak_texture_bytes_ = 0, uploads_ = 0;
};

// Faces of TrueType fonts by size and style, opened over the fonts' bytes, and text laid out and
// rasterised with the fallback chain, in runs of one face. Glyph advances are kept per face.
class SdlTextRasterizer {
 public:
  SdlTextRasterizer();
  ~SdlTextRasterizer();
  SdlTextRasterizer(const SdlTextRasterizer&) = delete;
  SdlTextRasterizer& operator=(const SdlTextRasterizer&) = delete;

  TTF_Font* Face(const Font& font, int size, int style);
  bool HasGlyph(const Font& font, uint32_t codepoint);
  Vector2 Measure(const Font& font, std::string_view utf8, int size);
  TextImage Rasterize(const TextRequest& request);
  int64_t rasterizations() const { return rasterizations_; }

  // One glyph as the layout sees it.
  struct Glyph {
    int advance = 0;
    uint32_t codepoint = 0;
    TTF_Font* face = nullptr;  // the face of the chain that has it
  };

 private:
  struct FaceKey {
    const void* bytes;
    int size, style;
    auto operator<=>(const FaceKey&) const = default;
  };
  struct FaceEntry {
    std::shared_ptr<const std::vector<uint8_t>> keep;
    TTF_Font* face = nullptr;
  };
  bool Ready();
  const Glyph* TrueTypeGlyph(TTF_Font* face, uint32_t codepoint);
  std::map<FaceKey, FaceEntry> faces_;
  std::map<std::pair<TTF_Font*, uint32_t>, Glyph> glyphs_;
  std::map<std::pair<const void*, uint32_t>, bool> missing_logged_;
  int64_t rasterizations_ = 0;
  bool ttf_ = false;
};

class SdlGraphicsBackend final : public GraphicsBackend {
 public:
  enum class Mode { Offscreen, Window };
  // Makes the frame (the surface, or the window titled `title`); check ok() after.
  SdlGraphicsBackend(Mode mode, int width, int height, const std::string& title);
  ~SdlGraphicsBackend() override;
  bool ok() const { return device_ && device_->ok(); }
  const std::string& error() const { return error_; }

  std::string_view name() const override { return mode_ == Mode::Window ? "window" : "offscreen"; }
  bool DecodePicture(std::span<const uint8_t> encoded, DecodedPicture& out, std::string* error) override;
  std::vector<uint8_t> EncodePng(std::span<const uint8_t> pixels, int width, int height, int channels) override;
  bool HasGlyph(const Font& font, uint32_t codepoint) override { return text_.HasGlyph(font, codepoint); }
  Vector2 MeasureText(const Font& font, std::string_view utf8, int size) override { return text_.Measure(font, utf8, size); }
  TextImage RasterizeText(const TextRequest& request) override { return text_.Rasterize(request); }
  int64_t textRasterizations() const override { return text_.rasterizations(); }
  RenderDevice* device() override { return device_.get(); }
  void SetFrameSize(int width, int height) override;
  void PollEvents(std::vector<InputEvent>& out) override;
  SDL_Window* window() const { return window_; }

 private:
  Mode mode_;
  SDL_Window* window_ = nullptr;
  bool video_ = false;
  std::unique_ptr<SdlRenderDevice> device_;
  SdlTextRasterizer text_;
  std::string error_;
};

}  // namespace quen::engine
