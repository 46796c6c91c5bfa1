#include "platform/ads/sim/sim_ads.h"

#include <cctype>
#include <cmath>

#include "platform/base/config.h"
#include "platform/base/log.h"
#include "platform/core/application.h"
#include "platform/core/runtime.h"
#include "platform/core/world.h"
#include "platform/graphics/texture.h"
#include "platform/ui/ui_components.h"

namespace quen::engine::ads {
namespace {

constexpr std::string_view kSection = "Ads";
// IronSource's code for "no ad to show" (load and show).
constexpr int kNoFill = 509;
// Above every window's canvas.
constexpr int kOverlaySorting = 32767;

bool IsAppKey(const std::string& key) {
  if (key.size() != 8) return false;
  for (char c : key)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// Fills its parent: anchored at both corners, centred on the parent's pivot.
RectTransform* Stretch(GameObject* go) {
  auto* rt = go->AddComponent<RectTransform>();
  rt->anchorMin = {0, 0};
  rt->anchorMax = {1, 1};
  rt->sizeDelta = {0, 0};
  return rt;
}

// A box in a corner of a parent of `parentSize` (pivot in its middle): pivot and anchors at the
// corner, inset towards the middle. The position is also set where the anchors put it, so that
// hit tests find the box before any layout pass has run.
RectTransform* Corner(GameObject* go, Vector2 parentSize, Vector2 corner, Vector2 size, float inset) {
  auto* rt = go->AddComponent<RectTransform>();
  rt->anchorMin = rt->anchorMax = rt->pivot = corner;
  rt->sizeDelta = size;
  rt->anchoredPosition = {corner.x > 0.5f ? -inset : inset, corner.y > 0.5f ? -inset : inset};
  rt->localPosition = {(corner.x - 0.5f) * parentSize.x + rt->anchoredPosition.x,
                       (corner.y - 0.5f) * parentSize.y + rt->anchoredPosition.y, 0};
  return rt;
}

// The advertisement's picture: a diagonal gradient.
std::shared_ptr<Texture2D> MakeCreative() {
  constexpr int kWidth = 320, kHeight = 180;
  auto texture = std::make_shared<Texture2D>(kWidth, kHeight);
  auto& px = texture->mutable_pixels();
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      uint8_t* p = &px[(static_cast<size_t>(y) * kWidth + x) * 4];
      p[0] = static_cast<uint8_t>(40 + 180 * x / kWidth);
      p[1] = static_cast<uint8_t>(20 + 60 * y / kHeight);
      p[2] = static_cast<uint8_t>(200 - 150 * x / kWidth);
      p[3] = 255;
    }
  return texture;
}

}  // namespace

SimAdNetwork::SimAdNetwork() {
  // Removed again by the destructor, so it never runs a network that has gone.
  hook_ = World::Get().AddFrameStartHook([this] { Step(); });
}

SimAdNetwork::~SimAdNetwork() {
  if (Runtime* run = Runtime::CurrentOrNull()) {
    // The close button calls back into this network: the overlay must not outlive it.
    if (auto o = overlay_.lock(); o && !o->IsDestroyed()) Object::DestroyImmediate(static_cast<Object*>(o.get()));
    run->world().RemoveHook(hook_);
  }
}

SimAdNetwork* SimAdNetwork::Current() { return dynamic_cast<SimAdNetwork*>(AdNetwork::Find()); }

double SimAdNetwork::Setting(const char* key, double fallback) const {
  try {
    return framework::Config::Global().GetDouble(kSection, key, fallback);
  } catch (const std::exception& e) {
    log::Errorf("{}; using {}", e.what(), fallback);
    return fallback;
  }
}

void SimAdNetwork::After(double seconds, int kind) { due_.push_back({Time::unscaledTime() + seconds, kind}); }

bool SimAdNetwork::Fill() {
  if (!seeded_) {
    random_.seed(static_cast<uint32_t>(Setting("Seed", 1)));
    seeded_ = true;
  }
  double rate = Setting("FillRate", 1);
  return std::uniform_real_distribution<double>(0, 1)(random_) < rate;
}

void SimAdNetwork::ValidateIntegration() { log::Info("Simulated ad network: integration checked (simulated SDK)"); }

void SimAdNetwork::Init(const std::string& appKey) {
  if (started_) {
    log::Warning("Simulated ad network: already initialising; the second call is ignored");
    return;
  }
  started_ = true;
  if (!IsAppKey(appKey)) {
    // The key itself stays out of the log.
    log::Errorf("Simulated ad network: the application key is not 8 hexadecimal characters ({} given); "
                "the SDK does not start",
                appKey.size());
    return;
  }
  After(Setting("InitDelay", 0.5), kInitDone);
}

void SimAdNetwork::ScheduleRewardedLoad() {
  rewarded_loading_ = true;
  After(Setting("RewardedLoadDelay", 2), kRewardedLoaded);
}

void SimAdNetwork::ShowRewardedVideo() {
  if (showing_ != Showing::None) {
    Raise([](AdListener& l) { l.OnRewardedVideoAdShowFailed({kNoFill, "Show Fail - An ad is already showing"}); });
    return;
  }
  if (!rewarded_available_) {
    Raise([](AdListener& l) { l.OnRewardedVideoAdShowFailed({kNoFill, "Show Fail - No ads to show"}); });
    return;
  }
  rewarded_available_ = false;
  showing_ = Showing::RewardedVideo;
  After(0, kOpen);
}

void SimAdNetwork::LoadInterstitial() {
  if (!initialized_) {
    Raise([](AdListener& l) { l.OnInterstitialAdLoadFailed({kNoFill, "Load Fail - SDK not initialised"}); });
    return;
  }
  if (interstitial_ready_ || interstitial_loading_) return;
  interstitial_loading_ = true;
  After(Setting("InterstitialLoadDelay", 1), kInterstitialLoaded);
}

void SimAdNetwork::ShowInterstitial() {
  if (showing_ != Showing::None || !interstitial_ready_) {
    std::string why = showing_ != Showing::None ? "Show Fail - An ad is already showing" : "Show Fail - No ads to show";
    Raise([&](AdListener& l) { l.OnInterstitialAdShowFailed({kNoFill, why}); });
    return;
  }
  interstitial_ready_ = false;
  showing_ = Showing::Interstitial;
  After(0, kOpen);
}

void SimAdNetwork::Step() {
  if (!due_.empty()) {
    double now = Time::unscaledTime();
    std::vector<Action> ready;
    for (auto it = due_.begin(); it != due_.end();) {
      if (it->time <= now) {
        ready.push_back(*it);
        it = due_.erase(it);
      } else {
        ++it;
      }
    }
    for (const Action& a : ready) {
      switch (a.kind) {
        case kInitDone:
          initialized_ = true;
          Raise([](AdListener& l) { l.OnSdkInitializationCompleted(); });
          ScheduleRewardedLoad();
          break;
        case kRewardedLoaded:
          rewarded_loading_ = false;
          if (Fill()) {
            rewarded_available_ = true;
            Raise([](AdListener& l) { l.OnRewardedVideoAvailabilityChanged(true); });
          } else {
            ScheduleRewardedLoad();  // the network keeps trying
          }
          break;
        case kInterstitialLoaded:
          interstitial_loading_ = false;
          if (Fill()) {
            interstitial_ready_ = true;
            Raise([](AdListener& l) { l.OnInterstitialAdReady(); });
          } else {
            Raise([](AdListener& l) { l.OnInterstitialAdLoadFailed({kNoFill, "Load Fail - No Fill"}); });
          }
          break;
        case kOpen:
          Open();
          break;
      }
    }
  }
  if (!opened_ || ended_ || paused_) return;
  elapsed_ += Time::unscaledDeltaTime();
  UpdateCountdown();
  if (elapsed_ < duration_) return;
  ended_ = true;
  if (showing_ == Showing::RewardedVideo) {
    Raise([](AdListener& l) { l.OnRewardedVideoAdEnded(); });
    AdPlacement placement;
    Raise([&](AdListener& l) { l.OnRewardedVideoAdRewarded(placement); });
  }
  bool closeAtEnd = true;
  try {
    closeAtEnd = framework::Config::Global().GetBool(kSection, "CloseAtEnd", true);
  } catch (const std::exception& e) {
    log::Error(e.what());
  }
  if (closeAtEnd) Finish();
}

void SimAdNetwork::Open() {
  opened_ = true;
  ended_ = false;
  elapsed_ = 0;
  bool rewarded = showing_ == Showing::RewardedVideo;
  duration_ = std::max(0.0, Setting(rewarded ? "VideoSeconds" : "InterstitialSeconds", rewarded ? 15 : 5));
  BuildOverlay();
  if (rewarded) {
    Raise([](AdListener& l) { l.OnRewardedVideoAdOpened(); });
    Raise([](AdListener& l) { l.OnRewardedVideoAvailabilityChanged(false); });
    Raise([](AdListener& l) { l.OnRewardedVideoAdStarted(); });
  } else {
    Raise([](AdListener& l) { l.OnInterstitialAdOpened(); });
    Raise([](AdListener& l) { l.OnInterstitialAdShowSucceeded(); });
  }
}

void SimAdNetwork::CloseShownAd() {
  if (showing_ == Showing::None) return;
  if (!opened_) {
    // Closed before it came on screen: it was never shown.
    due_.erase(std::remove_if(due_.begin(), due_.end(), [](const Action& a) { return a.kind == kOpen; }), due_.end());
  }
  Finish();
}

// Takes the ad off the screen. A rewarded video closed before its end earns nothing (its reward
// was told at the end); the network then loads the next one.
void SimAdNetwork::Finish() {
  Showing was = showing_;
  showing_ = Showing::None;
  opened_ = false;
  ended_ = false;
  if (auto o = overlay_.lock(); o && !o->IsDestroyed()) Object::Destroy(static_cast<Object*>(o.get()));
  overlay_.reset();
  countdown_.reset();
  if (was == Showing::RewardedVideo) {
    Raise([](AdListener& l) { l.OnRewardedVideoAdClosed(); });
    if (!rewarded_loading_ && !rewarded_available_) ScheduleRewardedLoad();
  } else if (was == Showing::Interstitial) {
    Raise([](AdListener& l) { l.OnInterstitialAdClosed(); });
  }
}

GameObject* SimAdNetwork::overlay() const {
  auto o = overlay_.lock();
  return o && !o->IsDestroyed() ? static_cast<GameObject*>(o.get()) : nullptr;
}

void SimAdNetwork::BuildOverlay() {
  if (!creative_) creative_ = MakeCreative();
  // A root canvas the size of the screen, above everything else.
  Vector2 screen{static_cast<float>(Screen::width()), static_cast<float>(Screen::height())};
  GameObject* root = GameObject::Create("AdOverlay");
  root->SetDontDestroyOnLoad();
  root->AddComponent<RectTransform>()->sizeDelta = screen;
  auto* canvas = root->AddComponent<UI::Canvas>();
  canvas->overrideSorting = true;
  canvas->sortingOrder = kOverlaySorting;

  GameObject* picture = GameObject::Create("Picture", root);
  Stretch(picture);
  picture->AddComponent<UI::RawImage>()->texture = creative_;  // takes the taps meant for the game below

  GameObject* countdown = GameObject::Create("Countdown", root);
  Corner(countdown, screen, {0, 1}, {240, 56}, 24);
  auto* text = countdown->AddComponent<UI::Text>();
  text->fontSize = 32;
  text->raycastTarget = false;
  countdown_ = text->weak_from_this();

  constexpr float kClose = 64;
  GameObject* close = GameObject::Create("Close", root);
  Corner(close, screen, {1, 1}, {kClose, kClose}, 24);
  close->AddComponent<UI::Image>()->color = {0, 0, 0, 0.6f};
  close->AddComponent<UI::Button>()->onClick.Add([this] { CloseShownAd(); });
  GameObject* label = GameObject::Create("Label", close);
  Stretch(label)->localPosition = {-kClose / 2, -kClose / 2, 0};  // the middle of a box pivoted at its corner
  auto* x = label->AddComponent<UI::Text>();
  x->text = "X";
  x->fontSize = 36;
  x->alignment = UI::TextAnchor::MiddleCenter;
  x->raycastTarget = false;

  overlay_ = root->weak_from_this();
  UpdateCountdown();
}

void SimAdNetwork::UpdateCountdown() {
  auto c = countdown_.lock();
  if (!c || c->IsDestroyed()) return;
  double left = std::max(0.0, duration_ - elapsed_);
  static_cast<UI::Text*>(c.get())->text = left > 0 ? std::to_string(static_cast<int>(std::ceil(left))) : "";
}

}  // namespace quen::engine::ads
