// A simulated mediation network with the timings and order of a real one.
//
// Rewarded videos load on their own once the SDK is up: after [Ads] RewardedLoadDelay each
// attempt fills with the chance [Ads] FillRate (else it tries again after the same delay), and
// availability changes are told as they happen. Interstitials load on request after
// [Ads] InterstitialLoadDelay, with the same fill rate. A shown ad is a full-screen overlay of
// ordinary UI objects (picture, countdown, close button) that the renderer draws like any canvas:
//   rewarded:     opened, availability false, started … ended, rewarded, closed; a close before
//                 the end skips it (closed, no reward); a new video loads afterwards
//   interstitial: opened, show succeeded … closed
// The ad ends after [Ads] VideoSeconds / [Ads] InterstitialSeconds of unscaled time (stopped
// while the application is paused). With [Ads] CloseAtEnd = true (the default, for headless
// runs) it then closes itself; with false it waits for its close button, as on a phone.
//
// Other settings: [Ads] InitDelay (seconds to "initialisation completed", default 0.5), Seed (of
// the fill draws, default 1). The application key must be 8 hexadecimal characters, else the SDK
// never completes its initialisation. Delays are in seconds.
#pragma once

#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/ads/ad_network.h"
#include "platform/core/object.h"
#include "platform/graphics/texture.h"

namespace quen::engine::ads {

class SimAdNetwork final : public AdNetwork {
 public:
  enum class Showing { None, RewardedVideo, Interstitial };

  SimAdNetwork();
  ~SimAdNetwork() override;
  std::string_view name() const override { return "sim"; }

  void ValidateIntegration() override;
  std::string PluginVersion() const override { return "sim-1.0"; }
  void Init(const std::string& appKey) override;
  void OnApplicationPause(bool paused) override { paused_ = paused; }
  bool IsRewardedVideoAvailable() const override { return rewarded_available_; }
  void ShowRewardedVideo() override;
  bool IsInterstitialReady() const override { return interstitial_ready_; }
  void LoadInterstitial() override;
  void ShowInterstitial() override;

  // The run's network when it is this simulated one, else null.
  static SimAdNetwork* Current();
  // Test hooks: what is on screen, its overlay (null when nothing is), and closing it as its
  // close button does.
  Showing showing() const { return showing_; }
  GameObject* overlay() const;
  void CloseShownAd();
  bool initialized() const { return initialized_; }
  // Runs what has come due; the frame hook calls it at the start of every frame.
  void Step();

 private:
  struct Action {
    double time;  // unscaled seconds
    int kind;
  };
  enum ActionKind { kInitDone, kRewardedLoaded, kInterstitialLoaded, kOpen };

  void After(double seconds, int kind);
  double Setting(const char* key, double fallback) const;
  bool Fill();
  void ScheduleRewardedLoad();
  void Open();
  void Finish();
  void BuildOverlay();
  void UpdateCountdown();

  int hook_ = 0;
  std::vector<Action> due_;
  std::mt19937 random_;
  bool seeded_ = false;
  bool started_ = false, initialized_ = false, paused_ = false;
  bool rewarded_available_ = false, rewarded_loading_ = false;
  bool interstitial_ready_ = false, interstitial_loading_ = false;
  Showing showing_ = Showing::None;
  bool opened_ = false, ended_ = false;
  double elapsed_ = 0, duration_ = 0;
  std::weak_ptr<Reflected> overlay_;
  std::weak_ptr<Reflected> countdown_;
  std::shared_ptr<Texture2D> creative_;
};

}  // namespace quen::engine::ads
