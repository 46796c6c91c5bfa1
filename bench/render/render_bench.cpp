// The renderer against what it stands on, in one run:
// - a frame of a 200-element window (100 images from one atlas, 100 static texts) with the
//   software renderer, beside a hand-written SDL loop that copies the same textures into the same
//   rectangles (target: at most 1.3×);
// - 100 static texts beside 100 images of the same size: a frame where nothing changed
//   rasterises no text (target: at most 1.1×);
// - preloading a downloaded sheet of 500 sprites: microseconds and frames per sprite;
// - the peak texture memory of the demo app up to its lobby (headless, offline), printed.
#include <benchmark/benchmark.h>

#include <SDL.h>

#include <cstdio>
#include <fstream>

#include "assets/texture_packer_loader.h"
#include "bench/bench_report.h"
#include "bench/forwarding_device.h"
#include "download/download_mng.h"
#include "main/commands.h"
#include "platform/backends/backends.h"
#include "platform/base/log.h"
#include "platform/core/application.h"
#include "platform/core/runtime.h"
#include "platform/core/world.h"
#include "platform/graphics/graphics_backend.h"
#include "platform/ui/canvas_renderer.h"
#include "platform/ui/ui_components.h"
#include "platform/ui/ui_types.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace quen;
using namespace quen::engine;
using namespace quen::engine::UI;

const TypeTable& BenchTypes() {
  static const TypeTable table{"render-bench", {&BackendsTypes, &UITypes}, {}};
  return table;
}

// A device that draws through the real one and writes down each upright copy it was asked for,
// so that the hand-written loop can copy exactly the same.
class Recorder final : public bench::ForwardingDevice {
 public:
  struct Copy {
    const Texture2D* texture;
    SDL_FRect dst;
    SDL_Rect src;
  };
  using ForwardingDevice::ForwardingDevice;
  void DrawGeometry(const Texture2D* t, std::span<const RenderVertex> v, std::span<const int> i) override {
    if (t && v.size() == 4) {
      float tw = static_cast<float>(t->width()), th = static_cast<float>(t->height());
      copies.push_back({t, {v[1].position.x, v[1].position.y, v[2].position.x - v[1].position.x, v[0].position.y - v[1].position.y},
                        {static_cast<int>(v[1].uv.x * tw + 0.5f), static_cast<int>(v[1].uv.y * th + 0.5f),
                         static_cast<int>((v[2].uv.x - v[1].uv.x) * tw + 0.5f), static_cast<int>((v[0].uv.y - v[1].uv.y) * th + 0.5f)}});
    }
    ForwardingDevice::DrawGeometry(t, v, i);
  }
  std::vector<Copy> copies;
};

// A window of images and texts in a grid, in a run of its own on a 1280 × 720 offscreen frame.
class Scene {
 public:
  Scene(int images, int texts) {
    run_.MakeCurrent();
    Application::SetPersistentDataPath(dir_ / "data");
    Screen::SetSize(1280, 720);
    DeclareTypes(BenchTypes());
    atlas_ = std::make_shared<Texture2D>(256, 256);
    for (int i = 0; i < 64; ++i)
      atlas_->FillRect((i % 8) * 32, (i / 8) * 32, 32, 32, {static_cast<float>(i % 8) / 8, static_cast<float>(i / 8) / 8, 0.5f, 1});
    GameObject* canvas = GameObject::Create("Window");
    canvas->AddComponent<RectTransform>();
    canvas->AddComponent<Canvas>();
    for (int i = 0; i < images + texts; ++i) {
      GameObject* go = GameObject::Create("E" + std::to_string(i), canvas);
      auto* rt = go->AddComponent<RectTransform>();
      rt->sizeDelta = {96, 28};
      rt->anchoredPosition = {-580.f + static_cast<float>(i % 12) * 105, 330.f - static_cast<float>(i / 12) * 38};
      if (i < images) {
        go->AddComponent<Image>()->sprite =
            std::make_shared<Sprite>("s", atlas_, engine::Rect(static_cast<float>((i % 8) * 32), static_cast<float>((i / 8 % 8) * 32), 32, 32));
      } else {
        auto* text = go->AddComponent<Text>();
        text->text = "Slot " + std::to_string(i);
        text->fontSize = 18;
      }
    }
  }
  RenderDevice& device() { return *GraphicsBackend::Current().device(); }

 private:
  test::TempDir dir_;
  Runtime run_;
  std::shared_ptr<Texture2D> atlas_;
};

void BM_WindowFrame(benchmark::State& state) {
  Scene scene(100, 100);
  RenderCanvases(scene.device());  // first frame: uploads and rasterisation
  for (auto _ : state) RenderCanvases(scene.device());
  state.counters["text_rasterized"] = static_cast<double>(CurrentRenderStats().textRasterized);
}

// The same copies with SDL alone: its software renderer on a surface of the frame's size, each
// picture uploaded once, one SDL_RenderCopyF per element.
void BM_HandWrittenSdl(benchmark::State& state) {
  Scene scene(100, 100);
  Recorder recorder(scene.device());
  RenderCanvases(recorder);
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, 1280, 720, 32, SDL_PIXELFORMAT_RGBA32);
  SDL_Renderer* renderer = SDL_CreateSoftwareRenderer(surface);
  std::map<const Texture2D*, SDL_Texture*> textures;
  for (const auto& c : recorder.copies) {
    if (textures.count(c.texture)) continue;
    SDL_Texture* t = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STATIC, c.texture->width(), c.texture->height());
    SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
    SDL_SetTextureScaleMode(t, SDL_ScaleModeLinear);
    SDL_UpdateTexture(t, nullptr, c.texture->pixels().data(), c.texture->width() * 4);
    textures[c.texture] = t;
  }
  for (auto _ : state) {
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    for (const auto& c : recorder.copies) SDL_RenderCopyF(renderer, textures[c.texture], &c.src, &c.dst);
    SDL_RenderFlush(renderer);
  }
  state.counters["copies"] = static_cast<double>(recorder.copies.size());
  for (auto& [k, t] : textures) SDL_DestroyTexture(t);
  SDL_DestroyRenderer(renderer);
  SDL_FreeSurface(surface);
}

void BM_100StaticTexts(benchmark::State& state) {
  Scene scene(0, 100);
  RenderCanvases(scene.device());
  int64_t before = CurrentRenderStats().textRasterized;
  for (auto _ : state) RenderCanvases(scene.device());
  state.counters["rasterized_while_timed"] = static_cast<double>(CurrentRenderStats().textRasterized - before);
}

void BM_100Images(benchmark::State& state) {
  Scene scene(100, 0);
  RenderCanvases(scene.device());
  for (auto _ : state) RenderCanvases(scene.device());
}

// A sheet of 500 sprites of 8 × 8 in the download root, preloaded over frames.
void BM_PreloadSheet500(benchmark::State& state) {
  test::TempDir dir;
  Runtime run;
  run.MakeCurrent();
  Application::SetPersistentDataPath(dir / "data");
  DeclareTypes(DownloadTypes());
  GameObject::Create("DownloadMng")->AddComponent<DownloadMng_quen>();
  auto* loader = GameObject::Create("Sheets")->AddComponent<TexturePackerLoader_quen>();
  auto root = dir / "data" / "Resources";
  std::filesystem::create_directories(root);
  Texture2D picture(200, 160);
  auto png = picture.EncodeToPNG();
  std::ofstream(root / "sheet.png", std::ios::binary).write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  std::ofstream sheet(root / "sheet.tpsheet");
  for (int i = 0; i < 500; ++i) sheet << "s" << i << ";" << (i % 25) * 8 << ";" << (i / 25) * 8 << ";8;8;0.5;0.5\n";
  sheet.close();
  int64_t frames = 0;
  for (auto _ : state) {
    loader->clearCache();
    loader->preLoadDownloadPackImage({"sheet"}, false);
    while (loader->getLoadingPackCount() > 0) {
      World::Get().RunFrame();
      ++frames;
    }
  }
  state.counters["sprites"] = static_cast<double>(loader->m_pAtlasDic.at("sheet").size());
  state.counters["frames_per_sprite"] = static_cast<double>(frames) / static_cast<double>(state.iterations()) / 500.0;
}

BENCHMARK(BM_WindowFrame)->Unit(benchmark::kMicrosecond)->Apply(quen::bench::Fastest);
BENCHMARK(BM_HandWrittenSdl)->Unit(benchmark::kMicrosecond)->Apply(quen::bench::Fastest);
BENCHMARK(BM_100StaticTexts)->Unit(benchmark::kMicrosecond)->Apply(quen::bench::Fastest);
BENCHMARK(BM_100Images)->Unit(benchmark::kMicrosecond)->Apply(quen::bench::Fastest);
BENCHMARK(BM_PreloadSheet500)->Unit(benchmark::kMillisecond)->Iterations(3);

// The demo app run headless and offline until its lobby is done: the most texture memory the
// frame held at once.
void DemoTextureMemory() {
  Runtime runtime;
  test::TempDir data;
  cli::RunOptions o;
  o.frames = 600;
  o.data = (data / "data").string();
  std::filesystem::path app = std::filesystem::path(QUEN_BINARY_DIR) / "apps" / "demo";
  if (!std::filesystem::exists(app)) {
    std::printf("demo app not built (%s): no texture memory figure\n", app.c_str());
    return;
  }
  log::SetStderrLevel(log::Level::Warning);
  cli::RunApp(runtime, app, o);
  Runtime::Scope scope(runtime);
  if (auto* device = GraphicsBackend::Current().device())
    std::printf("demo up to its lobby: peak texture memory %.2f MiB (%lld uploads)\n",
                static_cast<double>(device->peakTextureBytes()) / (1 << 20), static_cast<long long>(device->uploads()));
}

}  // namespace

int main(int argc, char** argv) {
  quen::bench::InitializeInterleaved(argc, argv);
  quen::bench::SummaryReporter reporter([](const quen::bench::Times& t) {
    std::printf("\n200-element window frame / hand-written SDL loop: %.2fx (target <= 1.3x)\n",
                quen::bench::Ratio(t, "BM_WindowFrame", "BM_HandWrittenSdl"));
    std::printf("100 static texts / 100 images: %.2fx (target <= 1.1x)\n", quen::bench::Ratio(t, "BM_100StaticTexts", "BM_100Images"));
    if (t.count("BM_PreloadSheet500/iterations:3"))
      std::printf("preloading a sheet of 500 sprites: %.1f us per sprite\n", t.at("BM_PreloadSheet500/iterations:3") * 1000 / 500);
  });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  DemoTextureMemory();
  benchmark::Shutdown();
  return 0;
}
