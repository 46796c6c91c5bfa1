// The script developer's loop, timed:
// - Reload latency under --watch: from the write of an open window's script to the window
//   re-bound to it, on the real clock at 60 frames a second as `quen run` runs (target: at most
//   200 ms). Beside it, the re-binding work alone (the watcher told to look at once), in the same run.
// - Start-up of the built demo app, and of an app from `quen new`, to the first window opened,
//   headless, on the real clock that
//   `quen run` uses (target: under 100 ms), from the making of the run to the end of the frame in
//   which the window opened. The start sequence takes its frames (the engine's first, the module's
//   Init, the entry's OnGameStart, the window's asynchronous loads): the "frame" counter says in
//   which one the window opened. Beside it, the same start on the virtual clock, frames back to
//   back, in the same run: the work without the pacing.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "tests/support/lua_window_run.h"
#include "bench/bench_report.h"
#include "dev/script_watch.h"
#include "lua/lua_module.h"
#include "main/commands.h"
#include "platform/base/config.h"
#include "platform/base/log.h"
#include "platform/core/application.h"
#include "platform/core/resources.h"
#include "platform/core/runtime.h"
#include "platform/core/type_table.h"
#include "platform/core/world.h"
#include "platform/lua/env.h"
#include "tests/support/temp_dir.h"
#include "ui/ui_module.h"
#include "ui/ui_types.h"

namespace {

using namespace quen;
using Clock = std::chrono::steady_clock;

std::string WindowScript(int version) {
  return "local W = {}\n"
         "function W.OnInit(self, controller) end\n"
         "function W.OnOpen(self, ...) Version = " + std::to_string(version) + " end\n"
         "function W.OnClose(self) end\n"
         "return W\n";
}

int64_t RunningVersion() {
  lua_State* L = lua::LuaEnv::Get().L();
  lua_getglobal(L, "Version");
  int64_t v = lua_tointeger(L, -1);
  lua_pop(L, 1);
  return v;
}

// A run with one open Lua window whose script is read from a readable source folder.
class WatchedWindow {
 public:
  explicit WatchedWindow(engine::ClockMode clock) {
    run_.MakeCurrent();
    test::UseLuaWindowsIn(dir_.path());
    Vornkit::LuaModule::SourceFolder = (dir_ / "src").string();
    test::WriteFile(dir_ / "res/UI/W.prefab", R"({"format": "quen.tree", "version": 1, "root": {"name": "W"}})");
    Write(1);
    engine::World::Get().SetClock(clock);
    Vornic::UI::UIModule::Instance().OpenWindow("W");
    for (int i = 0; i < 10 && RunningVersion() != 1; ++i) engine::World::Get().RunFrame();
    ok_ = RunningVersion() == 1;
  }
  bool ok() const { return ok_; }
  void Write(int version) { test::WriteFile(dir_ / "src/Lua/UI/W/W.lua", WindowScript(version)); }
  dev::ScriptWatcher& watcher() { return watcher_; }

 private:
  test::TempDir dir_;
  engine::Runtime run_;
  dev::ScriptWatcher watcher_;
  bool ok_ = false;
};

void BM_ReloadUnderWatch(benchmark::State& state) {
  log::SetStderrEnabled(false);
  WatchedWindow w(engine::ClockMode::Real);
  if (!w.ok()) return state.SkipWithError("the window did not open");
  auto& world = engine::World::Get();
  int hook = world.AddFrameStartHook([&] { w.watcher().Poll(); });
  int version = 1;
  for (auto _ : state) {
    ++version;
    auto t0 = Clock::now();
    w.Write(version);
    while (RunningVersion() != version && Clock::now() - t0 < std::chrono::seconds(5)) world.RunFrame();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    if (RunningVersion() != version) return state.SkipWithError("the window was not re-bound");
  }
  world.RemoveHook(hook);
}

void BM_RebindAlone(benchmark::State& state) {
  log::SetStderrEnabled(false);
  WatchedWindow w(engine::ClockMode::Virtual);
  if (!w.ok()) return state.SkipWithError("the window did not open");
  w.watcher().Check();
  int version = 1;
  for (auto _ : state) {
    ++version;
    auto t0 = Clock::now();
    w.Write(version);
    w.watcher().Check();  // sees the change
    w.watcher().Check();  // sees it steady: reloads
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    if (RunningVersion() != version) return state.SkipWithError("the window was not re-bound");
  }
}

// The demo app (window templates in asset archives, renamed and scrambled scripts), or an app from
// `quen new` (templates among the built-in resources, readable scripts).
enum class App { Demo, New };

void StartUp(benchmark::State& state, App which, bool real_clock) {
  log::SetStderrEnabled(false);
  test::TempDir made;
  cli::RunOptions o;
  std::string app = std::string(QUEN_BINARY_DIR) + "/apps/demo";
  if (which == App::New) {
    app = (made / "app").string();
    if (cli::NewCommand({app}) != 0) return state.SkipWithError("quen new failed");
    o.dev.scripts = app + "/scripts";
  }
  for (auto _ : state) {
    test::TempDir data;
    o.data = (data / "data").string();
    o.real_clock = real_clock;
    o.frames = 600;
    auto t0 = Clock::now();
    double opened = 0;
    {
      engine::Runtime runtime;
      // Seen at the end of the frame in which it opened.
      runtime.world().AddRenderHook([&] {
        auto* ui = Vornic::UI::UIModule::Existing();
        if (opened == 0 && ui && ui->IsOpen("LoginScene_quen")) {
          opened = std::chrono::duration<double>(Clock::now() - t0).count();
          state.counters["frame"] = static_cast<double>(engine::Time::frameCount());
          engine::World::Get().RequestQuit();
        }
      });
      cli::RunApp(runtime, app, o);
    }
    if (opened == 0) return state.SkipWithError("the first window did not open");
    state.SetIterationTime(opened);
  }
}

void BM_StartUpRealClock(benchmark::State& s) { StartUp(s, App::Demo, true); }
void BM_StartUpVirtualClock(benchmark::State& s) { StartUp(s, App::Demo, false); }
void BM_NewAppStartUpRealClock(benchmark::State& s) { StartUp(s, App::New, true); }
void BM_NewAppStartUpVirtualClock(benchmark::State& s) { StartUp(s, App::New, false); }

BENCHMARK(BM_ReloadUnderWatch)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RebindAlone)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartUpRealClock)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartUpVirtualClock)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NewAppStartUpRealClock)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NewAppStartUpVirtualClock)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  quen::bench::SummaryReporter reporter([](const quen::bench::Times& t) {
    auto ms = [&](const char* name) { return t.count(name) ? t.at(name) : 0.0; };  // in the reported unit (ms)
    std::printf("\nreload latency under --watch, write to re-bound window: %.1f ms (target: at most 200 ms); "
                "the re-binding alone: %.2f ms; latency / re-binding: %.0fx\n",
                ms("BM_ReloadUnderWatch/iterations:20/manual_time"), ms("BM_RebindAlone/iterations:50/manual_time"),
                quen::bench::Ratio(t, "BM_ReloadUnderWatch/iterations:20/manual_time",
                                   "BM_RebindAlone/iterations:50/manual_time"));
    for (const char* which : {"", "NewApp"}) {
      std::string real = std::string("BM_") + which + "StartUpRealClock/iterations:10/manual_time";
      std::string virt = std::string("BM_") + which + "StartUpVirtualClock/iterations:10/manual_time";
      std::printf("start-up to the first window opened, headless, %s: %.1f ms on the real clock (target: under "
                  "100 ms), %.1f ms on the virtual clock; real / virtual: %.1fx\n",
                  *which ? "app from quen new" : "demo app", ms(real.c_str()), ms(virt.c_str()),
                  quen::bench::Ratio(t, real, virt));
    }
  });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
