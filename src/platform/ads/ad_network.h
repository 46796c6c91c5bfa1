// The ad-mediation SDK as the shell uses it: initialise with an application key; rewarded videos
// that the network makes available on its own; interstitials loaded on request; full-screen ads
// shown over the game. Everything the SDK tells comes back through its callbacks, on the main
// thread, in the frames after the call that caused it.
//
// A phone's ad network cannot exist on a desktop: the run's backend is chosen from the framework
// settings ([Engine] Ads, in platform/backends); "sim" is a simulated mediation network.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quen::engine::ads {

// Where a rewarded video was shown and what it rewards.
struct AdPlacement {
  std::string placementName = "DefaultRewardedVideo";
  std::string rewardName = "Virtual Item";
  int rewardAmount = 1;
};

struct AdError {
  int code = 0;
  std::string description;
};

// The SDK's callbacks. Each has an empty default, so a listener takes only what it needs.
class AdListener {
 public:
  virtual ~AdListener() = default;
  virtual void OnSdkInitializationCompleted() {}
  virtual void OnRewardedVideoAdOpened() {}
  virtual void OnRewardedVideoAdClosed() {}
  virtual void OnRewardedVideoAvailabilityChanged(bool available) {}
  virtual void OnRewardedVideoAdStarted() {}
  virtual void OnRewardedVideoAdEnded() {}
  virtual void OnRewardedVideoAdRewarded(const AdPlacement& placement) {}
  virtual void OnRewardedVideoAdShowFailed(const AdError& error) {}
  virtual void OnRewardedVideoAdClicked(const AdPlacement& placement) {}
  virtual void OnInterstitialAdReady() {}
  virtual void OnInterstitialAdLoadFailed(const AdError& error) {}
  virtual void OnInterstitialAdShowSucceeded() {}
  virtual void OnInterstitialAdShowFailed(const AdError& error) {}
  virtual void OnInterstitialAdClicked() {}
  virtual void OnInterstitialAdOpened() {}
  virtual void OnInterstitialAdClosed() {}
};

class AdNetwork {
 public:
  virtual ~AdNetwork() = default;
  virtual std::string_view name() const = 0;

  virtual void ValidateIntegration() = 0;
  virtual std::string PluginVersion() const = 0;
  // Starts the SDK; "initialisation completed" follows when the key is good.
  virtual void Init(const std::string& appKey) = 0;
  virtual void OnApplicationPause(bool paused) = 0;
  virtual bool IsRewardedVideoAvailable() const = 0;
  virtual void ShowRewardedVideo() = 0;
  virtual bool IsInterstitialReady() const = 0;
  virtual void LoadInterstitial() = 0;
  virtual void ShowInterstitial() = 0;

  // Listeners are not owned; a listener removes itself before it goes. Adding one twice adds it
  // once.
  void AddListener(AdListener* listener);
  void RemoveListener(AdListener* listener);

  // The current run's network; a logic error when the run chose none.
  static AdNetwork& Current();
  static AdNetwork* Find();
  static void Install(std::shared_ptr<AdNetwork> network);

 protected:
  // Calls every listener there when the raise began that is still there when its turn comes.
  template <class F>
  void Raise(F&& call) {
    auto snapshot = listeners_;
    for (AdListener* l : snapshot)
      if (std::find(listeners_.begin(), listeners_.end(), l) != listeners_.end()) call(*l);
  }

 private:
  std::vector<AdListener*> listeners_;
};

}  // namespace quen::engine::ads
