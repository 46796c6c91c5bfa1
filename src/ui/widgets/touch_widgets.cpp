#include "ui/widgets/touch_widgets.h"

using quen::engine::GameObject;
using namespace quen::engine::UI;

void TouchEvent::AddListener(Listener listener) {
  if (listener) listeners_.push_back(std::move(listener));
}

void TouchEvent::Invoke(PointerEventData& e) {
  // A script keeps what it is handed: an event data that nothing shares is handed as a shared
  // copy, so that a kept one never outlives its memory.
  std::shared_ptr<PointerEventData> copy;
  PointerEventData* data = &e;
  if (e.weak_from_this().expired()) {
    copy = std::make_shared<PointerEventData>(e);
    data = copy.get();
  }
  auto listeners = listeners_;  // a listener may replace the listeners
  for (const auto& l : listeners) l(data);
}

void ImageDrager_quen::setOnBeginDragListener(TouchEvent::Listener call) {
  onBeginDrag->RemoveAllListeners();
  onBeginDrag->AddListener(std::move(call));
}

void ImageDrager_quen::setOnDragListener(TouchEvent::Listener call) {
  onDrag->RemoveAllListeners();
  onDrag->AddListener(std::move(call));
}

void ImageDrager_quen::setOnEndDragListener(TouchEvent::Listener call) {
  onEndDrag->RemoveAllListeners();
  onEndDrag->AddListener(std::move(call));
}

// Everything under the pointer hears the event as well, each object itself (no search up its
// parents), except the topmost hit, which had it from the event system. A click reaches an
// object's submit handlers, then its click handlers; a component that handles both hears the
// click alone, so that a button beneath is pressed once per tap. An event passed on to this
// object again (from beneath one of its own children) goes no further.
void PostClickEvent_quen::PassOn(PointerEventData& e, Kind kind) {
  EventSystem* events = EventSystem::current();
  if (passing_ || !events) return;
  passing_ = true;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{passing_};
  GameObject* first = e.pointerCurrentRaycast();
  // Held weakly: a handler may destroy what lies beneath it.
  std::vector<std::weak_ptr<quen::engine::Reflected>> under;
  for (GameObject* hit : events->RaycastPointer())
    if (hit != first) under.push_back(hit->weak_from_this());
  for (const auto& weak : under) {
    auto held = weak.lock();
    auto* hit = static_cast<GameObject*>(held.get());
    if (!hit || hit->IsDestroyed()) continue;
    switch (kind) {
      case Kind::Down: ExecuteOn<IPointerDownHandler>(hit, [&](auto& h) { h.OnPointerDown(e); }); break;
      case Kind::Up: ExecuteOn<IPointerUpHandler>(hit, [&](auto& h) { h.OnPointerUp(e); }); break;
      case Kind::Click:
        for (const auto& c : HandlersOn<ISubmitHandler>(hit))
          if (!c->IsDestroyed() && !dynamic_cast<IPointerClickHandler*>(c.get()))
            dynamic_cast<ISubmitHandler*>(c.get())->OnSubmit(e);
        ExecuteOn<IPointerClickHandler>(hit, [&](auto& h) { h.OnPointerClick(e); });
        break;
    }
  }
}
