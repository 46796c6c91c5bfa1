// FrameAnimation_quen: a flip-book on the UI image of its object — its sprites shown one after
// another, `interval` seconds each, stopping on the last or, with isLoop, wrapping round with an
// extra `loopDelay` on the first frame after each wrap.
#pragma once

#include <memory>
#include <vector>

#include "platform/core/object.h"
#include "platform/graphics/sprite.h"
#include "platform/ui/ui_components.h"

class FrameAnimation_quen : public quen::engine::Behaviour {
  QUEN_REFLECT(FrameAnimation_quen)
 public:
  using SpriteList = std::vector<std::shared_ptr<quen::engine::Sprite>>;

  SpriteList frameList;
  float interval = 0.1f;
  float loopDelay = 0;
  bool isPlaying = true;
  bool isLoop = false;

  // Takes the frames as they are, and shows the first.
  void Awake() override;
  void Update() override;
  // The frames from the first, playing.
  void setFrameList(SpriteList list);
  // No frames, stopped; the image keeps the frame it shows.
  void clearFrameList();

  int frameIndex() const { return frameIndex_; }
  int frameCount() const { return frameCount_; }

 private:
  void ShowFrame();
  bool loopPause_ = false;
  float timer_ = 0;
  int frameCount_ = 0;
  int frameIndex_ = 0;
  std::weak_ptr<quen::engine::Reflected> image_;
};
