// Two measurements of Lua-driven UI:
// - Opening and closing a Lua window of 200 objects with 20 outlets (each open and close binds the
//   script again: import from the cache, outlets, "OnInit"), beside showing and hiding the same
//   window object with no controller at all.
// - The per-frame cost of 1,000 LuaBehaviours whose scripts define no "Update" (two nil lookups
//   each per frame), beside an empty frame and 1,000 plain behaviours, in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "tests/support/lua_window_run.h"
#include "ui/ui_types.h"
#include "platform/core/type_table.h"
#include "platform/core/runtime.h"
#include "bench/bench_report.h"
#include "lua/asset_mapper.h"
#include "lua/lua_behaviour.h"
#include "lua/lua_module.h"
#include "platform/core/application.h"
#include "platform/core/resources.h"
#include "platform/core/scene_loader.h"
#include "platform/core/world.h"
#include "platform/base/config.h"
#include "platform/framework/loader.h"
#include "platform/base/log.h"
#include "platform/lua/class_builder.h"
#include "platform/lua/env.h"
#include "tests/support/temp_dir.h"
#include "ui/lua_ui_controller.h"
#include "ui/ui_module.h"

namespace {

using namespace quen;
using Clock = std::chrono::steady_clock;

// A run of its own, with its data, packed scripts and templates in a temporary folder.
class Environment {
 public:
  Environment() {
    run_.MakeCurrent();
    test::UseLuaWindowsIn(dir_.path());
  }
  void Script(const std::string& name, const std::string& text) {
    test::WriteFile(dir_ / "packed" / "Lua" / (name + ".lua"), AssetMapper::Encrypt(text, AssetMapper::SECRET));
  }
  void Template(const std::string& name, const std::string& root) {
    test::WriteFile(dir_ / "res" / "UI" / (name + ".prefab"), R"({"format": "quen.tree", "version": 1, "root": )" + root + "}");
  }

 private:
  test::TempDir dir_;
  engine::Runtime run_;
};

// 200 objects: the root, 10 panels of 19 children each (0-based names), and 20 outlets on
// objects spread across the panels.
std::string BigWindow() {
  std::string outlets, panels;
  for (int i = 0; i < 20; ++i) {
    if (i) outlets += ",";
    outlets += R"({"Name": "o)" + std::to_string(i) + R"(", "ComponentType": "Engine.GameObject", "Object": {"ref": "P)" +
               std::to_string(i % 10) + "/C" + std::to_string(i / 10) + "\"}}";
  }
  for (int p = 0; p < 10; ++p) {
    if (p) panels += ",";
    panels += R"({"name": "P)" + std::to_string(p) + R"(", "children": [)";
    for (int c = 0; c < 19; ++c) panels += std::string(c ? "," : "") + R"({"name": "C)" + std::to_string(c) + "\"}";
    panels += "]}";
  }
  return R"({"name": "Big", "components": [{"type": "Vornkit.UILuaOutlet", "fields": {"OutletInfos": [)" + outlets +
         R"(]}}], "children": [)" + panels + "]}";
}

constexpr const char* kWindowScript = R"(
local M = {}
function M.OnInit(self, ctrl) end
function M.OnOpen(self, ...) end
function M.OnClose(self) end
return M
)";

void Window(benchmark::State& state, bool open) {
  log::SetStderrEnabled(false);
  Environment env;
  env.Template("Big", BigWindow());
  env.Script("UI/Big/Big", kWindowScript);
  auto& ui = Vornic::UI::UIModule::Instance();
  ui.OpenWindow("Big");
  for (int i = 0; i < 3; ++i) engine::World::Get().RunFrame();
  if (!ui.IsOpen("Big")) {
    state.SkipWithError("the window did not open");
    return;
  }
  ui.CloseWindow("Big");
  for (auto _ : state) {
    auto t0 = Clock::now();
    ui.OpenWindow("Big");
    auto t1 = Clock::now();
    ui.CloseWindow("Big");
    auto t2 = Clock::now();
    state.SetIterationTime(std::chrono::duration<double>(open ? t1 - t0 : t2 - t1).count());
  }
}

void ShowHide(benchmark::State& state, bool show) {
  log::SetStderrEnabled(false);
  Environment env;
  env.Template("Big", BigWindow());
  engine::RegisterTemplateLoader();
  auto tree = engine::BuiltinResources::Load<engine::ObjectTree>("UI/Big");
  if (!tree) {
    state.SkipWithError("the template did not load");
    return;
  }
  engine::GameObject* go = engine::Instantiate(*tree);
  go->SetActive(false);
  for (auto _ : state) {
    auto t0 = Clock::now();
    go->SetActive(true);
    auto t1 = Clock::now();
    go->SetActive(false);
    auto t2 = Clock::now();
    state.SetIterationTime(std::chrono::duration<double>(show ? t1 - t0 : t2 - t1).count());
  }
}

void BM_WindowOpen(benchmark::State& s) { Window(s, true); }
void BM_WindowClose(benchmark::State& s) { Window(s, false); }
void BM_BaselineShow(benchmark::State& s) { ShowHide(s, true); }
void BM_BaselineHide(benchmark::State& s) { ShowHide(s, false); }

enum class Crowd { None, Plain, Lua };

}  // namespace

namespace quen {
class Plain : public engine::Behaviour {
  QUEN_REFLECT(Plain)
};
QUEN_DEFINE_TYPE(Plain, "Bench.Plain", engine::Behaviour) {}
}  // namespace quen

namespace {

void Frames(benchmark::State& state, Crowd crowd) {
  log::SetStderrEnabled(false);
  Environment env;
  env.Script("Still", "return {}");
  for (int i = 0; i < 1000 && crowd != Crowd::None; ++i) {
    engine::GameObject* go = engine::GameObject::Create("o" + std::to_string(i));
    if (crowd == Crowd::Lua)
      Vornkit::LuaBehaviour::Create(go, "Still");
    else
      go->AddComponent<quen::Plain>();
  }
  engine::World::Get().RunFrame();  // the Start calls
  for (auto _ : state) engine::World::Get().RunFrame();
}

void BM_FrameEmpty(benchmark::State& s) { Frames(s, Crowd::None); }
void BM_Frame1000Plain(benchmark::State& s) { Frames(s, Crowd::Plain); }
void BM_Frame1000LuaNoUpdate(benchmark::State& s) { Frames(s, Crowd::Lua); }

BENCHMARK(BM_WindowOpen)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WindowClose)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BaselineShow)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BaselineHide)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameEmpty)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Frame1000Plain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Frame1000LuaNoUpdate)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  quen::bench::SummaryReporter reporter([](const quen::bench::Times& t) {
    auto ns = [&](const char* name) { return t.count(name) ? t.at(name) : 0.0; };  // in the reported unit (µs)
    std::printf("\nwindow of 200 objects, 20 outlets: open %.1f us, close %.1f us\n", ns("BM_WindowOpen/manual_time"),
                ns("BM_WindowClose/manual_time"));
    std::printf("  open / plain show: %.1fx   close / plain hide: %.1fx\n",
                quen::bench::Ratio(t, "BM_WindowOpen/manual_time", "BM_BaselineShow/manual_time"),
                quen::bench::Ratio(t, "BM_WindowClose/manual_time", "BM_BaselineHide/manual_time"));
    double empty = ns("BM_FrameEmpty"), plain = ns("BM_Frame1000Plain"), lua = ns("BM_Frame1000LuaNoUpdate");
    std::printf("1,000 LuaBehaviours without Update: %.1f ns per component per frame (plain behaviour: %.1f ns; "
                "empty frame %.2f us); Lua frame / plain frame: %.1fx\n",
                (lua - empty) * 1000.0 / 1000.0, (plain - empty) * 1000.0 / 1000.0, empty,
                quen::bench::Ratio(t, "BM_Frame1000LuaNoUpdate", "BM_Frame1000Plain"));
  });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
