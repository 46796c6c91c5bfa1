// A render device that passes everything to another one: the base of benchmark devices that
// draw for real and note down what they were asked to draw.
#pragma once

#include "platform/graphics/graphics_backend.h"

namespace quen::bench {

class ForwardingDevice : public engine::RenderDevice {
 public:
  explicit ForwardingDevice(engine::RenderDevice& inner) : inner_(inner) {}
  int width() const override { return inner_.width(); }
  int height() const override { return inner_.height(); }
  void BeginFrame(engine::Color c) override { inner_.BeginFrame(c); }
  void SetClip(std::optional<engine::ScreenRect> clip) override { inner_.SetClip(clip); }
  void SetBlend(engine::RenderBlend blend) override { inner_.SetBlend(blend); }
  void DrawGeometry(const engine::Texture2D* t, std::span<const engine::RenderVertex> v, std::span<const int> i) override {
    inner_.DrawGeometry(t, v, i);
  }
  void EndFrame() override { inner_.EndFrame(); }
  bool ReadPixels(std::vector<uint8_t>& p, int& w, int& h) override { return inner_.ReadPixels(p, w, h); }
  int64_t textureBytes() const override { return inner_.textureBytes(); }
  int64_t peakTextureBytes() const override { return inner_.peakTextureBytes(); }
  int64_t uploads() const override { return inner_.uploads(); }

 private:
  engine::RenderDevice& inner_;
};

}  // namespace quen::bench
