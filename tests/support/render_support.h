// Scenes built in code for the renderer's tests, and golden pictures: a frame is compared with a
// PNG kept in tests/golden/ channel by channel with a small tolerance. A mismatch writes the
// frame and a difference picture into the build tree and names both. With QUEN_UPDATE_GOLDEN=1
// in the environment (`make golden`) the frames are written as the new golden pictures instead.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/backends/backends.h"
#include "platform/base/config.h"
#include "platform/base/files.h"
#include "platform/core/application.h"
#include "platform/core/world.h"
#include "platform/graphics/graphics_backend.h"
#include "platform/graphics/texture.h"
#include "platform/ui/ui_components.h"
#include "platform/ui/ui_types.h"
#include "tests/support/run_fixture.h"

namespace quen::test {

using namespace engine;
using namespace engine::UI;

inline const TypeTable& RenderTestTypes() {
  static const TypeTable table{"render-test", {&BackendsTypes, &UITypes}, {}};
  return table;
}

// A rectangle object under `parent` (or a root), placed by anchors and anchoredPosition.
inline RectTransform* Rect(GameObject* parent, const std::string& name, Vector2 size, Vector2 pos = {},
                           Vector2 anchor = {0.5f, 0.5f}, Vector2 pivot = {0.5f, 0.5f}) {
  GameObject* go = GameObject::Create(name, parent);
  auto* rt = go->AddComponent<RectTransform>();
  rt->sizeDelta = size;
  rt->anchoredPosition = pos;
  rt->anchorMin = rt->anchorMax = anchor;
  rt->pivot = pivot;
  return rt;
}

inline GameObject* MakeCanvas(const std::string& name = "Canvas") {
  RectTransform* rt = Rect(nullptr, name, {100, 100});
  rt->gameObject()->AddComponent<Canvas>();
  return rt->gameObject();
}

inline Image* AddImage(RectTransform* rt, Color c, std::shared_ptr<Sprite> sprite = nullptr) {
  auto* image = rt->gameObject()->AddComponent<Image>();
  image->color = c;
  image->sprite = std::move(sprite);
  return image;
}

// A texture of stripes and a frame, so that cuts, borders and UV rectangles show.
inline std::shared_ptr<Texture2D> PatternTexture(int w, int h, int border) {
  auto t = std::make_shared<Texture2D>(w, h);
  t->FillRect(0, 0, w, h, {0.9f, 0.9f, 0.2f, 1});
  for (int x = 0; x < w; x += 8) t->FillRect(x, 0, 4, h, {0.2f, 0.6f, 0.9f, 1});
  t->FillRect(0, 0, w, border, {0.8f, 0.1f, 0.1f, 1});
  t->FillRect(0, h - border, w, border, {0.1f, 0.7f, 0.1f, 1});
  t->FillRect(0, 0, border, h, {0.1f, 0.1f, 0.1f, 1});
  t->FillRect(w - border, 0, border, h, {1, 1, 1, 1});
  return t;
}

inline CapturedFrame DrawFrame() {
  World::Get().RunFrame();
  std::string error;
  auto frame = CaptureFrame(4, &error);
  if (!frame) throw std::runtime_error("no frame: " + error);
  return *frame;
}

inline std::array<uint8_t, 4> PixelAt(const CapturedFrame& f, int x, int y) {
  const uint8_t* p = f.pixels.data() + (static_cast<size_t>(y) * f.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

inline std::filesystem::path GoldenDir() { return std::filesystem::path(QUEN_SOURCE_DIR) / "tests" / "golden"; }
inline std::filesystem::path GoldenOutDir() { return std::filesystem::path(QUEN_BINARY_DIR) / "tests" / "golden-out"; }

inline std::vector<uint8_t> ReadBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {(std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()};
}

// Compares a frame with tests/golden/<name>.png; on a mismatch writes <name>.actual.png and
// <name>.diff.png (differences in red over a dimmed frame) and fails naming them.
inline void ExpectGolden(const CapturedFrame& frame, const std::string& name, int tolerance = 8) {
  namespace fs = std::filesystem;
  std::string error;
  auto png = GraphicsBackend::Current().EncodePng(frame.pixels, frame.width, frame.height, 4);
  ASSERT_FALSE(png.empty());
  fs::path golden = GoldenDir() / (name + ".png");
  const char* update = std::getenv("QUEN_UPDATE_GOLDEN");
  if (update && std::string(update) == "1") {
    ASSERT_TRUE(WriteFileAtomically(golden.string(), png, &error)) << error;
    std::printf("golden picture written: %s\n", golden.c_str());
    return;
  }
  auto expected_bytes = ReadBytes(golden);
  auto expected = Texture2D::Decode(expected_bytes, TextureFormat::RGBA32, &error);
  fs::path actual_file = GoldenOutDir() / (name + ".actual.png"), diff_file = GoldenOutDir() / (name + ".diff.png");
  std::string why;
  int64_t off = 0, worst = 0;
  std::vector<uint8_t> diff(frame.pixels.size(), 0);
  if (!expected) {
    why = "no golden picture " + golden.string() + " (" + error + "); `make golden` writes it";
  } else if (expected->width() != frame.width || expected->height() != frame.height) {
    why = "the golden picture is " + std::to_string(expected->width()) + " × " + std::to_string(expected->height());
  } else {
    const auto& e = expected->pixels();
    for (size_t i = 0; i < frame.pixels.size(); i += 4) {
      int d = 0;
      for (int c = 0; c < 4; ++c) d = std::max(d, std::abs(int{frame.pixels[i + c]} - int{e[i + c]}));
      worst = std::max<int64_t>(worst, d);
      bool bad = d > tolerance;
      off += bad;
      for (int c = 0; c < 3; ++c) diff[i + c] = static_cast<uint8_t>(frame.pixels[i + c] / 4);
      if (bad) diff[i] = 255;
      diff[i + 3] = 255;
    }
    if (off > 0) why = std::to_string(off) + " pixel(s) differ by more than " + std::to_string(tolerance) +
                       " (at most " + std::to_string(worst) + ")";
  }
  if (why.empty()) return;
  WriteFileAtomically(actual_file.string(), png, &error);
  if (expected && expected->width() == frame.width && expected->height() == frame.height)
    WriteFileAtomically(diff_file.string(), GraphicsBackend::Current().EncodePng(diff, frame.width, frame.height, 4), &error);
  ADD_FAILURE() << name << ": " << why << "\n  actual: " << actual_file.string() << "\n  difference: " << diff_file.string();
}

class RenderTest : public RunFixture {
 protected:
  RenderTest() : RunFixture(&RenderTestTypes) {}
};

}  // namespace quen::test
