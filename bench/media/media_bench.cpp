// Skeletons, particles, sound and web pictures, each beside what it stands on, in one run:
// - 50 skeleton graphics of 30 bones posed and drawn per frame (the frame: their updates, the
//   layout, the renderer) beside SDL_RenderGeometry drawing the same triangles alone (posing alone
//   is bench_spine's);
// - 10,000 live particles: a simulation step beside a plain loop over as many structs, and their
//   drawing (mesh and renderer) beside SDL_RenderGeometry of the same quads;
// - a second of sound mixed per effect channel by the capture backend, beside SDL_mixer mixing the
//   same channels on SDL's disk driver (writing to /dev/null as fast as it can);
// - 200 web pictures from the loopback content server: a first run, a cached run (a new run over
//   the same data folder), and plain web requests for the same pictures.
#include <benchmark/benchmark.h>

#include <SDL.h>
#include <SDL_mixer.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "bench/bench_report.h"
#include "bench/bench_skeleton.h"
#include "bench/forwarding_device.h"
#include "download/download_mng.h"
#include "download/web_image_manager.h"
#include "platform/audio/capture/capture_audio.h"
#include "platform/backends/backends.h"
#include "platform/base/log.h"
#include "platform/core/application.h"
#include "platform/core/runtime.h"
#include "platform/core/world.h"
#include "platform/graphics/graphics_backend.h"
#include "platform/spine/ui/skeleton_graphic.h"
#include "platform/spine/ui/spine_ui_types.h"
#include "platform/ui/canvas_renderer.h"
#include "platform/ui/particle_system.h"
#include "tests/support/temp_dir.h"
#include "tools/contentserver/content_server.h"

namespace {

using namespace quen;
using namespace quen::engine;
using namespace quen::engine::UI;

constexpr int kSkeletons = 50;
constexpr int kParticles = 10000;
constexpr int kPictures = 200;

const TypeTable& SceneTypes() {
  static const TypeTable table{"media-bench", {&BackendsTypes, &spine::SpineUITypes}, {}};
  return table;
}

// Draws through the real device and keeps each call's triangles, so that SDL alone can draw the
// very same ones.
class GeometryRecorder final : public bench::ForwardingDevice {
 public:
  struct Call {
    const Texture2D* texture;
    RenderBlend blend;
    std::vector<SDL_Vertex> vertices;
    std::vector<int> indices;
  };
  using ForwardingDevice::ForwardingDevice;
  void SetBlend(RenderBlend blend) override {
    blend_ = blend;
    ForwardingDevice::SetBlend(blend);
  }
  void DrawGeometry(const Texture2D* t, std::span<const RenderVertex> v, std::span<const int> i) override {
    Call call{t, blend_, {}, {i.begin(), i.end()}};
    // Colours rounded as the device rounds them: SDL draws pure white faster than almost-white.
    auto channel = [](float c) { return static_cast<Uint8>(std::lround(std::clamp(c, 0.f, 1.f) * 255.f)); };
    for (const RenderVertex& x : v)
      call.vertices.push_back({{x.position.x, x.position.y},
                               {channel(x.color.r), channel(x.color.g), channel(x.color.b), channel(x.color.a)},
                               {x.uv.x, x.uv.y}});
    calls.push_back(std::move(call));
    ForwardingDevice::DrawGeometry(t, v, i);
  }
  std::vector<Call> calls;

 private:
  RenderBlend blend_ = RenderBlend::Normal;
};

// SDL's software renderer on a 1280 x 720 surface drawing recorded calls, each texture uploaded once.
class SdlReplay {
 public:
  explicit SdlReplay(const std::vector<GeometryRecorder::Call>& calls) : calls_(calls) {
    surface_ = SDL_CreateRGBSurfaceWithFormat(0, 1280, 720, 32, SDL_PIXELFORMAT_RGBA32);
    renderer_ = SDL_CreateSoftwareRenderer(surface_);
    for (const auto& c : calls_) {
      if (!c.texture || textures_.count(c.texture)) continue;
      SDL_Texture* t = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STATIC, c.texture->width(),
                                         c.texture->height());
      SDL_SetTextureScaleMode(t, SDL_ScaleModeLinear);
      SDL_UpdateTexture(t, nullptr, c.texture->pixels().data(), c.texture->width() * 4);
      textures_[c.texture] = t;
    }
  }
  ~SdlReplay() {
    for (auto& [k, t] : textures_) SDL_DestroyTexture(t);
    SDL_DestroyRenderer(renderer_);
    SDL_FreeSurface(surface_);
  }
  void Frame() {
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    for (const auto& c : calls_) {
      SDL_Texture* t = c.texture ? textures_[c.texture] : nullptr;
      SDL_BlendMode mode = c.blend == RenderBlend::Additive ? SDL_BLENDMODE_ADD : SDL_BLENDMODE_BLEND;
      if (t) SDL_SetTextureBlendMode(t, mode);
      SDL_SetRenderDrawBlendMode(renderer_, mode);
      SDL_RenderGeometry(renderer_, t, c.vertices.data(), static_cast<int>(c.vertices.size()), c.indices.data(),
                         static_cast<int>(c.indices.size()));
    }
    SDL_RenderFlush(renderer_);
  }

 private:
  const std::vector<GeometryRecorder::Call>& calls_;
  SDL_Surface* surface_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  std::map<const Texture2D*, SDL_Texture*> textures_;
};

// A run of its own on a 1280 x 720 offscreen frame with one canvas.
class Stage {
 public:
  Stage() {
    run_.MakeCurrent();
    Application::SetPersistentDataPath(dir_ / "data");
    Screen::SetSize(1280, 720);
    DeclareTypes(SceneTypes());
    canvas_ = GameObject::Create("Canvas");
    canvas_->AddComponent<RectTransform>();
    canvas_->AddComponent<Canvas>();
  }
  GameObject* Place(const std::string& name, Vector2 at) {
    GameObject* go = GameObject::Create(name, canvas_);
    auto* rt = go->AddComponent<RectTransform>();
    rt->sizeDelta = {10, 10};
    rt->anchoredPosition = at;
    return go;
  }
  RenderDevice& device() { return *GraphicsBackend::Current().device(); }

 private:
  test::TempDir dir_;
  Runtime run_;
  GameObject* canvas_;
};

// ---------------------------------------------------------------- skeletons

class SkeletonStage : public Stage {
 public:
  SkeletonStage() {
    auto page = std::make_shared<Texture2D>(64, 64);
    page->FillRect(0, 0, 64, 64, {0.9f, 0.6f, 0.2f, 1});
    page->FillRect(8, 8, 16, 16, {0.2f, 0.5f, 0.9f, 1});
    page->set_name("bench");
    auto atlas = spine::SpineAtlasAsset::CreateRuntimeInstance(bench::SkeletonAtlas(), {page}, nullptr, true, "bench.atlas");
    auto data = spine::SkeletonDataAsset::CreateRuntimeInstance(bench::MakeSkeleton(2, 5), atlas, true, 0.01f, "bench.json");
    for (int i = 0; i < kSkeletons; ++i) {
      GameObject* go = Place("S" + std::to_string(i), {-560.f + static_cast<float>(i % 10) * 125, -260.f + static_cast<float>(i / 10) * 130});
      auto* g = go->AddComponent<spine::SkeletonGraphic>();
      g->skeletonDataAsset = data;
      g->Initialize(true);
      g->StateHandle()->SetAnimation(0, "anim0", true)->SetTrackTime(0.02f * static_cast<float>(i));
      g->StateHandle()->SetAnimation(1, "anim1", true)->SetAlpha(0.5f);
    }
  }
};

void BM_SkeletonsPosedAndDrawn(benchmark::State& st) {
  SkeletonStage stage;
  World::Get().RunFrame();
  for (auto _ : st) World::Get().RunFrame();
}

void BM_SkeletonTrianglesSdlAlone(benchmark::State& st) {
  SkeletonStage stage;
  World::Get().RunFrame();
  GeometryRecorder recorder(stage.device());
  RenderCanvases(recorder);
  SdlReplay replay(recorder.calls);
  for (auto _ : st) replay.Frame();
}

// ---------------------------------------------------------------- particles

class ParticleStage : public Stage {
 public:
  ParticleStage() {
    GameObject* go = Place("Fx", {0, 0});
    go->SetActive(false);
    ps = go->AddComponent<ParticleSystem>();
    ps->playOnAwake = false;
    ps->maxParticles = kParticles;
    ps->shape = ParticleShape::Circle;
    ps->radius = 300;
    ps->startSpeed = {-20, 20};
    ps->startLifetime = {1e5f, 1e5f};
    ps->startSize = {4, 8};
    // Turned: an upright quad would be copied as a rectangle instead (the renderer's fast path).
    ps->startRotation = {5, 85};
    ps->rotationSpeed = {-90, 90};
    ps->gravity = {0, -0.01f};
    ps->colorOverLifetime = {{0, {1, 1, 1, 1}}, {1, {1, 0.5f, 0, 1}}};
    ps->sizeOverLifetime = {{0, 1}, {1, 0.5f}};
    ps->texture = std::make_shared<Texture2D>(8, 8);
    ps->texture->FillRect(0, 0, 8, 8, {1, 1, 1, 1});
    go->SetActive(true);
    ps->Emit(kParticles);
  }
  ParticleSystem* ps;
};

void BM_ParticlesSimulated(benchmark::State& st) {
  ParticleStage stage;
  for (auto _ : st) stage.ps->Simulate(1.f / 60);
  if (stage.ps->particleCount() != kParticles) st.SkipWithError("particles died");
}

// The floor of a simulation step: age, fall and move as many plain structs.
void BM_ParticleStructLoop(benchmark::State& st) {
  struct P {
    float x, y, vx, vy, age, rot, spin;
  };
  std::vector<P> ps(kParticles);
  for (size_t i = 0; i < ps.size(); ++i) ps[i] = {static_cast<float>(i % 100), static_cast<float>(i / 100), 1, 2, 0, 0, 3};
  const float dt = 1.f / 60;
  for (auto _ : st) {
    for (P& p : ps) {
      p.age += dt;
      p.vy -= 0.01f * dt;
      p.x += p.vx * dt;
      p.y += p.vy * dt;
      p.rot += p.spin * dt;
    }
    benchmark::DoNotOptimize(ps.data());
    benchmark::ClobberMemory();
  }
}

void BM_ParticlesDrawn(benchmark::State& st) {
  ParticleStage stage;
  for (auto _ : st) RenderCanvases(stage.device());
}

void BM_ParticleQuadsSdlAlone(benchmark::State& st) {
  ParticleStage stage;
  GeometryRecorder recorder(stage.device());
  RenderCanvases(recorder);
  SdlReplay replay(recorder.calls);
  for (auto _ : st) replay.Frame();
}

// ---------------------------------------------------------------- sound

constexpr int kRate = 44100;

std::shared_ptr<AudioClip> SecondOfSound() {
  std::vector<int16_t> samples(static_cast<size_t>(kRate) * 2);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>((i * 37) % 20000 - 10000);
  return AudioClip::FromSamples(2, kRate, std::move(samples));
}

void BM_CaptureMixSecond(benchmark::State& st) {
  test::TempDir dir;
  CaptureAudioBackend capture((dir / "bench.wav").string());
  auto clip = SecondOfSound();
  for (int i = 0; i < st.range(0); ++i) capture.Play(clip, {0.3f, 1, true});
  std::vector<int16_t> out;
  for (auto _ : st) capture.MixInto(kRate, out);
  benchmark::DoNotOptimize(out.data());
}

std::atomic<int64_t> g_mixed_bytes{0};
void CountMixed(void*, Uint8*, int len) { g_mixed_bytes += len; }

// SDL_mixer on the disk driver: its thread mixes and writes to /dev/null back to back; a second of
// sound is what it takes to mix 44100 frames.
void BM_SdlMixerMixSecond(benchmark::State& st) {
  setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
  setenv("SDL_DISKAUDIODELAY", "0", 1);
  SDL_SetHint(SDL_HINT_AUDIODRIVER, "disk");
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0 || Mix_OpenAudio(kRate, AUDIO_S16SYS, 2, 1024) != 0) {
    st.SkipWithError("SDL's disk audio driver did not open");
    return;
  }
  auto clip = SecondOfSound();
  Mix_AllocateChannels(static_cast<int>(std::max<int64_t>(st.range(0), 1)));
  Mix_Chunk* chunk = Mix_QuickLoad_RAW(reinterpret_cast<Uint8*>(const_cast<int16_t*>(clip->data().data())),
                                       static_cast<Uint32>(clip->data().size() * 2));
  for (int i = 0; i < st.range(0); ++i) {
    Mix_Volume(i, MIX_MAX_VOLUME * 3 / 10);
    Mix_PlayChannel(i, chunk, -1);
  }
  Mix_SetPostMix(&CountMixed, nullptr);
  const int64_t second = int64_t{kRate} * 4;
  for (auto _ : st) {
    g_mixed_bytes = 0;
    auto start = std::chrono::steady_clock::now();
    while (g_mixed_bytes < second) std::this_thread::yield();
    st.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  Mix_SetPostMix(nullptr, nullptr);
  Mix_HaltChannel(-1);
  Mix_FreeChunk(chunk);
  Mix_CloseAudio();
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

// ---------------------------------------------------------------- web pictures

const TypeTable& DownloadBenchTypes() { return DownloadTypes(); }

class PictureSite {
 public:
  PictureSite() {
    Runtime run;
    Runtime::Scope scope(run);
    DeclareTypes(SceneTypes());
    for (int i = 0; i < kPictures; ++i) {
      Texture2D t(64, 64);
      t.FillRect(0, 0, 64, 64, {static_cast<float>(i % 10) / 10, static_cast<float>(i / 10) / 20, 0.5f, 1});
      auto png = t.EncodeToPNG();
      test::WriteFile(dir_ / "site" / ("p" + std::to_string(i) + ".png"), std::string(png.begin(), png.end()));
    }
    server.Start();
  }
  std::string Url(int i) const { return server.url() + "p" + std::to_string(i) + ".png"; }
  test::TempDir dir_;
  contentserver::ContentServer server{dir_ / "site"};
};

PictureSite& Site() {
  static PictureSite site;
  return site;
}

// A run over `data` showing every picture in an image of its own; returns when all are shown.
void ShowAll(const std::filesystem::path& data) {
  Runtime run;
  Runtime::Scope scope(run);
  Application::SetPersistentDataPath(data);
  DeclareTypes(DownloadBenchTypes());
  GameObject::Create("DownloadMng")->AddComponent<DownloadMng_quen>();
  auto* web = GameObject::Create("WebImageManager")->AddComponent<WebImageManager_quen>();
  std::vector<Image*> images;
  for (int i = 0; i < kPictures; ++i) {
    GameObject* go = GameObject::Create("P");
    go->AddComponent<RectTransform>();
    images.push_back(go->AddComponent<Image>());
    web->SetAsyncImage(Site().Url(i), images.back(), false);
  }
  for (int frame = 0; frame < 100000; ++frame) {
    bool all = std::all_of(images.begin(), images.end(), [](Image* im) { return im->sprite != nullptr; });
    if (all) return;
    World::Get().RunFrame();
  }
}

int64_t g_first_requests = -1, g_cached_requests = -1;

void BM_WebPicturesFirstRun(benchmark::State& st) {
  int64_t requests = 0;
  for (auto _ : st) {
    st.PauseTiming();
    test::TempDir data;
    int before = Site().server.TotalRequests();
    st.ResumeTiming();
    ShowAll(data.path());
    requests = Site().server.TotalRequests() - before;
  }
  st.counters["requests"] = static_cast<double>(requests);
  g_first_requests = requests;
}

void BM_WebPicturesCachedRun(benchmark::State& st) {
  test::TempDir data;
  ShowAll(data.path());
  int64_t requests = 0;
  for (auto _ : st) {
    int before = Site().server.TotalRequests();
    ShowAll(data.path());
    requests = Site().server.TotalRequests() - before;
  }
  st.counters["requests"] = static_cast<double>(requests);
  g_cached_requests = requests;
}

// The same pictures fetched and decoded by plain web requests: no cache, no sprites, no files.
void BM_WebPicturesPlainRequests(benchmark::State& st) {
  for (auto _ : st) {
    Runtime run;
    Runtime::Scope scope(run);
    DeclareTypes(DownloadBenchTypes());
    std::vector<std::shared_ptr<WebRequest>> requests;
    for (int i = 0; i < kPictures; ++i) requests.push_back(WebRequest::GetTexture(Site().Url(i)));
    for (auto& r : requests) r->Send();
    while (std::any_of(requests.begin(), requests.end(), [](const auto& r) { return !r->isDone(); })) World::Get().RunFrame();
  }
}

}  // namespace

int main(int argc, char** argv) {
  quen::bench::InitializeInterleaved(argc, argv);
  quen::log::SetStderrLevel(quen::log::Level::Warning);  // the web pictures' lines, a thousand per run
  using quen::bench::Fastest;
  benchmark::RegisterBenchmark("BM_SkeletonsPosedAndDrawn", BM_SkeletonsPosedAndDrawn)->Unit(benchmark::kMicrosecond)->Apply(Fastest);
  benchmark::RegisterBenchmark("BM_SkeletonTrianglesSdlAlone", BM_SkeletonTrianglesSdlAlone)->Unit(benchmark::kMicrosecond)->Apply(Fastest);
  benchmark::RegisterBenchmark("BM_ParticlesSimulated", BM_ParticlesSimulated)->Unit(benchmark::kMicrosecond)->Apply(Fastest);
  benchmark::RegisterBenchmark("BM_ParticleStructLoop", BM_ParticleStructLoop)->Unit(benchmark::kMicrosecond)->Apply(Fastest);
  benchmark::RegisterBenchmark("BM_ParticlesDrawn", BM_ParticlesDrawn)->Unit(benchmark::kMicrosecond)->Apply(Fastest);
  benchmark::RegisterBenchmark("BM_ParticleQuadsSdlAlone", BM_ParticleQuadsSdlAlone)->Unit(benchmark::kMicrosecond)->Apply(Fastest);
  for (int n : {0, 8, 32}) {
    benchmark::RegisterBenchmark(("BM_CaptureMixSecond/" + std::to_string(n)).c_str(), BM_CaptureMixSecond)
        ->Arg(n)->Unit(benchmark::kMicrosecond)->Apply(Fastest);
    benchmark::RegisterBenchmark(("BM_SdlMixerMixSecond/" + std::to_string(n)).c_str(), BM_SdlMixerMixSecond)
        ->Arg(n)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(20)->Apply(Fastest);
  }
  for (auto [name, fn] : {std::pair{"BM_WebPicturesFirstRun", &BM_WebPicturesFirstRun},
                          std::pair{"BM_WebPicturesCachedRun", &BM_WebPicturesCachedRun},
                          std::pair{"BM_WebPicturesPlainRequests", &BM_WebPicturesPlainRequests}})
    benchmark::RegisterBenchmark(name, fn)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(5)
        ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
        ->ReportAggregatesOnly(true);
  quen::bench::SummaryReporter reporter([](const quen::bench::Times& t) {
    using quen::bench::Ratio;
    auto at = [&](const char* k) { return t.count(k) ? t.at(k) : 0.0; };
    std::printf("\nSkeletons: %d of %d bones posed and drawn per frame: %.2f us per skeleton; %.1fx SDL_RenderGeometry "
                "drawing the same triangles alone (%.2f us per skeleton)\n",
                kSkeletons, quen::bench::kSkeletonBones, at("BM_SkeletonsPosedAndDrawn") / kSkeletons,
                Ratio(t, "BM_SkeletonsPosedAndDrawn", "BM_SkeletonTrianglesSdlAlone"), at("BM_SkeletonTrianglesSdlAlone") / kSkeletons);
    std::printf("Particles: %d live: simulation %.4f us per particle per frame (%.1fx a plain loop over as many "
                "structs); drawing %.4f us per particle per frame (%.2fx SDL_RenderGeometry of the same quads)\n",
                kParticles, at("BM_ParticlesSimulated") / kParticles, Ratio(t, "BM_ParticlesSimulated", "BM_ParticleStructLoop"),
                at("BM_ParticlesDrawn") / kParticles, Ratio(t, "BM_ParticlesDrawn", "BM_ParticleQuadsSdlAlone"));
    for (int n : {8, 32}) {
      auto key = [&](const char* b, int c) { return std::string(b) + "/" + std::to_string(c); };
      double capture = (at(key("BM_CaptureMixSecond", n).c_str()) - at(key("BM_CaptureMixSecond", 0).c_str())) / n;
      double mixer = (at(key("BM_SdlMixerMixSecond", n).c_str()) - at(key("BM_SdlMixerMixSecond", 0).c_str())) / n;
      std::printf("Sound, %d channels: %.1f us per channel per second of sound mixed by the capture backend; "
                  "SDL_mixer alone %.1f us (%.2fx)\n", n, capture, mixer, mixer > 0 ? capture / mixer : 0.0);
    }
    std::printf("Web pictures, %d from the loopback content server: first run %.1f ms with %lld requests, cached run "
                "%.1f ms with %lld (%.1fx faster); plain web requests for them %.1f ms (first run %.2fx that)\n",
                kPictures, at("BM_WebPicturesFirstRun"), static_cast<long long>(g_first_requests),
                at("BM_WebPicturesCachedRun"), static_cast<long long>(g_cached_requests),
                Ratio(t, "BM_WebPicturesFirstRun", "BM_WebPicturesCachedRun"), at("BM_WebPicturesPlainRequests"),
                Ratio(t, "BM_WebPicturesFirstRun", "BM_WebPicturesPlainRequests"));
  });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
