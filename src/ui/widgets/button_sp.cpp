#include "ui/widgets/button_sp.h"

#include "platform/core/world.h"

void ButtonSP::OnPointerDown(PointerEventData&) {
  if (!interactable) return;
  pressed_ = inside_ = watchHold_ = watchMove_ = true;
  longPressed_ = false;
  holdTime_ = moveTime_ = 0;
  PointDown.Invoke();
}

void ButtonSP::Update() {
  float dt = static_cast<float>(quen::engine::Time::deltaTime());
  if (watchHold_ && holdEventTime > 0) {
    holdTime_ += dt;
    if (holdTime_ >= holdEventTime) {
      watchHold_ = false;
      longPressed_ = true;
      if (interactable) PointHold.Invoke();
    }
  }
  if (watchMove_ && moveEventTime > 0) {
    // From the frame the time is reached on, every frame (the time is not reset).
    moveTime_ += dt;
    if (moveTime_ >= moveEventTime) PointMove.Invoke();
  }
}

void ButtonSP::OnPointerExit(PointerEventData&) {
  if (!pressed_) return;
  inside_ = false;
  watchHold_ = false;  // re-entering does not resume it
}

void ButtonSP::OnPointerEnter(PointerEventData&) {
  if (pressed_) inside_ = true;
}

void ButtonSP::OnPointerUp(PointerEventData&) {
  if (!interactable) return;
  pressed_ = watchHold_ = watchMove_ = false;
  if (!inside_) PointCancel.Invoke();
}

void ButtonSP::OnPointerClick(PointerEventData&) {
  if (!interactable) return;
  pressed_ = watchHold_ = watchMove_ = false;
  if (!longPressed_) PointClick.Invoke();
}
