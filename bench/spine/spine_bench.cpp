// Posing 50 skeletons of 30 bones each per frame — animation state update and apply (two tracks,
// a mix running), world transforms and the draw list — beside a plain loop of 30 affine matrix
// products per skeleton; and reading a 1 MB skeleton export beside RapidJSON parsing the same
// text alone. Prints µs per skeleton per frame, ms per build, and the ratios.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_report.h"
#include "bench/bench_skeleton.h"
#include "platform/spine/animation_state.h"
#include "platform/spine/draw_list.h"
#include "platform/spine/skeleton.h"
#include "platform/spine/skeleton_json.h"

namespace {

using namespace quen::spine;
using quen::bench::MakeSkeleton;

constexpr int kSkeletons = 50;
constexpr int kBones = 30;

const std::string& SmallJson() {
  static const std::string json = MakeSkeleton(2, 5);
  return json;
}

// About 1 MB: enough animations of 5 keys per bone timeline.
const std::string& LargeJson() {
  static const std::string json = [] {
    const size_t one = MakeSkeleton(1, 5).size() - MakeSkeleton(0, 5).size();
    const int n = static_cast<int>((1u << 20) / one) + 1;
    return MakeSkeleton(n, 5);
  }();
  return json;
}

struct Actor {
  Skeleton skeleton;
  AnimationState state;
  DrawList list;
  Actor(std::shared_ptr<const SkeletonData> data, std::shared_ptr<const AnimationStateData> state_data, int i)
      : skeleton(std::move(data)), state(std::move(state_data)) {
    state.SetAnimation(0, "anim0", true)->track_time = 0.02f * static_cast<float>(i);
    state.SetAnimation(1, "anim1", true)->alpha = 0.5f;
  }
};

void BM_PoseSkeletons(benchmark::State& st) {
  auto data = SkeletonJson::Parse(SmallJson(), "bench.json", nullptr);
  auto state_data = std::make_shared<AnimationStateData>(data);
  state_data->default_mix = 0.3f;
  std::vector<std::unique_ptr<Actor>> actors;
  for (int i = 0; i < kSkeletons; ++i) actors.push_back(std::make_unique<Actor>(data, state_data, i));
  int frame = 0;
  size_t vertices = 0;
  for (auto _ : st) {
    // Every second a new mix starts on each skeleton, so a mix is running much of the time.
    const bool switch_now = ++frame % 60 == 0;
    for (auto& a : actors) {
      if (switch_now) a->state.SetAnimation(0, (frame / 60) % 2 ? "anim1" : "anim0", true);
      a->state.Update(1 / 60.f);
      a->state.Apply(a->skeleton);
      a->skeleton.UpdateWorldTransform();
      a->list.Build(a->skeleton);
      vertices += a->list.vertices().size();
    }
  }
  benchmark::DoNotOptimize(vertices);
}

// The floor: for each skeleton, 30 products of 2x3 affine matrices down the same tree.
void BM_MatrixBaseline(benchmark::State& st) {
  struct M {
    float a, b, c, d, x, y;
  };
  std::vector<M> local(kBones), world(static_cast<size_t>(kBones) * kSkeletons);
  for (int i = 0; i < kBones; ++i) {
    const float r = static_cast<float>(i) * 0.1f;
    local[static_cast<size_t>(i)] = {std::cos(r), -std::sin(r), std::sin(r), std::cos(r), 12, 0};
  }
  for (auto _ : st) {
    for (int s = 0; s < kSkeletons; ++s) {
      M* w = &world[static_cast<size_t>(s) * kBones];
      w[0] = local[0];
      for (int i = 1; i < kBones; ++i) {
        const M& p = w[(i - 1) / 2];
        const M& l = local[static_cast<size_t>(i)];
        w[i] = {p.a * l.a + p.b * l.c, p.a * l.b + p.b * l.d, p.c * l.a + p.d * l.c, p.c * l.b + p.d * l.d,
                p.a * l.x + p.b * l.y + p.x, p.c * l.x + p.d * l.y + p.y};
      }
    }
    benchmark::DoNotOptimize(world.data());
    benchmark::ClobberMemory();
  }
}

void BM_BuildLargeSkeleton(benchmark::State& st) {
  const std::string& json = LargeJson();
  for (auto _ : st) {
    auto data = SkeletonJson::Parse(json, "large.json", nullptr);
    benchmark::DoNotOptimize(data.get());
  }
  st.counters["bytes"] = static_cast<double>(json.size());
}

void BM_RapidJsonParseOnly(benchmark::State& st) {
  const std::string& json = LargeJson();
  for (auto _ : st) {
    rapidjson::Document doc;
    doc.Parse(json.data(), json.size());
    benchmark::DoNotOptimize(doc.IsObject());
  }
}

}  // namespace

int main(int argc, char** argv) {
  quen::bench::InitializeInterleaved(argc, argv);
  benchmark::RegisterBenchmark("BM_PoseSkeletons", BM_PoseSkeletons)->Unit(benchmark::kMicrosecond)->Apply(quen::bench::Fastest);
  benchmark::RegisterBenchmark("BM_MatrixBaseline", BM_MatrixBaseline)->Unit(benchmark::kMicrosecond)->Apply(quen::bench::Fastest);
  benchmark::RegisterBenchmark("BM_BuildLargeSkeleton", BM_BuildLargeSkeleton)->Unit(benchmark::kMillisecond)->Apply(quen::bench::Fastest);
  benchmark::RegisterBenchmark("BM_RapidJsonParseOnly", BM_RapidJsonParseOnly)->Unit(benchmark::kMillisecond)->Apply(quen::bench::Fastest);
  quen::bench::SummaryReporter reporter([](const quen::bench::Times& t) {
    std::printf("\n%d skeletons of %d bones, per frame:\n", kSkeletons, kBones);
    if (t.count("BM_PoseSkeletons") && t.count("BM_MatrixBaseline"))
      std::printf("  posing (update, apply, world transforms, draw list): %.2f us per skeleton; "
                  "%.1fx a plain loop of %d matrix products (%.3f us per skeleton)\n",
                  t.at("BM_PoseSkeletons") / kSkeletons, quen::bench::Ratio(t, "BM_PoseSkeletons", "BM_MatrixBaseline"),
                  kBones, t.at("BM_MatrixBaseline") / kSkeletons);
    if (t.count("BM_BuildLargeSkeleton") && t.count("BM_RapidJsonParseOnly"))
      std::printf("  building a %.2f MB skeleton export: %.2f ms; %.2fx RapidJSON parsing it alone (%.2f ms)\n",
                  static_cast<double>(LargeJson().size()) / (1 << 20), t.at("BM_BuildLargeSkeleton"),
                  quen::bench::Ratio(t, "BM_BuildLargeSkeleton", "BM_RapidJsonParseOnly"), t.at("BM_RapidJsonParseOnly"));
  });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
