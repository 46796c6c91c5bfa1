// The UI event system: the one component per run that routes pointer input to UI components, and
// the input module that feeds it. Pointer events (down, up, enter, exit, click, begin drag, drag,
// end drag) go to the topmost raycast target under the pointer, then up its ancestors to the
// first component that handles that event. Headless runs inject pointer positions here; they are
// in the same units as world positions of UI objects.
#pragma once

#include <vector>

#include "platform/core/object.h"

namespace quen::engine::UI {

struct PointerEventData {
  Vector2 position;
  Vector2 pressPosition;
  Vector2 delta;
  int clickCount = 0;
  bool dragging = false;
  GameObject* pointerEnter = nullptr;  // the object under the pointer
  GameObject* pointerPress = nullptr;  // the object that took the press
};

struct IPointerDownHandler { virtual void OnPointerDown(PointerEventData& e) = 0; };
struct IPointerUpHandler { virtual void OnPointerUp(PointerEventData& e) = 0; };
struct IPointerEnterHandler { virtual void OnPointerEnter(PointerEventData& e) = 0; };
struct IPointerExitHandler { virtual void OnPointerExit(PointerEventData& e) = 0; };
struct IPointerClickHandler { virtual void OnPointerClick(PointerEventData& e) = 0; };
struct IBeginDragHandler { virtual void OnBeginDrag(PointerEventData& e) = 0; };
struct IDragHandler { virtual void OnDrag(PointerEventData& e) = 0; };
struct IEndDragHandler { virtual void OnEndDrag(PointerEventData& e) = 0; };

class EventSystem : public Behaviour {
  QUEN_REFLECT(EventSystem)
 public:
  // The live event system (the latest one awoken), or null.
  static EventSystem* current();

  float pixelDragThreshold = 10;

  void Awake() override;
  void OnDestroy() override;

  // Raycast targets under the point, topmost first.
  std::vector<GameObject*> RaycastAll(Vector2 screenPosition) const;

  // The same for a screen pixel (origin top-left), as each root canvas maps it.
  std::vector<GameObject*> RaycastScreen(Vector2 pixels) const;
  // A screen pixel in world units, through the topmost root canvas.
  Vector2 ScreenToWorld(Vector2 pixels) const;

  void InjectPointerMove(Vector2 position);
  void InjectPointerDown(Vector2 position);
  void InjectPointerUp(Vector2 position);
  // Down and up at one place.
  void InjectClick(Vector2 position);
  bool pointerPressed() const { return pressed_; }
  // The window's mouse, in screen pixels.
  void InjectScreenPointerMove(Vector2 pixels);
  void InjectScreenPointerDown(Vector2 pixels);
  void InjectScreenPointerUp(Vector2 pixels);

 private:
  void PointerMove(Vector2 position, const std::vector<GameObject*>& hits);
  void PointerDown(Vector2 position, const std::vector<GameObject*>& hits);
  void PointerUp(Vector2 position, const std::vector<GameObject*>& hits);
  void UpdateHover(GameObject* top);
  PointerEventData data_;
  bool pressed_ = false;
  std::weak_ptr<Reflected> hover_, press_, drag_;
};

// Reads the pointer and keys into the event system; forceModuleActive keeps it running without a
// pointer device (headless).
class StandaloneInputModule : public Behaviour {
  QUEN_REFLECT(StandaloneInputModule)
 public:
  bool forceModuleActive = false;
};

// The first component of `go` or its ancestors that implements H, or null.
template <class H>
H* FindHandler(GameObject* go) {
  for (Transform* t = go ? go->transform() : nullptr; t; t = t->parent())
    for (const auto& c : t->gameObject()->components()) {
      auto* b = dynamic_cast<Behaviour*>(c.get());
      if (!b || b->IsDestroyed() || !b->isActiveAndEnabled()) continue;
      if (auto* h = dynamic_cast<H*>(c.get())) return h;
    }
  return nullptr;
}


}  // namespace quen::engine::UI
