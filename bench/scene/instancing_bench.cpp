// Instancing a 1,000-object template, one component (besides the transform) on each object:
// time per object and peak heap per object, beside a baseline in the same run that builds the
// same tree by hand (GameObject::Create, AddComponent, field assignments).
#include <benchmark/benchmark.h>

#include "platform/core/core_types.h"
#include "platform/core/runtime.h"
#include "bench/bench_report.h"
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <string>

#include "platform/core/scene_loader.h"
#include "platform/core/world.h"
#include "platform/lua/class_builder.h"

using namespace quen::engine;

// ---------------------------------------------------------------- heap accounting

// Every plain operator new of this program is counted, so a measurement sees the live heap and its
// peak. Sizes come from malloc_usable_size, so new and delete agree without a header.
namespace {
size_t g_live = 0;
size_t g_peak = 0;

void* Counted(size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  g_live += malloc_usable_size(p);
  if (g_live > g_peak) g_peak = g_live;
  return p;
}
void Uncounted(void* p) {
  if (!p) return;
  g_live -= malloc_usable_size(p);
  std::free(p);
}
}  // namespace

void* operator new(size_t n) { return Counted(n); }
void* operator new[](size_t n) { return Counted(n); }
void operator delete(void* p) noexcept { Uncounted(p); }
void operator delete[](void* p) noexcept { Uncounted(p); }
void operator delete(void* p, size_t) noexcept { Uncounted(p); }
void operator delete[](void* p, size_t) noexcept { Uncounted(p); }

namespace {

class Spinner : public Behaviour {
  QUEN_REFLECT(Spinner)
 public:
  int index = 0;
  float speed = 1;
  Color tint;
  GameObject* owner = nullptr;
};

}  // namespace

QUEN_DEFINE_TYPE(Spinner, "Bench.Spinner", Behaviour) {
  type.Field<&Spinner::index>("index");
  type.Field<&Spinner::speed>("speed");
  type.Field<&Spinner::tint>("tint");
  type.Field<&Spinner::owner>("owner");
}

namespace {

constexpr int kObjects = 1000;
constexpr int kGroups = 9;  // root → 9 groups → 110 or 111 leaves each

std::string SpinnerEntry(int index) {
  return R"({"type": "Bench.Spinner", "fields": {"index": )" + std::to_string(index) +
         R"(, "speed": 2.5, "tint": "#ff8800", "owner": {"ref": ""}}})";
}

// The template: a root, kGroups groups, and leaves up to kObjects objects in all.
std::string TemplateJson() {
  std::string json = R"({"format": "quen.tree", "version": 1, "root": {"name": "Root", "components": [)" +
                     SpinnerEntry(0) + R"(], "children": [)";
  int made = 1 + kGroups;
  for (int g = 0; g < kGroups; ++g) {
    json += (g ? ", " : "") + std::string(R"({"name": "Group", "components": [)") + SpinnerEntry(g + 1) +
            R"(], "children": [)";
    int leaves = (kObjects - made) / (kGroups - g);
    for (int i = 0; i < leaves; ++i)
      json += (i ? ", " : "") + std::string(R"({"name": "Leaf", "components": [)") + SpinnerEntry(made + i) + "]}";
    made += leaves;
    json += "]}";
  }
  return json + "]}}";
}

GameObject* BuildByHand() {
  auto add = [](GameObject* go, int index, GameObject* root) {
    auto* s = go->AddComponent<Spinner>();
    s->index = index;
    s->speed = 2.5f;
    s->tint = Color(1, 0x88 / 255.0f, 0);
    s->owner = root ? root : go;
  };
  GameObject* root = GameObject::Create("Root");
  add(root, 0, nullptr);
  int made = 1 + kGroups;
  for (int g = 0; g < kGroups; ++g) {
    GameObject* group = GameObject::Create("Group", root);
    add(group, g + 1, root);
    int leaves = (kObjects - made) / (kGroups - g);
    for (int i = 0; i < leaves; ++i) add(GameObject::Create("Leaf", group), made + i, root);
    made += leaves;
  }
  return root;
}

std::map<std::string, double> g_bytes_per_object;

// Times `make` per object; the teardown is outside the timing. The first run also records the
// heap peak above the starting level, per object.
template <class Make>
void RunInstancing(benchmark::State& state, const char* name, Make make) {
  {
    size_t before = g_live;
    g_peak = g_live;
    GameObject* root = make();
    g_bytes_per_object[name] = static_cast<double>(g_peak - before) / kObjects;
    Object::DestroyImmediate(root);
    World::Get().RunFrame();
  }
  for (auto _ : state) {
    GameObject* root = make();
    benchmark::DoNotOptimize(root);
    state.PauseTiming();
    Object::DestroyImmediate(root);
    // A frame empties the world's list of behaviours waiting for Start, which only frames do.
    World::Get().RunFrame();
    state.ResumeTiming();
  }
  state.counters["per_object"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kObjects,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["peak_bytes_per_object"] = g_bytes_per_object[name];
}

std::shared_ptr<ObjectTree>& Tree() {
  static std::shared_ptr<ObjectTree> tree = ObjectTree::Parse(TemplateJson(), "bench.prefab");
  return tree;
}

void BM_HandBuilt_Baseline(benchmark::State& state) {
  World::Get().Clear();
  RunInstancing(state, "BM_HandBuilt_Baseline", BuildByHand);
}

void BM_InstantiateTemplate(benchmark::State& state) {
  World::Get().Clear();
  RunInstancing(state, "BM_InstantiateTemplate", [] { return Instantiate(*Tree()); });
}

void BM_InstantiateLiveCopy(benchmark::State& state) {
  World::Get().Clear();
  GameObject* original = Instantiate(*Tree());
  auto hold = original->shared();
  RunInstancing(state, "BM_InstantiateLiveCopy", [&] { return Instantiate(original); });
  Object::DestroyImmediate(original);
}

void BM_ParseTemplate(benchmark::State& state) {
  std::string json = TemplateJson();
  for (auto _ : state) benchmark::DoNotOptimize(ObjectTree::Parse(json, "bench.prefab"));
  state.counters["per_object"] = benchmark::Counter(static_cast<double>(state.iterations()) * kObjects,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_HandBuilt_Baseline)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InstantiateTemplate)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InstantiateLiveCopy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseTemplate)->Unit(benchmark::kMicrosecond);


}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Runtime run;
  DeclareTypes(CoreTypes());
  Spinner::StaticType();
  quen::bench::SummaryReporter reporter([](const quen::bench::Times& times_) {
    const char* base = "BM_HandBuilt_Baseline";
    std::printf("\n%d objects, one component each (times in microseconds per object):\n", kObjects);
    for (const char* name : {"BM_HandBuilt_Baseline", "BM_InstantiateTemplate", "BM_InstantiateLiveCopy"}) {
      if (!times_.count(name)) continue;
      std::printf("  %-24s %7.3f us/object  %7.0f peak bytes/object  %5.2fx time, %5.2fx memory of the baseline\n",
                  name, times_.at(name) / kObjects, g_bytes_per_object[name], quen::bench::Ratio(times_, name, base),
                  g_bytes_per_object[base] > 0 ? g_bytes_per_object[name] / g_bytes_per_object[base] : 0.0);
    }
    if (times_.count("BM_ParseTemplate"))
      std::printf("  %-24s %7.3f us/object\n", "BM_ParseTemplate", times_.at("BM_ParseTemplate") / kObjects);
  });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  Tree().reset();
  return 0;
}
