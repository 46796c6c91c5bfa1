// 10,000 running tweens stepped by the tween layer, beside a plain loop that moves the same
// 10,000 transforms along the same curve: the layer's cost per tween per frame.
#include <benchmark/benchmark.h>

#include <tweeny/easing.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "bench/bench_report.h"
#include "platform/core/core_types.h"
#include "platform/core/runtime.h"
#include "platform/core/world.h"
#include "platform/tween/tween.h"
#include "platform/tween/tween_types.h"

namespace {

using namespace quen::engine;

constexpr int kTweens = 10000;
constexpr double kFrame = 1.0 / 60;

// A run with 10,000 objects, each moving from where it is to 100 units right of it over a long
// time (so that none ends while measured), along OutQuad.
struct Scene {
  Runtime run;
  std::vector<Transform*> transforms;
  Scene() {
    run.MakeCurrent();
    DeclareTypes(tween::TweenTypes());
    for (int i = 0; i < kTweens; ++i) {
      Transform* t = GameObject::Create("T")->transform();
      t->localPosition = {static_cast<float>(i), 0, 0};
      transforms.push_back(t);
    }
  }
};

void BM_TweenLayer(benchmark::State& state) {
  Scene scene;
  for (Transform* t : scene.transforms)
    tween::LocalMove(t, t->localPosition + Vector3{100, 0, 0}, 1e6f)->SetEase(tween::Ease::OutQuad);
  auto& system = tween::TweenSystem::Current();
  system.Step(kFrame);  // every tween started: what is measured is running tweens
  for (auto _ : state) system.Step(kFrame);
  benchmark::DoNotOptimize(scene.transforms.front()->localPosition);
  state.SetItemsProcessed(state.iterations() * kTweens);
}

// The same motion written out: elapsed time, the curve, the lerp, the write.
void BM_PlainLoop(benchmark::State& state) {
  Scene scene;
  struct Motion {
    Transform* t;
    double elapsed;
    float duration;
    Vector3 from, to;
  };
  std::vector<Motion> motions;
  for (Transform* t : scene.transforms) motions.push_back({t, 0, 1e6f, t->localPosition, t->localPosition + Vector3{100, 0, 0}});
  for (auto _ : state) {
    for (Motion& m : motions) {
      m.elapsed += kFrame;
      float p = m.elapsed >= m.duration ? 1.f : static_cast<float>(m.elapsed / m.duration);
      float e = tweeny::easing::quadraticOut.run(p, 0.f, 1.f);
      m.t->localPosition = m.from + (m.to - m.from) * e;
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kTweens);
}

BENCHMARK(BM_TweenLayer)->Unit(benchmark::kMicrosecond)->Apply(quen::bench::Fastest);
BENCHMARK(BM_PlainLoop)->Unit(benchmark::kMicrosecond)->Apply(quen::bench::Fastest);

}  // namespace

int main(int argc, char** argv) {
  quen::bench::InitializeInterleaved(argc, argv);
  quen::bench::SummaryReporter reporter([](const quen::bench::Times& t) {
    auto per_tween = [&](const char* name) { return t.count(name) ? t.at(name) * 1000 / kTweens : 0.0; };  // us → ns
    std::printf("\n10,000 running tweens: %.2f ns per tween per frame; the plain loop: %.2f ns; "
                "tween layer / plain loop: %.2fx (target <= 2x)\n",
                per_tween("BM_TweenLayer"), per_tween("BM_PlainLoop"), quen::bench::Ratio(t, "BM_TweenLayer", "BM_PlainLoop"));
  });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
