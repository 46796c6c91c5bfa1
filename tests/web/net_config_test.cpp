#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "app/app_types.h"
#include "tests/support/run_fixture.h"
#include "app/main_controller.h"
#include "platform/core/application.h"
#include "platform/web/web_request.h"
#include "platform/core/world.h"
#include "platform/base/log.h"
#include "tests/support/temp_dir.h"
#include "tools/contentserver/content_server.h"

namespace quen {
namespace {

using contentserver::ContentServer;
using contentserver::Fault;
using engine::World;

class NetConfigTest : public test::RunFixture {
 protected:
  NetConfigTest() : RunFixture(&AppTypes) {}
  void SetUp() override {
    engine::Application::SetPersistentDataPath(dir_ / "data");
    test::WriteFile(dir_ / "site/config.json", "{\"server\":1}");
    test::WriteFile(dir_ / "site/CasinoGameConfigData.json", "{\"games\":2}");
    test::WriteFile(dir_ / "site/CasinoCollectionConfigData.json", "{\"collections\":3}");
    ASSERT_TRUE(server_.Start());
    controller_ = engine::GameObject::Create("Main")->AddComponent<MainController>();
    World::Get().RunFrame();
    controller_->SetConfigDownloadUrl(Url("config.json"));
    controller_->SetGameConfigDownloadUrl(Url("CasinoGameConfigData.json"));
    controller_->SetCollectionConfigDownloadUrl(Url("CasinoCollectionConfigData.json"));
    for (auto* e : {&controller_->NetServerConfigLoadEvent, &controller_->NetGameConfigLoadEvent,
                    &controller_->NetCollectionConfigLoadEvent, &controller_->NetWorkNotReachableEvent})
      e->Add([this, e] { events_.push_back(e); });
  }
  void TearDown() override { engine::WebRequest::AbortAll(); }
  std::string Url(const std::string& p) { return server_.url() + p; }
  void RunUntilIdle() {
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do World::Get().RunFrame();
    while (engine::WebRequest::InFlight() > 0 && std::chrono::steady_clock::now() < limit);
    World::Get().RunFrame();
  }

  test::TempDir dir_;
  ContentServer server_{dir_ / "site"};
  MainController* controller_ = nullptr;
  std::vector<lua::Event*> events_;
};

TEST_F(NetConfigTest, EachAddressLandsInItsFileWithItsEvent) {
  controller_->DownLoadConfig(controller_->ConfigDownloadUrl, "");
  controller_->DownLoadGameConfig(controller_->GameConfigDownloadUrl);
  controller_->DownLoadGameConfig(controller_->CollectionConfigDownloadUrl);
  // The same file under another spelling of the address matches no field: fetched, then discarded.
  controller_->DownLoadGameConfig("http://localhost:" + std::to_string(server_.port()) + "/config.json");
  RunUntilIdle();
  EXPECT_EQ(test::ReadFile(controller_->ServerConfigFilePath), "{\"server\":1}");
  EXPECT_EQ(test::ReadFile(controller_->GameConfigFilePath), "{\"games\":2}");
  EXPECT_EQ(test::ReadFile(controller_->CollectionConfigFilePath), "{\"collections\":3}");
  EXPECT_EQ(events_.size(), 3u);
  EXPECT_EQ(server_.RequestCount("/config.json"), 2);
}

TEST_F(NetConfigTest, LocalNamesFailuresAndAddressesChangedMidFlight) {
  // A named file is written; no game-server client exists, so no message goes out.
  controller_->DownLoadConfig(Url("config.json"), "named.json");
  // A failure writes nothing and says nothing.
  server_.SetFault("/CasinoGameConfigData.json", Fault{.status = 500, .times = 1});
  controller_->DownLoadGameConfig(controller_->GameConfigDownloadUrl);
  RunUntilIdle();
  EXPECT_EQ(test::ReadFile(dir_ / "data/named.json"), "{\"server\":1}");
  EXPECT_FALSE(std::filesystem::exists(controller_->GameConfigFilePath));
  EXPECT_TRUE(events_.empty());

  // The game address moves to the collection field while the download runs: the collection file
  // gets it.
  server_.SetFault("/CasinoGameConfigData.json", Fault{.delay_ms = 200});
  std::string game = controller_->GameConfigDownloadUrl;
  controller_->DownLoadGameConfig(game);
  controller_->SetGameConfigDownloadUrl(Url("elsewhere.json"));
  controller_->SetCollectionConfigDownloadUrl(game);
  RunUntilIdle();
  EXPECT_EQ(test::ReadFile(controller_->CollectionConfigFilePath), "{\"games\":2}");
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0], &controller_->NetCollectionConfigLoadEvent);

  // A file that cannot be written is logged.
  log::Capture log;
  controller_->DownLoadConfig(Url("config.json"), "missing/folder/x.json");
  RunUntilIdle();
  EXPECT_TRUE(log.Contains(log::Level::Error, "ConfigSetting error: "));
}

TEST_F(NetConfigTest, NocacheSuffixCarriesTicksSinceYearOne) {
  int64_t ticks = MainController::UtcTicks();
  // 2020-01-01 is 637134336000000000 ticks; 2100 is 662379552000000000.
  EXPECT_GT(ticks, 637134336000000000);
  EXPECT_LT(ticks, 662379552000000000);
}

TEST_F(NetConfigTest, ReachabilityFallsAreReportedOncePerWatcher) {
  using engine::NetworkReachability;
  auto run_seconds = [](double s) {
    for (int i = 0; i < static_cast<int>(s * 60) + 1; ++i) World::Get().RunFrame();
  };
  engine::Application::SetReachabilityOverride(NetworkReachability::NotReachable);
  controller_->openNetChecker();
  run_seconds(2);
  EXPECT_TRUE(events_.empty());  // offline from the start: nothing to lose
  engine::Application::SetReachabilityOverride(NetworkReachability::ReachableViaLocalAreaNetwork);
  run_seconds(1);
  EXPECT_EQ(controller_->NewNetWorkStatus, 1);
  engine::Application::SetReachabilityOverride(NetworkReachability::NotReachable);
  run_seconds(1);
  EXPECT_EQ(events_.size(), 1u);
  run_seconds(2);
  EXPECT_EQ(events_.size(), 1u);  // staying offline raises nothing more

  // A second watcher: both report the next loss.
  controller_->openNetChecker();
  engine::Application::SetReachabilityOverride(NetworkReachability::ReachableViaCarrierDataNetwork);
  run_seconds(1.5);
  EXPECT_EQ(controller_->OldNetWorkStatus, 2);
  engine::Application::SetReachabilityOverride(NetworkReachability::NotReachable);
  run_seconds(1.5);
  EXPECT_EQ(events_.size(), 3u);
}

}  // namespace
}  // namespace quen
