// Two measurements of the package downloader:
// - The comparison rule: a 100,000-asset manifest against a 100,000-asset completed manifest with
//   the linear rule, beside the plain first-match walk on 5,000 assets (which is quadratic).
// - Downloading a 1,000-file package of 4 KB files from a loopback content server on the virtual
//   clock with maxDownloadingCount 1 and 8: wall time and frames per file, beside libcurl's multi
//   interface fetching the same files with the same parallelism in the same run.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/core/runtime.h"
#include "bench/bench_report.h"
#include "download/download_mng.h"
#include "download/md5.h"
#include "platform/core/application.h"
#include "platform/core/prefs.h"
#include "platform/core/world.h"
#include "platform/base/log.h"
#include "tests/support/temp_dir.h"
#include "tools/contentserver/content_server.h"

namespace {

namespace fs = std::filesystem;
using namespace quen;
using download::AssetModel;
using download::DownloadManifestModel_quen;

DownloadManifestModel_quen MakeManifest(int n, int salt) {
  DownloadManifestModel_quen m;
  for (int i = 0; i < n; ++i) {
    auto a = std::make_shared<AssetModel>();
    a->path = "art/folder" + std::to_string(i % 97) + "/file" + std::to_string(i) + ".png";
    // Every third file changed since the completed download.
    a->md5 = download::Md5Hex(std::to_string(i) + (i % 3 == 0 ? std::to_string(salt) : ""));
    m.assets.push_back(std::move(a));
  }
  return m;
}

void CompareLinear(benchmark::State& state, int n) {
  DownloadManifestModel_quen completed = MakeManifest(n, 0), fresh = MakeManifest(n, 1);
  for (auto& a : completed.assets) a->isCompleted = true;
  DownloadManifestModel_quen check = fresh.Clone(), walked = fresh.Clone();
  download::ApplyCompleted(check, completed);
  if (n <= 5000) {
    download::ApplyCompletedByWalk(walked, completed);
    if (check.ToJson() != walked.ToJson()) state.SkipWithError("linear rule differs from the walk");
  }
  for (auto _ : state) {
    state.PauseTiming();
    DownloadManifestModel_quen m = fresh.Clone();
    state.ResumeTiming();
    download::ApplyCompleted(m, completed);
    benchmark::DoNotOptimize(m);
  }
}

void CompareWalk(benchmark::State& state, int n) {
  DownloadManifestModel_quen completed = MakeManifest(n, 0), fresh = MakeManifest(n, 1);
  for (auto _ : state) {
    state.PauseTiming();
    DownloadManifestModel_quen m = fresh.Clone();
    state.ResumeTiming();
    download::ApplyCompletedByWalk(m, completed);
    benchmark::DoNotOptimize(m);
  }
}

BENCHMARK_CAPTURE(CompareLinear, linear_100000, 100000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CompareLinear, linear_5000, 5000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CompareWalk, walk_5000, 5000)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------- downloads from loopback

constexpr int kFiles = 1000;

struct Site {
  test::TempDir dir;
  contentserver::ContentServer server{dir.path() / "site"};
  Site() {
    DownloadManifestModel_quen m;
    m.version = "1.0";
    m.packageUrl = "pkg/";
    std::string body(4096, 'q');
    for (int i = 0; i < kFiles; ++i) {
      body[0] = static_cast<char>('a' + i % 26);
      std::string path = "f" + std::to_string(i / 100) + "/file" + std::to_string(i) + ".bin";
      test::WriteFile(dir.path() / "site/pkg" / path, body);
      auto a = std::make_shared<AssetModel>();
      a->path = path;
      a->md5 = download::Md5Hex(body);
      m.assets.push_back(std::move(a));
    }
    test::WriteFile(dir.path() / "site/SlotsSkin/skin_v2.1/big/project_big.manifest", m.ToJson());
    server.Start();
    engine::Prefs::Global().Open(dir.path() / "prefs.db");
  }
  std::string FileUrl(int i) const {
    return server.url() + "pkg/f" + std::to_string(i / 100) + "/file" + std::to_string(i) + ".bin";
  }
};

Site& TheSite() {
  static Site site;
  return site;
}

void Downloader(benchmark::State& state) {
  Site& site = TheSite();
  log::SetStderrEnabled(false);
  int64_t frames = 0;
  for (auto _ : state) {
    state.PauseTiming();
    engine::World::Get().Clear();
    fs::path data = site.dir.path() / "data";
    fs::remove_all(data);
    engine::Application::SetPersistentDataPath(data);
    auto* m = engine::GameObject::Create("Downloader")->AddComponent<DownloadMng_quen>();
    m->setDownloadServerAddress(site.server.url());
    m->maxDownloadingCount = static_cast<int32_t>(state.range(0));
    bool done = false;
    m->UCompleted.Add([&] { done = true; });
    m->UFailed.Add([&] { done = true; });
    engine::World::Get().RunFrame();
    state.ResumeTiming();
    int64_t start = engine::Time::frameCount();
    m->AddDownload("big", "1.0", false);
    while (!done) engine::World::Get().RunFrame();
    frames += engine::Time::frameCount() - start;
  }
  state.counters["frames_per_file"] = static_cast<double>(frames) / (state.iterations() * kFiles);
  engine::World::Get().Clear();
}

size_t Discard(char*, size_t size, size_t n, void*) { return size * n; }

void CurlMulti(benchmark::State& state) {
  Site& site = TheSite();
  const int parallel = static_cast<int>(state.range(0));
  std::vector<std::string> urls;
  for (int i = 0; i < kFiles; ++i) urls.push_back(site.FileUrl(i));
  CURLM* multi = curl_multi_init();
  for (auto _ : state) {
    int next = 0, running = 0, finished = 0;
    auto add = [&] {
      CURL* e = curl_easy_init();
      curl_easy_setopt(e, CURLOPT_URL, urls[next++].c_str());
      curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Discard);
      curl_multi_add_handle(multi, e);
    };
    while (next < kFiles && next < parallel) add();
    while (finished < kFiles) {
      curl_multi_perform(multi, &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        curl_multi_remove_handle(multi, msg->easy_handle);
        curl_easy_cleanup(msg->easy_handle);
        ++finished;
        if (next < kFiles) add();
      }
      if (finished < kFiles) curl_multi_poll(multi, nullptr, 0, 100, nullptr);
    }
  }
  curl_multi_cleanup(multi);
}

BENCHMARK(Downloader)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(CurlMulti)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  quen::engine::Runtime run;
  quen::engine::DeclareTypes(quen::DownloadTypes());
  quen::bench::SummaryReporter reporter([](const quen::bench::Times& t) {
    auto ms = [&](const char* name) {
      auto it = t.find(name);
      return it == t.end() ? 0.0 : it->second;
    };
    std::printf("\ncomparison rule: 100,000 assets linear %.2f ms; 5,000 assets linear %.3f ms, first-match walk %.2f ms"
                " (walk / linear at 5,000: %.0fx)\n",
                ms("CompareLinear/linear_100000"), ms("CompareLinear/linear_5000"), ms("CompareWalk/walk_5000"),
                quen::bench::Ratio(t, "CompareWalk/walk_5000", "CompareLinear/linear_5000"));
    for (const char* n : {"1", "8"}) {
      std::string d = std::string("Downloader/") + n + "/iterations:3/real_time";
      std::string c = std::string("CurlMulti/") + n + "/iterations:3/real_time";
      std::printf("1,000 files of 4 KB, %s in flight: downloader %.1f ms, libcurl multi %.1f ms, ratio %.2f\n", n,
                  ms(d.c_str()), ms(c.c_str()), quen::bench::Ratio(t, d, c));
    }
  });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
