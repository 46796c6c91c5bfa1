// The UI event system: the one component per run that routes pointer input to UI components, and
// the input module that feeds it. Pointer events (down, up, enter, exit, click, begin drag, drag,
// end drag) go to the topmost raycast target under the pointer, then up its ancestors to the
// first object with a component that handles that event; every such component of that object
// hears it. Headless runs inject pointer positions here, at once or as a gesture played over
// frames; they are in the same units as world positions of UI objects.
#pragma once

#include <deque>
#include <memory>
#include <vector>

#include "platform/core/object.h"

namespace quen::engine::UI {

// What a pointer event tells its handlers. The event system keeps one for its pointer and hands
// the same one to every handler (scripts that keep it see it change with the pointer).
class PointerEventData : public Reflected {
  QUEN_REFLECT(PointerEventData)
 public:
  Vector2 position;
  Vector2 pressPosition;
  Vector2 delta;
  int clickCount = 0;
  bool dragging = false;
  // The object under the pointer; the object that took the press; the topmost raycast hit when
  // the event was raised (null when they are gone).
  GameObject* pointerEnter() const { return Live(enter_); }
  GameObject* pointerPress() const { return Live(press_); }
  GameObject* pointerCurrentRaycast() const { return Live(current_); }
  void set_pointerEnter(GameObject* go) { enter_ = Weak(go); }
  void set_pointerPress(GameObject* go) { press_ = Weak(go); }
  void set_pointerCurrentRaycast(GameObject* go) { current_ = Weak(go); }

 private:
  static GameObject* Live(const std::weak_ptr<Reflected>& w);
  static std::weak_ptr<Reflected> Weak(GameObject* go);
  std::weak_ptr<Reflected> enter_, press_, current_;
};

struct IPointerDownHandler { virtual void OnPointerDown(PointerEventData& e) = 0; };
struct IPointerUpHandler { virtual void OnPointerUp(PointerEventData& e) = 0; };
struct IPointerEnterHandler { virtual void OnPointerEnter(PointerEventData& e) = 0; };
struct IPointerExitHandler { virtual void OnPointerExit(PointerEventData& e) = 0; };
struct IPointerClickHandler { virtual void OnPointerClick(PointerEventData& e) = 0; };
struct IBeginDragHandler { virtual void OnBeginDrag(PointerEventData& e) = 0; };
struct IDragHandler { virtual void OnDrag(PointerEventData& e) = 0; };
struct IEndDragHandler { virtual void OnEndDrag(PointerEventData& e) = 0; };
// A confirmation without a pointer (a key, or an event passed on to what lies beneath).
struct ISubmitHandler { virtual void OnSubmit(PointerEventData& e) = 0; };

// A pointer gesture played over frames, one step per frame at the frame's input moment, as the
// window's mouse would arrive: Down(p) presses at p, MoveTo(q, n) moves there in n equal steps,
// Wait(n) holds still for n frames, Up() releases where the pointer is.
class PointerGesture : public Reflected {
  QUEN_REFLECT(PointerGesture)
 public:
  PointerGesture* Down(Vector2 at);
  PointerGesture* MoveTo(Vector2 to, int frames);
  PointerGesture* Wait(int frames);
  PointerGesture* Up();

  // Frames the gesture takes.
  int64_t frames() const;

  // A press or a release takes one frame; a move or a pause as many as it was given (kept as one
  // step, so that a long pause costs no memory).
  enum class Kind : uint8_t { Down, Move, Up, Stay };
  struct Step {
    Kind kind;
    Vector2 from, to;
    int frames = 1;
  };
  const std::vector<Step>& steps() const { return steps_; }

 private:
  std::vector<Step> steps_;
  Vector2 last_;
};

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
  // Everything under the pointer where its last event was, topmost first.
  std::vector<GameObject*> RaycastPointer() const;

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

  // Plays a gesture from the next frame on, after those already queued. The gesture is copied:
  // changing it afterwards changes nothing queued.
  void Play(const PointerGesture& gesture);
  // Frames of queued gestures still to play.
  int64_t gestureFramesLeft() const;
  // One step of the queued gestures (the frame's input moment runs it).
  void StepGesture();

  const PointerEventData& pointer() const { return *data_; }

 private:
  using PointerStep = void (EventSystem::*)(Vector2, const std::vector<GameObject*>&);
  void Deliver(PointerStep step, bool on_screen, Vector2 at);
  void PointerMove(Vector2 position, const std::vector<GameObject*>& hits);
  void PointerDown(Vector2 position, const std::vector<GameObject*>& hits);
  void PointerUp(Vector2 position, const std::vector<GameObject*>& hits);
  void UpdateHover(GameObject* top);
  std::shared_ptr<PointerEventData> data_ = std::make_shared<PointerEventData>();
  bool pressed_ = false;
  bool eligible_for_click_ = false;
  std::weak_ptr<Reflected> hover_, press_, drag_;
  std::deque<PointerGesture::Step> gesture_;
  int gesture_step_done_ = 0;  // frames of the front step already played
  // Where the last pointer event was: a screen pixel (the window's mouse) or a world position.
  bool last_on_screen_ = false;
  Vector2 last_point_;
};

// Reads the pointer and keys into the event system; forceModuleActive keeps it running without a
// pointer device (headless).
class StandaloneInputModule : public Behaviour {
  QUEN_REFLECT(StandaloneInputModule)
 public:
  bool forceModuleActive = false;
};

// The components of `go` itself that implement H and are live, in order (a snapshot: handlers
// may add or destroy components while they run).
template <class H>
std::vector<std::shared_ptr<Component>> HandlersOn(GameObject* go) {
  std::vector<std::shared_ptr<Component>> out;
  if (!go || go->IsDestroyed()) return out;
  for (const auto& c : go->components()) {
    auto* b = dynamic_cast<Behaviour*>(c.get());
    if (!b || b->IsDestroyed() || !b->isActiveAndEnabled()) continue;
    if (dynamic_cast<H*>(c.get())) out.push_back(c);
  }
  return out;
}

// Delivers an event to every handler of it on `go` itself (no search up the parents); whether
// there was one.
template <class H, class F>
bool ExecuteOn(GameObject* go, F&& f) {
  auto handlers = HandlersOn<H>(go);
  for (const auto& c : handlers)
    if (!c->IsDestroyed()) f(*dynamic_cast<H*>(c.get()));
  return !handlers.empty();
}

// The first component of `go` or its ancestors that implements H, or null.
template <class H>
H* FindHandler(GameObject* go) {
  for (Transform* t = go ? go->transform() : nullptr; t; t = t->parent()) {
    auto handlers = HandlersOn<H>(t->gameObject());
    if (!handlers.empty()) return dynamic_cast<H*>(handlers.front().get());
  }
  return nullptr;
}

// The first of `go` and its ancestors with a handler of H, or null.
template <class H>
GameObject* FindHandlerObject(GameObject* go) {
  H* h = FindHandler<H>(go);
  return h ? dynamic_cast<Component*>(h)->gameObject() : nullptr;
}

// Delivers an event to every handler on the first of `go` and its ancestors that has one; that
// object, or null.
template <class H, class F>
GameObject* ExecuteHierarchy(GameObject* go, F&& f) {
  GameObject* target = FindHandlerObject<H>(go);
  if (target) ExecuteOn<H>(target, f);
  return target;
}

}  // namespace quen::engine::UI
