// A frame with the store, ad and notification managers idle (store ready, a rewarded video
// loaded, a reminder scheduled for tomorrow) beside the same frame without them, in the same run
// of the program. Both frames hold 1,000 behaviours so that neither is empty.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

#include "bench/bench_report.h"
#include "lua/lua_module.h"
#include "platform/ads/sim/sim_ads.h"
#include "platform/base/config.h"
#include "platform/base/log.h"
#include "platform/core/application.h"
#include "platform/core/resources.h"
#include "platform/core/runtime.h"
#include "platform/core/type_builder.h"
#include "platform/core/type_table.h"
#include "platform/core/world.h"
#include "platform/lua/env.h"
#include "services/iap_manager.h"
#include "services/notification_sender.h"
#include "services/reward_ad_manager.h"
#include "services/services_types.h"
#include "tests/support/temp_dir.h"

namespace quen {
// A behaviour with a little work each frame, as a scene's components have.
class Idle : public engine::Behaviour {
  QUEN_REFLECT(Idle)
 public:
  void Update() override { benchmark::DoNotOptimize(++ticks); }
  int64_t ticks = 0;
};
QUEN_DEFINE_TYPE(Idle, "Bench.Idle", engine::Behaviour) {}
}  // namespace quen

namespace {

using namespace quen;

void Frames(benchmark::State& state, bool managers) {
  log::SetStderrEnabled(false);
  test::TempDir dir;
  engine::Runtime run;
  engine::Runtime::Scope scope(run);
  engine::Application::SetPersistentDataPath(dir / "data");
  engine::BuiltinResources::SetRoot(dir.path());
  test::WriteFile(dir / "StoreCatalogue.json",
                  R"({"products": [{"id": "chips", "type": "consumable", "price": "$1.99", "priceMicros": 1990000,
                      "currency": "USD", "title": "Chips"}]})");
  auto& config = framework::Config::Global();
  config.Set("Engine", "Notifications", "log");
  config.Set("Store", "InitDelay", "1f");
  config.Set("Ads", "InitDelay", "0");
  config.Set("Ads", "RewardedLoadDelay", "0");
  engine::DeclareTypes(ServicesTypes());
  for (int i = 0; i < 1000; ++i) engine::GameObject::Create("o" + std::to_string(i))->AddComponent<Idle>();
  lua::LuaEnv::Get();
  (void)Vornkit::LuaModule::Instance();
  if (managers) {
    lua::LuaEnv::Get().Run("IAPManager = {OnInitialized = function() end}", "bench");
    IAPManager::AddProduct(ProductDef::Create("chips", engine::purchasing::ProductType::Consumable));
    IAPManager::Initialize(false);
    CreateServiceManagers();
    RewardAdManager_quen::Instance.get()->appKey = "a1b2c3d4";
    RewardAdManager_quen::Instance.get()->InitRewardSDK();
    auto tomorrow = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch() + std::chrono::hours(24))
                        .count();
    AndroidNotificationSender::SendNotification("Tomorrow", "come back", tomorrow, std::nullopt, std::nullopt);
  }
  for (int i = 0; i < 10; ++i) engine::World::Get().RunFrame();  // the Start calls, the store and the SDK answer
  if (managers && (IAPManager::Instance()->status != InitializationStatus::InitializedSuccess ||
                   !RewardAdManager_quen::Instance.get()->isRewardedVideoAvailable()))
    state.SkipWithError("the managers did not get ready");
  for (auto _ : state) engine::World::Get().RunFrame();
}

void BM_FrameWithoutManagers(benchmark::State& s) { Frames(s, false); }
void BM_FrameWithIdleManagers(benchmark::State& s) { Frames(s, true); }

BENCHMARK(BM_FrameWithoutManagers)->Unit(benchmark::kMicrosecond)->Apply(quen::bench::Fastest);
BENCHMARK(BM_FrameWithIdleManagers)->Unit(benchmark::kMicrosecond)->Apply(quen::bench::Fastest);

}  // namespace

int main(int argc, char** argv) {
  quen::bench::InitializeInterleaved(argc, argv);
  quen::bench::SummaryReporter reporter([](const quen::bench::Times& t) {
    auto us = [&](const char* name) { return t.count(name) ? t.at(name) : 0.0; };
    std::printf("\nframe of 1,000 behaviours: without the managers %.3f us, with the three idle %.3f us; "
                "with / without: %.3fx\n",
                us("BM_FrameWithoutManagers"), us("BM_FrameWithIdleManagers"),
                quen::bench::Ratio(t, "BM_FrameWithIdleManagers", "BM_FrameWithoutManagers"));
  });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
