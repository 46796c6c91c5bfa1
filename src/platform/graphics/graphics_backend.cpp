#include "platform/graphics/graphics_backend.h"

#include <filesystem>
#include <stdexcept>

#include <fmt/format.h>

#include "platform/base/bytes.h"
#include "platform/core/runtime.h"

namespace quen::engine {
namespace {

// The run's backend, installed by the run's start-up.
struct GraphicsBackendSlot {
  std::shared_ptr<GraphicsBackend> backend;
};


std::optional<PictureSize> PngSize(std::span<const uint8_t> b, std::string* error) {
  // Signature, then the IHDR chunk: length 13, "IHDR", width, height.
  if (b.size() < 24 || ReadBig32(b.data() + 8) != 13 || std::string_view(reinterpret_cast<const char*>(b.data()) + 12, 4) != "IHDR") {
    if (error) *error = "damaged PNG: no image header";
    return std::nullopt;
  }
  uint32_t w = ReadBig32(b.data() + 16), h = ReadBig32(b.data() + 20);
  if (w == 0 || h == 0 || w > 0x7fffffff || h > 0x7fffffff) {
    if (error) *error = fmt::format("damaged PNG: {} × {} pixels", w, h);
    return std::nullopt;
  }
  return PictureSize{static_cast<int>(w), static_cast<int>(h)};
}

std::optional<PictureSize> JpegSize(std::span<const uint8_t> b, std::string* error) {
  // Walk the markers to the first start-of-frame; every segment after SOI carries its length.
  size_t i = 2;
  while (i + 4 <= b.size()) {
    if (b[i] != 0xFF) break;
    uint8_t marker = b[i + 1];
    if (marker == 0xFF) {  // fill byte
      ++i;
      continue;
    }
    if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
      i += 2;
      continue;
    }
    uint16_t length = ReadBig16(b.data() + i + 2);
    if (length < 2) break;
    bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      if (i + 9 > b.size()) break;
      int h = ReadBig16(b.data() + i + 5), w = ReadBig16(b.data() + i + 7);
      if (w == 0 || h == 0) break;
      return PictureSize{w, h};
    }
    i += 2 + length;
  }
  if (error) *error = "damaged JPEG: no frame header";
  return std::nullopt;
}

}  // namespace

GraphicsBackend* GraphicsBackend::Find() {
  Runtime* run = Runtime::CurrentOrNull();
  auto* slot = run ? run->FindService<GraphicsBackendSlot>() : nullptr;
  return slot ? slot->backend.get() : nullptr;
}

GraphicsBackend& GraphicsBackend::Current() {
  if (GraphicsBackend* b = Find()) return *b;
  throw std::logic_error("this run has no graphics backend (its start-up declares the backends' types)");
}

void GraphicsBackend::Install(std::shared_ptr<GraphicsBackend> backend) {
  Runtime::Current().Service<GraphicsBackendSlot>().backend = std::move(backend);
}

std::optional<CapturedFrame> CaptureFrame(int channels, std::string* error) {
  GraphicsBackend* backend = GraphicsBackend::Find();
  RenderDevice* device = backend ? backend->device() : nullptr;
  CapturedFrame frame;
  if (!device || !device->ReadPixels(frame.pixels, frame.width, frame.height)) {
    if (error) *error = device ? "no frame has been drawn yet" : "this run draws no frames ([Engine] Video = null)";
    return std::nullopt;
  }
  if (channels == 3) {
    size_t n = static_cast<size_t>(frame.width) * frame.height;
    for (size_t i = 0; i < n; ++i)
      for (int c = 0; c < 3; ++c) frame.pixels[i * 3 + c] = frame.pixels[i * 4 + c];
    frame.pixels.resize(n * 3);
    frame.channels = 3;
  }
  return frame;
}

std::vector<uint8_t> CaptureFramePng(int channels, std::string* error) {
  auto frame = CaptureFrame(channels, error);
  if (!frame) return {};
  auto png = GraphicsBackend::Current().EncodePng(frame->pixels, frame->width, frame->height, frame->channels);
  if (png.empty() && error) *error = "the frame could not be encoded as PNG";
  return png;
}

std::optional<PictureSize> ReadPictureSize(std::span<const uint8_t> b, std::string* error) {
  static constexpr uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (b.size() >= 8 && std::equal(kPng, kPng + 8, b.begin())) return PngSize(b, error);
  if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return JpegSize(b, error);
  if (error) *error = b.empty() ? "empty picture data" : "not a picture: neither PNG nor JPEG";
  return std::nullopt;
}

bool PictureSizeAllowed(PictureSize s, std::string* error) {
  if (s.width > kMaxPictureSide || s.height > kMaxPictureSide ||
      int64_t{s.width} * s.height > kMaxPicturePixels) {
    if (error)
      *error = fmt::format("picture of {} × {} pixels is larger than allowed ({} pixels a side, {} in all)", s.width,
                           s.height, kMaxPictureSide, kMaxPicturePixels);
    return false;
  }
  return true;
}

}  // namespace quen::engine
