// What a run draws, decodes pictures and reads fonts through. The backend is chosen for each run
// from the framework settings ([Engine] Video, in platform/backends):
//   window     a desktop window on SDL2's renderer (accelerated when there is one)
//   offscreen  SDL2's software renderer into a surface in memory (the default: headless runs)
//   null       no pixels at all: picture sizes come from the files' headers, nothing is drawn
// Textures, sprites and fonts ask the current run's backend; nothing above this interface
// touches SDL.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/math_types.h"

namespace quen::engine {

class Font;
class Texture2D;

// Largest picture any backend decodes: a side of at most kMaxPictureSide pixels and at most
// kMaxPicturePixels pixels in all (256 MiB of RGBA). A header that declares more is refused
// before anything is allocated.
inline constexpr int kMaxPictureSide = 16384;
inline constexpr int64_t kMaxPicturePixels = int64_t{64} << 20;

struct DecodedPicture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;  // empty when the backend keeps no pixels
};

// One vertex of a triangle list: a position in screen pixels (origin top-left, y down), a colour
// (0..1, multiplied into the texture's texels) and texture coordinates (0..1, v down).
struct RenderVertex {
  Vector2 position;
  Color color;
  Vector2 uv;
};

// How the colour of the next triangles meets what is under them: over it by alpha (Normal), added
// to it by alpha (Additive: glows, sparks), or multiplied into it (Multiply).
enum class RenderBlend : int { Normal = 0, Additive = 1, Multiply = 2 };

struct ScreenRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const ScreenRect&) const = default;
};

// How a text is to be rasterised: the whole key of the rasteriser's result.
struct TextRequest {
  std::string text;
  const Font* font = nullptr;  // null: the built-in "Arial.ttf"
  int size = 14;               // pixels
  int style = 0;               // 0 normal, 1 bold, 2 italic, 3 bold and italic
  float lineSpacing = 1;
  // The box the lines are laid in, in pixels; a width of 0 or less never wraps.
  float boxWidth = 0, boxHeight = 0;
  bool wrap = false;      // break lines at the box's width
  bool truncate = false;  // drop lines below the box
  int alignment = 0;      // TextAnchor: 0 upper-left ... 8 lower-right
  bool operator==(const TextRequest&) const = default;
};

// Rasterised text: white glyphs (tinted when drawn) on transparent pixels. The texture covers the
// box and whatever overflows it; `boxOrigin` is where the box's top-left corner lies in it.
struct TextImage {
  std::shared_ptr<Texture2D> texture;
  Vector2 boxOrigin;
};

// A frame being drawn. Textures are uploaded on first use and kept by texture until the texture
// changes or is gone; drawing a texture that did not change costs no upload.
class RenderDevice {
 public:
  virtual ~RenderDevice() = default;
  // The frame's size in pixels.
  virtual int width() const = 0;
  virtual int height() const = 0;
  virtual void BeginFrame(Color clear) = 0;
  // Pixels outside the rectangle are left alone until the clip is cleared (nullopt).
  virtual void SetClip(std::optional<ScreenRect> clip) = 0;
  // Until it is set again (BeginFrame sets Normal): how the triangles that follow blend.
  virtual void SetBlend(RenderBlend blend) {}
  // Triangles (three indices each) of a texture, or untextured when `texture` is null.
  virtual void DrawGeometry(const Texture2D* texture, std::span<const RenderVertex> vertices,
                            std::span<const int> indices) = 0;
  // Shows the frame (a window) or keeps it (offscreen).
  virtual void EndFrame() = 0;
  // The last finished frame, top row first, 4 bytes per pixel R, G, B, A; false when there is none.
  virtual bool ReadPixels(std::vector<uint8_t>& rgba, int& width, int& height) = 0;
  // Bytes of textures held on the device now and at most since the run started.
  virtual int64_t textureBytes() const = 0;
  virtual int64_t peakTextureBytes() const = 0;
  virtual int64_t uploads() const = 0;
};

// What the window reports; positions are pixels of the frame, origin top-left.
struct InputEvent {
  enum Kind { MouseMove, MouseDown, MouseUp, KeyDown, KeyUp, Resized, FocusGained, FocusLost, Quit };
  Kind kind = MouseMove;
  Vector2 position;
  int button = 0;  // 0 left, 1 right, 2 middle
  int key = 0;     // a KeyCode value
  int width = 0, height = 0;
};

class GraphicsBackend {
 public:
  virtual ~GraphicsBackend() = default;
  // "window", "offscreen" or "null".
  virtual std::string_view name() const = 0;

  // Decodes a PNG or JPEG picture. False with `error` set for a damaged, truncated or oversized
  // picture; `out` is then left empty.
  virtual bool DecodePicture(std::span<const uint8_t> encoded, DecodedPicture& out, std::string* error) = 0;
  // PNG bytes of RGBA (channels 4) or RGB (channels 3) pixels, top row first; empty on failure.
  virtual std::vector<uint8_t> EncodePng(std::span<const uint8_t> pixels, int width, int height, int channels) = 0;

  virtual bool HasGlyph(const Font& font, uint32_t codepoint) = 0;
  // Pixel size of one line at a pixel size (glyphs the font lacks measured in its fallbacks).
  virtual Vector2 MeasureText(const Font& font, std::string_view utf8, int size) = 0;
  // The text laid out in its box and rasterised; no texture when there is nothing to show or the
  // backend has no pixels.
  virtual TextImage RasterizeText(const TextRequest& request) = 0;
  // Texts rasterised by this backend since the run started (a text that did not change is not
  // rasterised again).
  virtual int64_t textRasterizations() const = 0;

  // The frame being drawn, or null when the backend draws nothing.
  virtual RenderDevice* device() = 0;
  // Makes the frame this size (the window's or the offscreen surface's).
  virtual void SetFrameSize(int width, int height) {}
  // Window events since the last call; nothing headless.
  virtual void PollEvents(std::vector<InputEvent>& out) {}

  // The current run's backend; a logic error when the run chose none.
  static GraphicsBackend& Current();
  static GraphicsBackend* Find();
  static void Install(std::shared_ptr<GraphicsBackend> backend);
};

// Screen capture: the last finished frame of the run, read back.
struct CapturedFrame {
  int width = 0, height = 0, channels = 4;
  std::vector<uint8_t> pixels;  // top row first
};
// The frame as RGBA (channels 4) or RGB without alpha (channels 3); nullopt with `error` when the
// run draws no frames or none was drawn yet.
std::optional<CapturedFrame> CaptureFrame(int channels, std::string* error);
// The frame as PNG bytes; empty with `error` set.
std::vector<uint8_t> CaptureFramePng(int channels, std::string* error);

// Header-only reading of a PNG or JPEG picture's size (no pixels decoded); nullopt when the
// bytes are neither or the header is damaged, with `error` set.
struct PictureSize {
  int width = 0, height = 0;
};
std::optional<PictureSize> ReadPictureSize(std::span<const uint8_t> encoded, std::string* error);
// Refuses (with `error`) a size no backend decodes.
bool PictureSizeAllowed(PictureSize size, std::string* error);

}  // namespace quen::engine
