// Descrambling beside a plain UTF-8 → UTF-16 → UTF-8 round trip of the same text, and a repeated
// import of a cached module.
#include <benchmark/benchmark.h>

#include "lua/lua_layer_types.h"
#include "platform/core/runtime.h"
#include "bench/bench_report.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "lua/asset_mapper.h"
#include "lua/lua_module.h"
#include "lua/scramble.h"
#include "platform/core/resources.h"
#include "platform/base/log.h"
#include "platform/lua/env.h"
#include "tests/support/utf16_reference.h"

namespace {

using namespace quen;

// Script-like text: mostly ASCII, with Chinese comments and strings and the odd emoji.
const std::string& SampleText() {
  static const std::string text = [] {
    std::string line = "local function OnSpin(self, bet) -- 旋转：扣除筹码 🎰\n  self.total = self.total + bet * 2\nend\n";
    std::string t;
    while (t.size() < (1 << 20)) t += line;
    return t;
  }();
  return text;
}

// The baseline: decode to UTF-16 code units and encode back, as a text runtime would.
std::string RoundTrip(const std::string& in) { return test::Utf16ToUtf8(test::Utf8ToUtf16(in)); }

void BM_Utf16RoundTrip_Baseline(benchmark::State& state) {
  const std::string& text = SampleText();
  for (auto _ : state) benchmark::DoNotOptimize(RoundTrip(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Utf16RoundTrip_Baseline);

// Includes the copy of the text, as CallScript pays for reading the bytes into a string.
void BM_Descramble(benchmark::State& state) {
  const std::string& text = SampleText();
  for (auto _ : state) {
    std::string copy = text;
    lua_layer::ScrambleInPlace(copy, AssetMapper::kDefaultSecret);
    benchmark::DoNotOptimize(copy);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Descramble);

void BM_CachedImport(benchmark::State& state) {
  auto& module = *Vornkit::LuaModule::Instance();
  for (auto _ : state) benchmark::DoNotOptimize(module.Import("UI.Login"));
}


}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  engine::Runtime run;
  engine::DeclareTypes(Vornkit::LuaLayerTypes());
  log::SetStderrEnabled(false);
  // A packed script to import: the packed data is a temporary folder.
  std::string root = std::filesystem::temp_directory_path() / ("quen-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root + "/Lua/UI");
  {
    std::string code = AssetMapper::Encrypt("return { name = 'login' }", AssetMapper::SECRET);
    std::FILE* f = std::fopen((root + "/Lua/UI/Login.lua").c_str(), "wb");
    if (f) {
      std::fwrite(code.data(), 1, code.size(), f);
      std::fclose(f);
    }
  }
  engine::PackedData::SetRoot(root);
  Vornkit::LuaModule::Instance()->Import("UI.Login");
  benchmark::RegisterBenchmark("BM_CachedImport", BM_CachedImport);
  quen::bench::SummaryReporter reporter([](const quen::bench::Times& t) {
    if (double r = quen::bench::Ratio(t, "BM_Descramble", "BM_Utf16RoundTrip_Baseline"); r > 0)
      std::printf("\ndescramble / UTF-16 round trip: %.2fx the time (target <= 1.5x)\n", r);
    if (t.count("BM_CachedImport")) std::printf("cached Import: %.1f ns\n", t.at("BM_CachedImport"));
  });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::filesystem::remove_all(root);
  return 0;
}
