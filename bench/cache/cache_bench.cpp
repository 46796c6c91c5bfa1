// Cache maintenance: deleting a cache of 10,000 files in 500 folders, beside `rm -rf` of the same
// tree, in one run. The tree is made again (untimed) before every deletion.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/app_types.h"
#include "app/script_utils.h"
#include "bench/bench_report.h"
#include "platform/base/log.h"
#include "platform/core/application.h"
#include "platform/core/prefs.h"
#include "platform/core/runtime.h"
#include "platform/core/type_table.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFolders = 500;
constexpr int kFilesPerFolder = 20;

quen::test::TempDir& Dir() {
  static quen::test::TempDir dir;
  return dir;
}
fs::path Data() { return Dir() / "data"; }

// 500 folders of 20 small files under `root`; `prefix` names the folders.
void MakeTree(const fs::path& root, const std::string& prefix) {
  std::string body(512, 'x');
  for (int f = 0; f < kFolders; ++f) {
    fs::path folder = root / (prefix + std::to_string(f));
    fs::create_directories(folder);
    for (int i = 0; i < kFilesPerFolder; ++i) std::ofstream(folder / ("file" + std::to_string(i) + ".png")) << body;
  }
}

void DeleteDownloadGameRes(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    MakeTree(Data() / "Game/Blackjack", "part");
    state.ResumeTiming();
    quen::GameUtil_quen::DeleteDownloadGameRes();
  }
  if (fs::exists(Data() / "Game/Blackjack")) state.SkipWithError("the tree is still there");
}

void RmRf(benchmark::State& state) {
  const std::string command = "rm -rf '" + (Data() / "Game/Blackjack").string() + "'";
  for (auto _ : state) {
    state.PauseTiming();
    MakeTree(Data() / "Game/Blackjack", "part");
    state.ResumeTiming();
    if (std::system(command.c_str()) != 0) state.SkipWithError("rm -rf failed");
  }
}

// The same number of files as 500 slot skins past 90 days: each skin also clears two settings.
void DeleteSlotSkinCache(benchmark::State& state) {
  quen::engine::Prefs& prefs = quen::engine::Prefs::Global();
  const std::string old = std::to_string(static_cast<long long>(std::time(nullptr)) - 100 * 86400);
  for (auto _ : state) {
    state.PauseTiming();
    MakeTree(Data() / "Resources/Slots", "skin");
    for (int f = 0; f < kFolders; ++f) prefs.SetString("last_enter_time_skin" + std::to_string(f), old);
    state.ResumeTiming();
    quen::GameUtil_quen::DeleteSlotSkinCache();
  }
}

BENCHMARK(DeleteDownloadGameRes)->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(quen::bench::Fastest);
BENCHMARK(RmRf)->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(quen::bench::Fastest);
BENCHMARK(DeleteSlotSkinCache)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3)
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  quen::bench::InitializeInterleaved(argc, argv);
  quen::engine::Runtime run;
  run.MakeCurrent();
  quen::engine::DeclareTypes(quen::AppTypes());
  quen::engine::Application::SetPersistentDataPath(Data());
  quen::engine::Prefs::Global().Open(Dir() / "prefs.db");
  quen::log::Capture quiet;  // the per-skin lines
  quen::bench::SummaryReporter reporter([](const quen::bench::Times& t) {
    auto ms = [&](const std::string& name) {
      auto it = t.find(name);
      return it == t.end() ? 0.0 : it->second;
    };
    std::printf("\ndeleting 10,000 files in 500 folders: DeleteDownloadGameRes %.1f ms, rm -rf %.1f ms, ratio %.2f; "
                "500 slot skins of 20 files with their settings: %.1f ms\n",
                ms("DeleteDownloadGameRes"), ms("RmRf"),
                quen::bench::Ratio(t, "DeleteDownloadGameRes", "RmRf"),
                ms("DeleteSlotSkinCache"));
  });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
