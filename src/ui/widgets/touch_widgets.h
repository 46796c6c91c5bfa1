// Touch relays: ImageDrager_quen hands drags to listeners a script sets (TouchEvent, an event
// whose listeners receive the pointer's data); PostClickEvent_quen lets presses, releases and
// clicks fall through to whatever lies beneath it as well.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/core/object.h"
#include "platform/ui/event_system.h"

class TouchEvent : public quen::engine::Reflected {
  QUEN_REFLECT(TouchEvent)
 public:
  using PointerEventData = quen::engine::UI::PointerEventData;
  using Listener = std::function<void(PointerEventData*)>;

  void AddListener(Listener listener);
  void RemoveAllListeners() { listeners_.clear(); }
  // Each listener hears the data (a copy the listeners may keep, when the data is not already
  // shared).
  void Invoke(PointerEventData& e);
  size_t listenerCount() const { return listeners_.size(); }

 private:
  std::vector<Listener> listeners_;
};

class ImageDrager_quen : public quen::engine::Behaviour,
                         public quen::engine::UI::IBeginDragHandler,
                         public quen::engine::UI::IDragHandler,
                         public quen::engine::UI::IEndDragHandler {
  QUEN_REFLECT(ImageDrager_quen)
 public:
  using PointerEventData = quen::engine::UI::PointerEventData;

  std::shared_ptr<TouchEvent> onBeginDrag = std::make_shared<TouchEvent>();
  std::shared_ptr<TouchEvent> onDrag = std::make_shared<TouchEvent>();
  std::shared_ptr<TouchEvent> onEndDrag = std::make_shared<TouchEvent>();

  // Each replaces every listener of its event by `call`.
  void setOnBeginDragListener(TouchEvent::Listener call);
  void setOnDragListener(TouchEvent::Listener call);
  void setOnEndDragListener(TouchEvent::Listener call);

  void OnBeginDrag(PointerEventData& e) override { onBeginDrag->Invoke(e); }
  void OnDrag(PointerEventData& e) override { onDrag->Invoke(e); }
  void OnEndDrag(PointerEventData& e) override { onEndDrag->Invoke(e); }
};

class PostClickEvent_quen : public quen::engine::Behaviour,
                            public quen::engine::UI::IPointerDownHandler,
                            public quen::engine::UI::IPointerUpHandler,
                            public quen::engine::UI::IPointerClickHandler {
  QUEN_REFLECT(PostClickEvent_quen)
 public:
  using PointerEventData = quen::engine::UI::PointerEventData;
  enum class Kind { Down, Up, Click };

  void OnPointerDown(PointerEventData& e) override { PassOn(e, Kind::Down); }
  void OnPointerUp(PointerEventData& e) override { PassOn(e, Kind::Up); }
  void OnPointerClick(PointerEventData& e) override { PassOn(e, Kind::Click); }

 private:
  void PassOn(PointerEventData& e, Kind kind);
  bool passing_ = false;
};
