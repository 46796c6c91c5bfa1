// ButtonSP: a button with press, cancel, click, long-press and press-and-hold repeat events.
// A press held `holdEventTime` seconds is a long press (PointHold, and no click when it ends);
// held `moveEventTime` seconds, it raises PointMove every frame until it ends; released off the
// button it is cancelled (PointCancel).
#pragma once

#include "platform/core/event.h"
#include "platform/core/object.h"
#include "platform/ui/event_system.h"

class ButtonSP : public quen::engine::Behaviour,
                 public quen::engine::UI::IPointerDownHandler,
                 public quen::engine::UI::IPointerUpHandler,
                 public quen::engine::UI::IPointerExitHandler,
                 public quen::engine::UI::IPointerEnterHandler,
                 public quen::engine::UI::IPointerClickHandler {
  QUEN_REFLECT(ButtonSP)
 public:
  using PointerEventData = quen::engine::UI::PointerEventData;

  quen::engine::Event PointDown, PointCancel, PointClick, PointHold, PointMove;
  // Off: presses, releases and clicks are ignored.
  bool interactable = true;
  // Seconds; 0 or less switches each detection off.
  float holdEventTime = 0;
  float moveEventTime = 0.2f;

  void Update() override;
  void OnPointerDown(PointerEventData& e) override;
  void OnPointerUp(PointerEventData& e) override;
  void OnPointerExit(PointerEventData& e) override;
  void OnPointerEnter(PointerEventData& e) override;
  void OnPointerClick(PointerEventData& e) override;

  bool pressed() const { return pressed_; }
  bool longPressHappened() const { return longPressed_; }

 private:
  bool pressed_ = false, inside_ = true, watchHold_ = false, longPressed_ = false, watchMove_ = false;
  float holdTime_ = 0, moveTime_ = 0;
};
