// Analytics delivery to the loopback collector:
// - Throughput: 10,000 Firebase events reported, then frames run back to back until the queue has
//   delivered them all in batches (25 events a request), beside a plain libcurl loop posting the
//   same request bodies one after another over one connection, in the same run. The same for
//   2,000 AppsFlyer events (one event a request).
// - Main-thread cost per event: the reporting call itself (the event made and stored), and the
//   main thread's CPU time spent delivering, with frames paced a millisecond apart so that idle
//   frames do not count.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "bench/bench_report.h"
#include "platform/analytics/analytics.h"
#include "platform/analytics/http/http_sink.h"
#include "platform/base/log.h"
#include "platform/core/application.h"
#include "platform/core/prefs.h"
#include "platform/core/runtime.h"
#include "platform/core/world.h"
#include "tests/support/temp_dir.h"
#include "tools/collector/collector.h"

namespace {

namespace fs = std::filesystem;
namespace an = quen::engine::analytics;
using quen::engine::World;

constexpr int kFirebaseEvents = 10000;
constexpr int kAppsFlyerEvents = 2000;

struct Site {
  quen::test::TempDir dir;
  quen::collector::Collector collector;
  int runs = 0;
  Site() { collector.Start(); }
};

Site& TheSite() {
  static Site site;
  return site;
}

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

// A run of its own with a fresh settings store, its queue delivering to the collector.
struct Run {
  quen::engine::Runtime runtime;
  quen::engine::Runtime::Scope scope{runtime};
  explicit Run(Site& site) {
    fs::path data = site.dir.path() / ("data" + std::to_string(site.runs++));
    quen::engine::Application::SetPersistentDataPath(data);
    quen::engine::Prefs::Global().Open(data / "prefs.sqlite");
    an::HttpSinkSettings s;
    s.firebase_url = s.appsflyer_url = site.collector.url();
    s.firebase_app_id = "1:1234:android:bench";
    s.firebase_api_secret = "bench-secret";
    an::Sink::Install(std::make_shared<an::HttpSink>(s));
    an::AppsFlyer::Get().Start(false, "bench-dev-key", "com.quen.bench");
    World::Get().SetClock(quen::engine::ClockMode::Virtual, 1.0 / 60);
  }
};

void Report(an::Channel channel, int i) {
  if (channel == an::Channel::Firebase)
    an::Firebase::Get().LogEvent("level_up", {{"level", int64_t{i}}, {"character", std::string("hero")}});
  else
    an::AppsFlyer::Get().SendEvent("af_level_achieved", {{"level", std::to_string(i)}});
}

// Frames until everything reported has been delivered; `paced` sleeps a millisecond between them.
void DeliverAll(int events, bool paced, double* cpu_seconds) {
  an::EventQueue& queue = an::EventQueue::Get();
  double cpu = 0;
  while (queue.stats().delivered < static_cast<uint64_t>(events)) {
    double before = ThreadCpuSeconds();
    World::Get().RunFrame();
    cpu += ThreadCpuSeconds() - before;
    if (paced) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (cpu_seconds) *cpu_seconds = cpu;
}

void Queue(benchmark::State& state, an::Channel channel, int events) {
  Site& site = TheSite();
  quen::log::SetStderrEnabled(false);
  double report_seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Run run(site);
    site.collector.Clear();
    state.ResumeTiming();
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < events; ++i) Report(channel, i);
    report_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    DeliverAll(events, false, nullptr);
    state.PauseTiming();
    if (site.collector.Requests().size() != static_cast<size_t>(events / (channel == an::Channel::Firebase ? 25 : 1)))
      state.SkipWithError("the collector did not get every batch");
    state.ResumeTiming();
  }
  state.counters["events_per_s"] = benchmark::Counter(static_cast<double>(events) * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["report_us_per_event"] = report_seconds * 1e6 / (static_cast<double>(events) * state.iterations());
}

void MainThreadCost(benchmark::State& state) {
  Site& site = TheSite();
  quen::log::SetStderrEnabled(false);
  double cpu_total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Run run(site);
    for (int i = 0; i < kFirebaseEvents; ++i) Report(an::Channel::Firebase, i);
    state.ResumeTiming();
    double cpu = 0;
    DeliverAll(kFirebaseEvents, true, &cpu);
    cpu_total += cpu;
  }
  state.counters["deliver_cpu_us_per_event"] = cpu_total * 1e6 / (static_cast<double>(kFirebaseEvents) * state.iterations());
}

size_t Discard(char*, size_t size, size_t n, void*) { return size * n; }

// The same request bodies the queue sent, posted by a plain libcurl loop over one connection.
void PlainCurl(benchmark::State& state, const char* path_prefix, int events) {
  Site& site = TheSite();
  std::vector<quen::collector::Received> sent;
  {
    quen::log::SetStderrEnabled(false);
    Run run(site);
    site.collector.Clear();
    an::Channel channel = std::string(path_prefix) == "/mp/collect" ? an::Channel::Firebase : an::Channel::AppsFlyer;
    for (int i = 0; i < events; ++i) Report(channel, i);
    DeliverAll(events, false, nullptr);
    sent = site.collector.Requests();
  }
  CURL* easy = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Discard);
  std::string url = site.collector.url() + sent.front().path;
  if (!sent.front().query.empty()) url += "?firebase_app_id=1%3A1234%3Aandroid%3Abench&api_secret=bench-secret";
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  for (auto _ : state) {
    for (const auto& r : sent) {
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, r.body.data());
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
      if (curl_easy_perform(easy) != CURLE_OK) state.SkipWithError("a plain post failed");
    }
  }
  state.counters["events_per_s"] = benchmark::Counter(static_cast<double>(events) * state.iterations(), benchmark::Counter::kIsRate);
  curl_slist_free_all(headers);
  curl_easy_cleanup(easy);
}

BENCHMARK_CAPTURE(Queue, firebase, an::Channel::Firebase, kFirebaseEvents)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(PlainCurl, firebase, "/mp/collect", kFirebaseEvents)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(Queue, appsflyer, an::Channel::AppsFlyer, kAppsFlyerEvents)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(PlainCurl, appsflyer, "/inappevent/", kAppsFlyerEvents)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(MainThreadCost)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  quen::bench::SummaryReporter reporter([](const quen::bench::Times& t) {
    auto ms = [&](const std::string& name) {
      auto it = t.find(name);
      return it == t.end() ? 0.0 : it->second;
    };
    const std::string suffix = "/iterations:3/real_time";
    for (const char* channel : {"firebase", "appsflyer"}) {
      std::string q = std::string("Queue/") + channel + suffix, p = std::string("PlainCurl/") + channel + suffix;
      int events = std::string(channel) == "firebase" ? kFirebaseEvents : kAppsFlyerEvents;
      std::printf("%s: %d events: queue %.1f ms (%.0f events/s), plain libcurl loop %.1f ms (%.0f events/s), ratio %.2f\n",
                  channel, events, ms(q), events / ms(q) * 1000, ms(p), events / ms(p) * 1000, quen::bench::Ratio(t, q, p));
    }
  });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
