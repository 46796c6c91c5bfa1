// The server client under load: 1,000 scripted test clients against the development server on
// loopback (logins and spins answered per second, main-thread CPU per client per frame), and
// 10,000 queued events delivered one per working frame (time per delivering frame, memory per
// queued event). Baselines: a frame over as many do-nothing behaviours, and a frame of the
// client with an empty queue.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

#include "platform/core/type_table.h"
#include "platform/base/config.h"
#include "platform/core/runtime.h"
#include "bench/bench_report.h"
#include "lua/lua_module.h"
#include "net/bot_swarm.h"
#include "net/game_service_client.h"
#include "net/net_types.h"
#include "platform/core/world.h"
#include "platform/base/log.h"
#include "platform/lua/env.h"
#include "tools/devserver/config.h"
#include "tools/devserver/server.h"

namespace {

using namespace quen;

int g_clients = 1000;
int g_seconds = 20;
constexpr int kQueued = 10000;

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

void RaiseFileLimit() {
  rlimit r{};
  if (getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
    r.rlim_cur = r.rlim_max;
    setrlimit(RLIMIT_NOFILE, &r);
  }
}

// Each measurement starts in a run of its own.
std::unique_ptr<engine::Runtime> g_run;

void FreshWorld() {
  g_run.reset();
  g_run = std::make_unique<engine::Runtime>();
  g_run->MakeCurrent();
  g_run->config().Set("Engine", "Video", "null");  // clients draw nothing
  engine::DeclareTypes(NetTypes());
  engine::World::Get().SetClock(engine::ClockMode::Virtual, 1.0 / 60);
}

class Idle : public engine::Behaviour {
 public:
  void Update() override { benchmark::ClobberMemory(); }
};

// A frame over as many behaviours as there are bots, each doing nothing.
void BM_IdleFrame_Baseline(benchmark::State& state) {
  FreshWorld();
  std::vector<std::shared_ptr<engine::Component>> keep;
  for (int i = 0; i < g_clients; ++i) {
    auto c = std::make_shared<Idle>();
    engine::GameObject::Create("idle")->AddComponentInstance(c);
    keep.push_back(c);
  }
  for (auto _ : state) engine::World::Get().RunFrame();
  state.counters["us_per_client_frame"] = 0;
  engine::World::Get().Clear();
}

void BM_Bots(benchmark::State& state) {
  FreshWorld();
  auto config = devserver::LoadConfig(std::string(QUEN_SOURCE_DIR) + "/src/net/devzone/casino.json");
  config.tcp_port = 0;
  config.websocket = false;
  config.idle_timeout_seconds = 0;
  config.max_clients = g_clients + 10;
  devserver::DevServer server(config);
  server.Start();
  for (auto _ : state) {
    net::BotSwarm swarm(g_clients, "127.0.0.1", server.TcpPort(), {0, 1, 2, 3});
    const int frames = g_seconds * 60;
    double cpu = 0;
    auto next = std::chrono::steady_clock::now();
    int first_login_frame = -1, all_logged_in_frame = -1;
    for (int f = 1; f <= frames; ++f) {
      double t0 = ThreadCpuSeconds();
      engine::World::Get().RunFrame();
      cpu += ThreadCpuSeconds() - t0;
      if (f % 60 == 0) {
        auto s = swarm.Stats();
        if (first_login_frame < 0 && s.logins > 0) first_login_frame = f;
        if (all_logged_in_frame < 0 && s.logins == g_clients) all_logged_in_frame = f;
      }
      next += std::chrono::microseconds(16667);
      std::this_thread::sleep_until(next);
    }
    auto s = swarm.Stats();
    state.counters["clients"] = g_clients;
    state.counters["logins"] = s.logins;
    state.counters["logins_per_s"] = all_logged_in_frame > 0 ? s.logins / (all_logged_in_frame / 60.0) : 0;
    state.counters["spins"] = static_cast<double>(s.spins);
    state.counters["spins_per_s"] = static_cast<double>(s.spins) / g_seconds;
    state.counters["us_per_client_frame"] = cpu * 1e6 / (static_cast<double>(frames) * g_clients);
    state.SetIterationTime(cpu / frames);  // the main thread's CPU per frame
    engine::World::Get().Clear();
  }
  server.Stop();
}

GameServiceClient_quen* QueueClient() {
  FreshWorld();
  lua::LuaEnv::Get().Run("GameServiceClient = { n = 0 } function GameServiceClient:OnReceiveReponse(t) self.n = self.n + 1 end", "sink");
  auto* c = engine::GameObject::Create("Net")->AddComponent<GameServiceClient_quen>();
  c->iClient = GameServiceClient_quen::IGameServiceClient(lua::LuaInterface::BindGlobal("GameServiceClient"));
  return c;
}

sfs::Event Response(int i) {
  sfs::Event e(sfs::EventType::ExtensionResponse);
  auto params = sfs::SFSObject::New();
  params->PutByteArray("m", sfs::Bytes(16, static_cast<uint8_t>(i)));
  e.Set("cmd", std::string("spin"));
  e.Set("params", params);
  return e;
}

// A working frame with nothing queued.
void BM_EmptyQueueFrame_Baseline(benchmark::State& state) {
  QueueClient();
  for (auto _ : state) engine::World::Get().RunFrame();
  engine::World::Get().Clear();
}

// Delivering 10,000 queued answers, one per frame; time per frame.
void BM_QueuedDelivery(benchmark::State& state) {
  auto* c = QueueClient();
  double bytes_per_event = 0;
  for (auto _ : state) {
    state.PauseTiming();
    size_t before = mallinfo2().uordblks;
    for (int i = 0; i < kQueued; ++i) c->addMessageToList(0, Response(i));
    bytes_per_event = static_cast<double>(mallinfo2().uordblks - before) / kQueued;
    state.ResumeTiming();
    for (int i = 0; i < kQueued; ++i) engine::World::Get().RunFrame();
  }
  state.counters["bytes_per_queued_event"] = bytes_per_event;
  state.SetItemsProcessed(state.iterations() * kQueued);
  engine::World::Get().Clear();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--full") == 0)
      g_seconds = 60;
    else if (std::strncmp(argv[i], "--clients=", 10) == 0)
      g_clients = std::max(1, std::atoi(argv[i] + 10));
    else if (std::strncmp(argv[i], "--seconds=", 10) == 0)
      g_seconds = std::max(1, std::atoi(argv[i] + 10));
    else
      rest.push_back(argv[i]);
  }
  int n = static_cast<int>(rest.size());
  RaiseFileLimit();
  log::SetStderrEnabled(false);
  benchmark::Initialize(&n, rest.data());
  benchmark::RegisterBenchmark("BM_IdleFrame_Baseline", BM_IdleFrame_Baseline)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("BM_Bots", BM_Bots)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("BM_EmptyQueueFrame_Baseline", BM_EmptyQueueFrame_Baseline)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("BM_QueuedDelivery", BM_QueuedDelivery)->Iterations(3)->Unit(benchmark::kMillisecond);
  quen::bench::SummaryReporter reporter([](const quen::bench::Times& t) {
    if (double r = quen::bench::Ratio(t, "BM_Bots/iterations:1/manual_time", "BM_IdleFrame_Baseline"); r > 0)
      std::printf("\n%d bots, main-thread CPU per frame / idle frame over as many behaviours: %.1fx\n", g_clients, r);
    if (t.count("BM_QueuedDelivery/iterations:3") && t.count("BM_EmptyQueueFrame_Baseline"))
      std::printf("delivering frame / empty-queue frame: %.2fx\n",
                  t.at("BM_QueuedDelivery/iterations:3") * 1000 / kQueued / t.at("BM_EmptyQueueFrame_Baseline"));
  });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  g_run.reset();
  return 0;
}
