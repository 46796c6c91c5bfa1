// The ad manager over the simulated mediation network, as the scripts see it: the seven events in
// the order a real network raises them, and the full-screen overlay of a shown ad.
#include <gtest/gtest.h>

#include "platform/ads/sim/sim_ads.h"
#include "platform/base/log.h"
#include "platform/ui/event_system.h"
#include "platform/ui/ui_components.h"
#include "services/reward_ad_manager.h"
#include "tests/services/services_fixture.h"
#include "tests/support/render_support.h"

namespace quen::test {
namespace {

using engine::ads::SimAdNetwork;

// Every event the manager raises, in order; availability changes with the value the scripts then
// read from the manager.
constexpr const char* kListener = R"(
events = {}
local mgr = CS.RewardAdManager_quen.Instance
for _, name in ipairs({"RewardAdAvailabilityChangedEvent", "ShowRewardAdSuccEvent", "ShowRewardAdFailedEvent",
                       "RewardAdRewardedEvent", "CloseRewardAdEvent", "CloseInterstitialAdEvent", "AdStartEvent"}) do
  mgr[name](mgr, "+", function()
    local text = name:gsub("Event$", "")
    if name == "RewardAdAvailabilityChangedEvent" then text = text .. "=" .. tostring(mgr:isRewardedVideoAvailable()) end
    events[#events + 1] = text
  end)
end
function TakeEvents() local s = table.concat(events, " ") events = {} return s end
)";

class AdsTest : public ServicesTest {
 protected:
  AdsTest() {
    Set("Ads", "InitDelay", "0");
    Set("Ads", "RewardedLoadDelay", "0.05");  // three frames of the virtual clock
    Set("Ads", "InterstitialLoadDelay", "0.05");
    Set("Ads", "VideoSeconds", "0.1");
    Set("Ads", "InterstitialSeconds", "0.05");
    CreateServiceManagers();
    manager_ = RewardAdManager_quen::Instance;
    manager_->appKey = "a1b2c3d4";
    Frames(1);
    Eval(kListener);
  }
  static std::string Events() { return Eval("return TakeEvents()"); }
  static SimAdNetwork& Network() { return *SimAdNetwork::Current(); }
  // Runs frames until the condition holds (at most `limit`); returns how many ran.
  template <class F>
  static int FramesUntil(F done, int limit = 60) {
    int n = 0;
    while (!done() && n < limit) Frames(1), ++n;
    return n;
  }
  void Start() {
    Eval("CS.RewardAdManager_quen.Instance:InitRewardSDK()");
    FramesUntil([&] { return manager_->isRewardedVideoAvailable(); });
    ASSERT_TRUE(manager_->IsSdkInitComplete);
    ASSERT_EQ(Events(), "RewardAdAvailabilityChanged=true");
  }
  RewardAdManager_quen* manager_ = nullptr;
};

TEST_F(AdsTest, WatchedSkippedAndUnavailableVideos) {
  // Unavailable: before the SDK is up nothing is loaded.
  Eval("CS.RewardAdManager_quen.Instance:showRewardedVideo()");
  EXPECT_EQ(Events(), "ShowRewardAdFailed");
  Start();

  // Watched to the end.
  Eval("CS.RewardAdManager_quen.Instance:showRewardedVideo()");
  EXPECT_EQ(Events(), "ShowRewardAdSucc");
  EXPECT_FALSE(manager_->isRewardedVideoAvailable());
  Frames(1);
  EXPECT_EQ(Events(), "AdStart RewardAdAvailabilityChanged=false");
  EXPECT_EQ(Network().showing(), SimAdNetwork::Showing::RewardedVideo);
  FramesUntil([&] { return Network().showing() == SimAdNetwork::Showing::None; });
  EXPECT_EQ(Events(), "RewardAdRewarded CloseRewardAd");
  // The network loads the next one by itself.
  FramesUntil([&] { return manager_->isRewardedVideoAvailable(); });
  EXPECT_EQ(Events(), "RewardAdAvailabilityChanged=true");

  // Skipped: closed before its end, no reward.
  Eval("CS.RewardAdManager_quen.Instance:showRewardedVideo()");
  Frames(2);
  EXPECT_EQ(Events(), "ShowRewardAdSucc AdStart RewardAdAvailabilityChanged=false");
  Network().CloseShownAd();
  EXPECT_EQ(Events(), "CloseRewardAd");
  Frames(10);
  EXPECT_EQ(Events(), "RewardAdAvailabilityChanged=true") << "no late reward";
}

TEST_F(AdsTest, TheOverlayIsAFullScreenPictureWithACountdownAndACloseButton) {
  engine::Screen::SetSize(480, 270);
  struct RestoreScreen {
    ~RestoreScreen() { engine::Screen::SetSize(engine::Screen::kDefaultWidth, engine::Screen::kDefaultHeight); }
  } restore;
  Start();
  auto* events = engine::GameObject::Create("EventSystem")->AddComponent<engine::UI::EventSystem>();
  manager_->showRewardedVideo();
  Frames(1);
  engine::GameObject* overlay = Network().overlay();
  ASSERT_NE(overlay, nullptr);
  EXPECT_TRUE(overlay->dontDestroyOnLoad());
  auto* root = overlay->GetComponent<engine::RectTransform>();
  EXPECT_EQ(root->rect().width, engine::Screen::width());
  EXPECT_EQ(root->rect().height, engine::Screen::height());
  EXPECT_NE(overlay->GetComponent<engine::UI::Canvas>(), nullptr);
  auto* picture = overlay->transform()->Find("Picture")->gameObject()->GetComponent<engine::UI::RawImage>();
  ASSERT_NE(picture, nullptr);
  ASSERT_NE(picture->texture, nullptr);
  EXPECT_EQ(picture->rectTransform()->rect().width, engine::Screen::width());
  auto* countdown = overlay->transform()->Find("Countdown")->gameObject()->GetComponent<engine::UI::Text>();
  ASSERT_NE(countdown, nullptr);
  EXPECT_EQ(countdown->text, "1");  // 0.1 s left, shown in whole seconds
  engine::GameObject* close = overlay->transform()->Find("Close")->gameObject();
  ASSERT_NE(close->GetComponent<engine::UI::Button>(), nullptr);
  // As the player sees it: the picture over the whole screen, the seconds left and the close
  // button in the top right corner.
  ExpectGolden(DrawFrame(), "ad_overlay");

  // The close button, where a player taps it: the top right corner.
  engine::Vector2 tap{engine::Screen::width() / 2.0f - 24 - 32, engine::Screen::height() / 2.0f - 24 - 32};
  auto hits = events->RaycastAll(tap);
  ASSERT_FALSE(hits.empty());
  EXPECT_EQ(hits.front(), close) << "the button is above the picture";
  Eval("TakeEvents()");
  events->InjectClick(tap);
  EXPECT_EQ(Events(), "CloseRewardAd");
  Frames(1);
  EXPECT_EQ(Network().overlay(), nullptr) << "taken off the screen";
}

TEST_F(AdsTest, AvailabilityFollowsTheFillRateAndEveryChangeIsTold) {
  Set("Ads", "FillRate", "0");
  Eval("CS.RewardAdManager_quen.Instance:InitRewardSDK()");
  Frames(60);
  EXPECT_TRUE(manager_->IsSdkInitComplete);
  EXPECT_FALSE(manager_->isRewardedVideoAvailable());
  EXPECT_EQ(Events(), "") << "no fill, no change";
  Set("Ads", "FillRate", "1");
  FramesUntil([&] { return manager_->isRewardedVideoAvailable(); });
  EXPECT_EQ(Events(), "RewardAdAvailabilityChanged=true") << "the network keeps trying";
}

TEST_F(AdsTest, InterstitialsLoadOnRequestAndShareTheStartEvent) {
  // Before the SDK is up a show only asks for a load, which does nothing yet.
  manager_->showInterstitial();
  Frames(10);
  EXPECT_FALSE(manager_->isInterstitialReady());
  Start();
  // Completing its initialisation loaded the first one.
  FramesUntil([&] { return manager_->isInterstitialReady(); });
  ASSERT_TRUE(manager_->isInterstitialReady());
  Eval("CS.RewardAdManager_quen.Instance:showInterstitial()");
  Frames(1);
  EXPECT_EQ(Events(), "AdStart");
  EXPECT_EQ(Network().showing(), SimAdNetwork::Showing::Interstitial);
  FramesUntil([&] { return Network().showing() == SimAdNetwork::Showing::None; });
  EXPECT_EQ(Events(), "CloseInterstitialAd");
  EXPECT_FALSE(manager_->isInterstitialReady()) << "closing one does not load another";
  Frames(10);
  EXPECT_FALSE(manager_->isInterstitialReady());
  // With none ready, a show asks for one.
  manager_->showInterstitial();
  FramesUntil([&] { return manager_->isInterstitialReady(); });
  EXPECT_TRUE(manager_->isInterstitialReady());
  EXPECT_EQ(Events(), "");
}

TEST_F(AdsTest, ABadKeyNeverStartsTheSdkAndIsNotLogged) {
  manager_->appKey = "not-a-key-zz";
  log::Capture capture;
  manager_->InitRewardSDK();
  Frames(30);
  EXPECT_FALSE(manager_->IsSdkInitComplete);
  EXPECT_FALSE(manager_->isRewardedVideoAvailable());
  EXPECT_FALSE(capture.Contains("not-a-key-zz"));
  manager_->appKey = "a1b2c3d4";
  capture.Clear();
  manager_->InitRewardSDK();  // the SDK takes one initialisation
  Frames(5);
  EXPECT_FALSE(manager_->IsSdkInitComplete);
  EXPECT_FALSE(capture.Contains("a1b2c3d4"));
}

TEST_F(AdsTest, EnabledAgainItHearsEachCallbackOnceAndPausingStopsTheClock) {
  manager_->set_enabled(false);
  manager_->set_enabled(true);
  Start();  // one availability event, not two
  manager_->showRewardedVideo();
  Frames(2);
  Events();
  manager_->OnApplicationPause(true);
  Frames(30);
  EXPECT_EQ(Network().showing(), SimAdNetwork::Showing::RewardedVideo) << "paused, the ad waits";
  manager_->OnApplicationPause(false);
  FramesUntil([&] { return Network().showing() == SimAdNetwork::Showing::None; });
  EXPECT_EQ(Events(), "RewardAdRewarded CloseRewardAd");
}

TEST_F(AdsTest, WithCloseAtEndOffTheAdWaitsForItsCloseButton) {
  Set("Ads", "CloseAtEnd", "false");
  Start();
  manager_->showRewardedVideo();
  Frames(30);
  EXPECT_EQ(Events(), "ShowRewardAdSucc AdStart RewardAdAvailabilityChanged=false RewardAdRewarded");
  EXPECT_NE(Network().overlay(), nullptr);
  Network().CloseShownAd();
  EXPECT_EQ(Events(), "CloseRewardAd");
}

}  // namespace
}  // namespace quen::test
