// Graphics with no pixels, for scripted bots and content checks: pictures keep the size their
// header declares (damaged and oversized ones are refused as in every backend), fonts are checked
// but never rasterised, and no frame is drawn.
#pragma once

#include "platform/graphics/graphics_backend.h"

namespace quen::engine {

class NullGraphicsBackend final : public GraphicsBackend {
 public:
  std::string_view name() const override { return "null"; }
  bool DecodePicture(std::span<const uint8_t> encoded, DecodedPicture& out, std::string* error) override;
  std::vector<uint8_t> EncodePng(std::span<const uint8_t>, int, int, int) override { return {}; }
  bool HasGlyph(const Font&, uint32_t) override { return false; }
  Vector2 MeasureText(const Font&, std::string_view, int) override { return {}; }
  TextImage RasterizeText(const TextRequest&) override { return {}; }
  int64_t textRasterizations() const override { return 0; }
  RenderDevice* device() override { return nullptr; }
};

}  // namespace quen::engine
