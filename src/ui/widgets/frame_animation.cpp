#include "ui/widgets/frame_animation.h"

#include "platform/core/world.h"

using quen::engine::UI::Image;

void FrameAnimation_quen::Awake() {
  frameCount_ = static_cast<int>(frameList.size());
  timer_ = 0;
  frameIndex_ = 0;
  ShowFrame();
}

void FrameAnimation_quen::setFrameList(SpriteList list) {
  frameList = std::move(list);
  frameCount_ = static_cast<int>(frameList.size());
  timer_ = 0;
  frameIndex_ = 0;
  loopPause_ = false;
  isPlaying = true;
  ShowFrame();
}

void FrameAnimation_quen::clearFrameList() {
  frameList.clear();
  frameCount_ = 0;
  frameIndex_ = 0;
  timer_ = 0;
  loopPause_ = false;
  isPlaying = false;
}

void FrameAnimation_quen::Update() {
  if (frameCount_ == 0 || !isPlaying) return;
  timer_ += static_cast<float>(quen::engine::Time::deltaTime());
  if (loopPause_) {
    if (timer_ < loopDelay) return;
    timer_ -= loopDelay;
    loopPause_ = false;
  }
  if (timer_ < interval) return;
  // The surplus carries over: a late frame catches up by one step per rendered frame.
  timer_ -= interval;
  ++frameIndex_;
  if (frameIndex_ >= frameCount_) {
    if (!isLoop) {
      isPlaying = false;  // the last frame stays shown
      return;
    }
    frameIndex_ %= frameCount_;
    loopPause_ = true;
  }
  ShowFrame();
}

void FrameAnimation_quen::ShowFrame() {
  auto held = image_.lock();
  if (!held || held->IsDestroyed()) {
    Image* found = GetComponent<Image>();
    if (!found) return;
    image_ = found->weak_from_this();
    held = image_.lock();
  }
  auto* image = static_cast<Image*>(held.get());
  // The list may have been changed behind the count's back: a frame past its end shows nothing.
  if (frameIndex_ < 0 || frameIndex_ >= frameCount_ || static_cast<size_t>(frameIndex_) >= frameList.size()) return;
  image->sprite = frameList[static_cast<size_t>(frameIndex_)];
  image->SetNativeSize();
}
