#include "services/reward_ad_manager.h"

#include "platform/base/config.h"
#include "platform/base/log.h"

namespace quen {
namespace {

const char* TrueFalse(bool v) { return v ? "True" : "False"; }

}  // namespace

RewardAdManager_quen::RewardAdManager_quen() { Instance = this; }

RewardAdManager_quen::~RewardAdManager_quen() {
  if (engine::Runtime::CurrentOrNull() && Instance.get() == this) Instance = nullptr;
}

void RewardAdManager_quen::Log(std::string_view text) { log::Info("RewardAdManager [Ads]: " + std::string(text)); }

engine::ads::AdNetwork* RewardAdManager_quen::Network() const {
  engine::ads::AdNetwork* network = engine::ads::AdNetwork::Find();
  if (!network) log::Error("RewardAdManager [Ads]: this run has no ad network");
  return network;
}

void RewardAdManager_quen::Raise(lua::Event& event, const char* name) {
  try {
    event();
  } catch (const std::exception& e) {
    log::Errorf("RewardAdManager [Ads]: a listener of {} failed: {}", name, e.what());
  }
}

// Subscribed once, however often the component is enabled again: a second subscription would
// raise every event twice.
void RewardAdManager_quen::OnEnable() {
  if (subscribed_) return;
  if (auto* network = Network()) {
    network->AddListener(this);
    subscribed_ = true;
  }
}

void RewardAdManager_quen::OnDestroy() {
  if (subscribed_)
    if (auto* network = engine::ads::AdNetwork::Find()) network->RemoveListener(this);
  subscribed_ = false;
}

void RewardAdManager_quen::OnApplicationPause(bool paused) {
  Log(std::string("OnApplicationPause = ") + TrueFalse(paused));
  if (auto* network = Network()) network->OnApplicationPause(paused);
}

void RewardAdManager_quen::InitRewardSDK() {
  auto* network = Network();
  if (!network) return;
  Log("IronSource.Agent.validateIntegration");
  network->ValidateIntegration();
  Log("plugin version " + network->PluginVersion());
  Log("IronSource.Agent.init");
  std::string key = appKey.empty() ? framework::Config::Global().GetString("Ads", "AppKey", "") : appKey;
  network->Init(key);
}

bool RewardAdManager_quen::isRewardedVideoAvailable() {
  auto* network = Network();
  return network && network->IsRewardedVideoAvailable();
}

bool RewardAdManager_quen::isInterstitialReady() {
  auto* network = Network();
  return network && network->IsInterstitialReady();
}

void RewardAdManager_quen::loadRewardedAd() { Log("loadRewardedAd"); }

void RewardAdManager_quen::loadInterstitial() {
  Log("loadInterstitial");
  auto* network = Network();
  if (network && IsSdkInitComplete && !network->IsInterstitialReady()) network->LoadInterstitial();
}

void RewardAdManager_quen::showRewardedVideo() {
  Log("ShowRewardedVideoButtonClicked");
  auto* network = Network();
  if (network && network->IsRewardedVideoAvailable()) {
    Log("showRewardedVideo");
    ShowRewardAdSuccEvent();
    network->ShowRewardedVideo();
  } else {
    ShowRewardAdFailedEvent();
    Log("IronSource.Agent.isRewardedVideoAvailable - False");
  }
}

void RewardAdManager_quen::showInterstitial() {
  Log("ShowInterstitialButtonClicked");
  auto* network = Network();
  if (network && network->IsInterstitialReady()) {
    Log("showInterstitial");
    network->ShowInterstitial();
  } else {
    Log("IronSource.Agent.isInterstitialReady - False");
    loadInterstitial();
  }
}

void RewardAdManager_quen::OnSdkInitializationCompleted() {
  IsSdkInitComplete = true;
  loadInterstitial();
}

void RewardAdManager_quen::OnRewardedVideoAdOpened() {
  Log("I got RewardedVideoAdOpenedEvent");
  Raise(AdStartEvent, "AdStartEvent");
}

void RewardAdManager_quen::OnRewardedVideoAdClosed() {
  Raise(CloseRewardAdEvent, "CloseRewardAdEvent");
  Log("I got RewardedVideoAdClosedEvent");
}

void RewardAdManager_quen::OnRewardedVideoAvailabilityChanged(bool available) {
  Log(std::string("I got RewardedVideoAvailabilityChangedEvent, value = ") + TrueFalse(available));
  Raise(RewardAdAvailabilityChangedEvent, "RewardAdAvailabilityChangedEvent");
}

void RewardAdManager_quen::OnRewardedVideoAdStarted() { Log("I got RewardedVideoAdStartedEvent"); }

void RewardAdManager_quen::OnRewardedVideoAdEnded() { Log("I got RewardedVideoAdEndedEvent"); }

void RewardAdManager_quen::OnRewardedVideoAdRewarded(const engine::ads::AdPlacement& placement) {
  Log("I got RewardedVideoAdRewardedEvent, amount = " + std::to_string(placement.rewardAmount) +
      " name = " + placement.rewardName);
  Raise(RewardAdRewardedEvent, "RewardAdRewardedEvent");
}

void RewardAdManager_quen::OnRewardedVideoAdShowFailed(const engine::ads::AdError& error) {
  Log("I got RewardedVideoAdShowFailedEvent, code :  " + std::to_string(error.code) +
      ", description : " + error.description);
}

void RewardAdManager_quen::OnRewardedVideoAdClicked(const engine::ads::AdPlacement& placement) {
  Log("I got RewardedVideoAdClickedEvent, name = " + placement.rewardName);
}

void RewardAdManager_quen::OnInterstitialAdReady() { Log("I got InterstitialAdReadyEvent"); }

void RewardAdManager_quen::OnInterstitialAdLoadFailed(const engine::ads::AdError& error) {
  Log("I got InterstitialAdLoadFailedEvent, code: " + std::to_string(error.code) +
      ", description : " + error.description);
}

void RewardAdManager_quen::OnInterstitialAdShowSucceeded() { Log("I got InterstitialAdShowSucceededEvent"); }

void RewardAdManager_quen::OnInterstitialAdShowFailed(const engine::ads::AdError& error) {
  Log("I got InterstitialAdShowFailedEvent, code :  " + std::to_string(error.code) +
      ", description : " + error.description);
}

void RewardAdManager_quen::OnInterstitialAdClicked() { Log("I got InterstitialAdClickedEvent"); }

void RewardAdManager_quen::OnInterstitialAdOpened() {
  Log("I got InterstitialAdOpenedEvent");
  Raise(AdStartEvent, "AdStartEvent");
}

void RewardAdManager_quen::OnInterstitialAdClosed() {
  Log("I got InterstitialAdClosedEvent");
  Raise(CloseInterstitialAdEvent, "CloseInterstitialAdEvent");
}

}  // namespace quen
