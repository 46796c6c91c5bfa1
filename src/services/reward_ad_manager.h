// Rewarded videos and interstitials for the scripts: the mediation SDK's callbacks become
// argument-less events that scripts subscribe to; what to offer and what to grant is theirs.
//
// The application key is the component's authored field "appKey", else the framework setting
// [Ads] AppKey; it is never logged.
#pragma once

#include <string>

#include "platform/ads/ad_network.h"
#include "platform/core/object.h"
#include "platform/core/runtime.h"
#include "platform/lua/callback.h"

namespace quen {

class RewardAdManager_quen : public engine::Behaviour, public engine::ads::AdListener {
  QUEN_REFLECT(RewardAdManager_quen)
 public:
  // The most recently created manager.
  static inline engine::RunLocal<RewardAdManager_quen*> Instance{nullptr};

  RewardAdManager_quen();
  ~RewardAdManager_quen() override;

  lua::Event RewardAdAvailabilityChangedEvent, ShowRewardAdSuccEvent, ShowRewardAdFailedEvent, RewardAdRewardedEvent,
      CloseRewardAdEvent, CloseInterstitialAdEvent, AdStartEvent;
  bool IsSdkInitComplete = false;
  std::string appKey;

  void InitRewardSDK();
  bool isRewardedVideoAvailable();
  bool isInterstitialReady();
  void loadRewardedAd();
  void loadInterstitial();
  void showRewardedVideo();
  void showInterstitial();

  void OnEnable() override;
  void OnDestroy() override;
  void OnApplicationPause(bool paused) override;

  // The SDK's callbacks.
  void OnSdkInitializationCompleted() override;
  void OnRewardedVideoAdOpened() override;
  void OnRewardedVideoAdClosed() override;
  void OnRewardedVideoAvailabilityChanged(bool available) override;
  void OnRewardedVideoAdStarted() override;
  void OnRewardedVideoAdEnded() override;
  void OnRewardedVideoAdRewarded(const engine::ads::AdPlacement& placement) override;
  void OnRewardedVideoAdShowFailed(const engine::ads::AdError& error) override;
  void OnRewardedVideoAdClicked(const engine::ads::AdPlacement& placement) override;
  void OnInterstitialAdReady() override;
  void OnInterstitialAdLoadFailed(const engine::ads::AdError& error) override;
  void OnInterstitialAdShowSucceeded() override;
  void OnInterstitialAdShowFailed(const engine::ads::AdError& error) override;
  void OnInterstitialAdClicked() override;
  void OnInterstitialAdOpened() override;
  void OnInterstitialAdClosed() override;

 private:
  static void Log(std::string_view text);
  // The run's network, or null (logged) when the run has none.
  engine::ads::AdNetwork* Network() const;
  // Raises an event from an SDK callback; a script error is logged, never thrown into the SDK.
  // (Events raised from a script's own call reach that script with their errors.)
  void Raise(lua::Event& event, const char* name);
  bool subscribed_ = false;
};

}  // namespace quen
