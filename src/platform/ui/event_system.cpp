#include "platform/ui/event_system.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "platform/ui/layout.h"
#include "platform/ui/ui_components.h"
#include "platform/core/runtime.h"
#include "platform/core/world.h"
#include "platform/core/type_builder.h"

namespace quen::engine::UI {
namespace {


GameObject* Alive(const std::weak_ptr<Reflected>& w) {
  auto held = w.lock();
  auto* go = static_cast<GameObject*>(held.get());
  return go && !go->IsDestroyed() ? go : nullptr;
}

std::weak_ptr<Reflected> Weak(GameObject* go) { return go ? go->weak_from_this() : std::weak_ptr<Reflected>{}; }

// Where the pointer is, as each root sees it: a world position (injected by code), or a screen
// pixel (the window's mouse), which each root canvas maps into its own units.
struct Spot {
  bool screen = false;
  Vector2 p;
  std::optional<Vector2> In(const LayoutNode& n) const {
    if (!screen) {
      Vector3 local = n.root->InverseTransformPoint({p.x, p.y, 0});
      return Vector2{local.x, local.y};
    }
    const auto& views = UILayout::Current().views();
    if (n.view < 0 || static_cast<size_t>(n.view) >= views.size()) return std::nullopt;
    return views[static_cast<size_t>(n.view)].FromScreen(p);
  }
};

bool Hits(const RectTransform* rt, const Spot& spot) {
  const LayoutNode* n = UILayout::Current().Find(rt);
  if (!n) return false;
  auto local = spot.In(*n);
  return local && n->Contains(*local);
}

// Whether a mask lets the pointer through here: where it lets its children be drawn, the upright
// box around its rectangle (the same as its rectangle unless it is rotated).
bool MaskPasses(const RectTransform* mask, const Spot& spot) {
  const LayoutNode* n = UILayout::Current().Find(mask);
  if (!n) return false;
  auto local = spot.In(*n);
  return local && n->BoundsContain(*local);
}

// Whether something above the graphic hides it from the pointer here: a canvas group that does
// not block raycasts, or a mask that does not let it be drawn here.
bool Blocked(const Graphic& g, const Spot& spot) {
  for (Transform* t = g.transform(); t; t = t->parent()) {
    GameObject* go = t->gameObject();
    if (auto* group = go->GetComponent<CanvasGroup>(); group && group->enabled() && !group->blocksRaycasts) return true;
    if (auto* mask = go->GetComponent<Mask>(); mask && mask->enabled() && t != g.transform()) {
      auto* shape = dynamic_cast<RectTransform*>(t);
      if (shape && !MaskPasses(shape, spot)) return true;
    }
  }
  return false;
}

void Collect(Transform* t, const Spot& spot, std::vector<std::tuple<int, int, GameObject*>>& hits) {
  GameObject* go = t->gameObject();
  if (!go->activeSelf()) return;
  if (auto* rt = dynamic_cast<RectTransform*>(t))
    for (const auto& c : go->components()) {
      auto* g = dynamic_cast<Graphic*>(c.get());
      if (!g || !g->enabled() || !g->raycastTarget || !Hits(rt, spot) || Blocked(*g, spot)) continue;
      const LayoutNode* n = UILayout::Current().Find(rt);
      hits.emplace_back(n->sortingOrder, n->order, go);
    }
  for (Transform* child : t->children()) Collect(child, spot, hits);
}

std::vector<GameObject*> Raycast(const Spot& spot) {
  std::vector<std::tuple<int, int, GameObject*>> hits;
  for (const auto& root : World::Get().roots())
    if (root && !root->IsDestroyed()) Collect(root->transform(), spot, hits);
  // Higher sorting order first, then later in the hierarchy (drawn later) first.
  std::sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) {
    return std::tie(std::get<0>(a), std::get<1>(a)) > std::tie(std::get<0>(b), std::get<1>(b));
  });
  std::vector<GameObject*> out;
  for (const auto& h : hits) out.push_back(std::get<2>(h));
  return out;
}

// The nearest object that is `a` or one of its ancestors and also `b` or one of b's, or null.
GameObject* CommonAncestor(GameObject* a, GameObject* b) {
  for (Transform* x = b ? b->transform() : nullptr; x; x = x->parent())
    for (Transform* y = a ? a->transform() : nullptr; y; y = y->parent())
      if (x == y) return x->gameObject();
  return nullptr;
}

}  // namespace

GameObject* PointerEventData::Live(const std::weak_ptr<Reflected>& w) { return Alive(w); }
std::weak_ptr<Reflected> PointerEventData::Weak(GameObject* go) { return UI::Weak(go); }

// ---------------------------------------------------------------- gestures

PointerGesture* PointerGesture::Down(Vector2 at) {
  steps_.push_back({Kind::Down, at, at, 1});
  last_ = at;
  return this;
}

PointerGesture* PointerGesture::MoveTo(Vector2 to, int frames) {
  steps_.push_back({Kind::Move, last_, to, std::max(frames, 1)});
  last_ = to;
  return this;
}

PointerGesture* PointerGesture::Wait(int frames) {
  if (frames > 0) steps_.push_back({Kind::Stay, last_, last_, frames});
  return this;
}

PointerGesture* PointerGesture::Up() {
  steps_.push_back({Kind::Up, last_, last_, 1});
  return this;
}

int64_t PointerGesture::frames() const {
  int64_t n = 0;
  for (const Step& s : steps_) n += s.frames;
  return n;
}

void EventSystem::Play(const PointerGesture& gesture) {
  gesture_.insert(gesture_.end(), gesture.steps().begin(), gesture.steps().end());
}

int64_t EventSystem::gestureFramesLeft() const {
  int64_t n = -gesture_step_done_;
  for (const auto& s : gesture_) n += s.frames;
  return n;
}

void EventSystem::StepGesture() {
  if (gesture_.empty()) return;
  const PointerGesture::Step step = gesture_.front();
  int done = ++gesture_step_done_;
  if (done >= step.frames) {
    gesture_.pop_front();
    gesture_step_done_ = 0;
  }
  switch (step.kind) {
    case PointerGesture::Kind::Down: InjectPointerDown(step.to); break;
    case PointerGesture::Kind::Up: InjectPointerUp(step.to); break;
    case PointerGesture::Kind::Stay: break;
    case PointerGesture::Kind::Move: {
      // The last step lands exactly on the end, whatever the rounding of the ones before.
      float k = static_cast<float>(done) / static_cast<float>(step.frames);
      InjectPointerMove(done >= step.frames ? step.to : step.from + (step.to - step.from) * k);
      break;
    }
  }
}

// ---------------------------------------------------------------- the pointer

// The run's event system (not owned: the component clears it when it goes).
EventSystem* EventSystem::current() {
  EventSystem* e = Runtime::CurrentInstance<EventSystem>();
  return e && !e->IsDestroyed() ? e : nullptr;
}

void EventSystem::Awake() { Runtime::Current().InstanceOf<EventSystem>() = this; }

void EventSystem::OnDestroy() {
  if (auto& e = Runtime::Current().InstanceOf<EventSystem>(); e == this) e = nullptr;
}

std::vector<GameObject*> EventSystem::RaycastAll(Vector2 p) const { return Raycast({false, p}); }

std::vector<GameObject*> EventSystem::RaycastScreen(Vector2 pixels) const { return Raycast({true, pixels}); }

std::vector<GameObject*> EventSystem::RaycastPointer() const { return Raycast({last_on_screen_, last_point_}); }

Vector2 EventSystem::ScreenToWorld(Vector2 pixels) const {
  // Through the topmost root canvas (the last laid out of the highest sorting order).
  const auto& views = UILayout::Current().views();
  const CanvasView* best = nullptr;
  for (const auto& v : views)
    if (!v.owner.expired() && (!best || v.sortingOrder >= best->sortingOrder)) best = &v;
  if (!best) return pixels;
  Vector2 local = best->FromScreen(pixels);
  Vector3 world = best->transform->TransformPoint({local.x, local.y, 0});
  return {world.x, world.y};
}

// Exits go to the objects the pointer left (the old object and its ancestors below the one both
// share), enters to those it came into, each object's handlers all hearing it: moving between a
// button and its own label neither leaves nor enters the button.
void EventSystem::UpdateHover(GameObject* top) {
  GameObject* old = Alive(hover_);
  if (old == top) return;
  PointerEventData& e = *data_;
  e.set_pointerEnter(top);
  GameObject* common = CommonAncestor(old, top);
  for (Transform* t = old ? old->transform() : nullptr; t && t->gameObject() != common; t = t->parent())
    ExecuteOn<IPointerExitHandler>(t->gameObject(), [&](auto& h) { h.OnPointerExit(e); });
  hover_ = Weak(top);
  for (Transform* t = top ? top->transform() : nullptr; t && t->gameObject() != common; t = t->parent())
    ExecuteOn<IPointerEnterHandler>(t->gameObject(), [&](auto& h) { h.OnPointerEnter(e); });
}

// A pointer event at a world position or a screen pixel, remembered as the pointer's last place.
void EventSystem::Deliver(PointerStep step, bool on_screen, Vector2 at) {
  last_on_screen_ = on_screen;
  last_point_ = at;
  if (on_screen) (this->*step)(ScreenToWorld(at), RaycastScreen(at));
  else (this->*step)(at, RaycastAll(at));
}

void EventSystem::InjectPointerMove(Vector2 position) { Deliver(&EventSystem::PointerMove, false, position); }
void EventSystem::InjectPointerDown(Vector2 position) { Deliver(&EventSystem::PointerDown, false, position); }
void EventSystem::InjectPointerUp(Vector2 position) { Deliver(&EventSystem::PointerUp, false, position); }
void EventSystem::InjectScreenPointerMove(Vector2 pixels) { Deliver(&EventSystem::PointerMove, true, pixels); }
void EventSystem::InjectScreenPointerDown(Vector2 pixels) { Deliver(&EventSystem::PointerDown, true, pixels); }
void EventSystem::InjectScreenPointerUp(Vector2 pixels) { Deliver(&EventSystem::PointerUp, true, pixels); }

void EventSystem::PointerMove(Vector2 position, const std::vector<GameObject*>& hits) {
  PointerEventData& e = *data_;
  e.delta = {position.x - e.position.x, position.y - e.position.y};
  e.position = position;
  GameObject* top = hits.empty() ? nullptr : hits.front();
  e.set_pointerCurrentRaycast(top);
  UpdateHover(top);
  if (!pressed_) return;
  GameObject* drag = Alive(drag_);
  if (!e.dragging && drag) {
    float dx = position.x - e.pressPosition.x, dy = position.y - e.pressPosition.y;
    if (std::sqrt(dx * dx + dy * dy) >= pixelDragThreshold) {
      ExecuteOn<IBeginDragHandler>(drag, [&](auto& h) { h.OnBeginDrag(e); });
      e.dragging = true;
      // A drag takes the pointer from the object that took the press (a button on a scrolling
      // page): that object hears its release now, and no click follows.
      GameObject* press = Alive(press_);
      if (press && press != drag) {
        ExecuteOn<IPointerUpHandler>(press, [&](auto& h) { h.OnPointerUp(e); });
        press_.reset();
        e.set_pointerPress(nullptr);
      }
      eligible_for_click_ = false;
    }
  }
  if (e.dragging)
    if (GameObject* target = Alive(drag_)) ExecuteOn<IDragHandler>(target, [&](auto& h) { h.OnDrag(e); });
}

void EventSystem::PointerDown(Vector2 position, const std::vector<GameObject*>& hits) {
  PointerMove(position, hits);
  PointerEventData& e = *data_;
  pressed_ = true;
  eligible_for_click_ = true;
  e.pressPosition = position;
  e.delta = {};
  e.dragging = false;
  GameObject* top = hits.empty() ? nullptr : hits.front();
  // The press goes to the object that handles down or click, so that up and click find it again;
  // a drag goes to the object that handles drags above what was hit.
  GameObject* drag = FindHandlerObject<IDragHandler>(top);
  GameObject* press = ExecuteHierarchy<IPointerDownHandler>(top, [&](auto& h) { h.OnPointerDown(e); });
  if (!press) press = FindHandlerObject<IPointerClickHandler>(top);
  if (!press) press = drag;
  press_ = Weak(press);
  drag_ = Weak(drag);
  e.set_pointerPress(press);
}

void EventSystem::PointerUp(Vector2 position, const std::vector<GameObject*>& hits) {
  if (!pressed_) PointerDown(position, hits);
  PointerEventData& e = *data_;
  e.position = position;
  GameObject* top = hits.empty() ? nullptr : hits.front();
  e.set_pointerCurrentRaycast(top);
  pressed_ = false;
  GameObject* press = Alive(press_);
  if (press) ExecuteOn<IPointerUpHandler>(press, [&](auto& h) { h.OnPointerUp(e); });
  if (e.dragging) {
    if (GameObject* target = Alive(drag_)) ExecuteOn<IEndDragHandler>(target, [&](auto& h) { h.OnEndDrag(e); });
  } else if (press && eligible_for_click_ && !press->IsDestroyed()) {
    // A click needs the release over the same handler that took the press.
    GameObject* pressed = FindHandlerObject<IPointerClickHandler>(press);
    if (pressed && pressed == FindHandlerObject<IPointerClickHandler>(top)) {
      ++e.clickCount;
      ExecuteOn<IPointerClickHandler>(pressed, [&](auto& h) { h.OnPointerClick(e); });
    }
  }
  e.dragging = false;
  press_.reset();
  drag_.reset();
  e.set_pointerPress(nullptr);
}

void EventSystem::InjectClick(Vector2 position) {
  InjectPointerDown(position);
  InjectPointerUp(position);
}

namespace {
void MoveTo(EventSystem* e, Vector2 p) { e->InjectPointerMove(p); }
void DownAt(EventSystem* e, Vector2 p) { e->InjectPointerDown(p); }
void UpAt(EventSystem* e, Vector2 p) { e->InjectPointerUp(p); }
void ClickAt(EventSystem* e, Vector2 p) { e->InjectClick(p); }
std::vector<GameObject*> RaycastLua(EventSystem* e, Vector2 p) { return e->RaycastAll(p); }
void PlayLua(EventSystem* e, PointerGesture* g) {
  if (!g) throw std::invalid_argument("Play: no gesture (nil)");
  e->Play(*g);
}
std::shared_ptr<PointerEventData> NewEventData(EventSystem*) { return std::make_shared<PointerEventData>(); }
}  // namespace

QUEN_DEFINE_ROOT_TYPE(PointerEventData, "Engine.EventSystems.PointerEventData") {
  type.Constructor<>();
  type.Factory<&NewEventData>();
  type.ScriptField<&PointerEventData::position>("position");
  type.ScriptField<&PointerEventData::pressPosition>("pressPosition");
  type.ScriptField<&PointerEventData::delta>("delta");
  type.ScriptField<&PointerEventData::clickCount>("clickCount");
  type.ScriptField<&PointerEventData::dragging>("dragging");
  type.Property<&PointerEventData::pointerEnter, &PointerEventData::set_pointerEnter>("pointerEnter");
  type.Property<&PointerEventData::pointerPress, &PointerEventData::set_pointerPress>("pointerPress");
  type.Property<&PointerEventData::pointerCurrentRaycast, &PointerEventData::set_pointerCurrentRaycast>(
      "pointerCurrentRaycast");
}

QUEN_DEFINE_ROOT_TYPE(PointerGesture, "Engine.EventSystems.PointerGesture") {
  type.Constructor<>();
  type.Method<&PointerGesture::Down>("Down");
  type.Method<&PointerGesture::MoveTo>("MoveTo");
  type.Method<&PointerGesture::Wait>("Wait");
  type.Method<&PointerGesture::Up>("Up");
  type.Property<&PointerGesture::frames>("frames");
}

QUEN_DEFINE_TYPE(EventSystem, "Engine.EventSystems.EventSystem", Behaviour) {
  type.StaticProperty<&EventSystem::current>("current");
  type.Field<&EventSystem::pixelDragThreshold>("pixelDragThreshold");
  type.Method<&MoveTo>("InjectPointerMove");
  type.Method<&DownAt>("InjectPointerDown");
  type.Method<&UpAt>("InjectPointerUp");
  type.Method<&ClickAt>("InjectClick");
  type.Method<&RaycastLua>("RaycastAll");
  type.Method<&PlayLua>("Play");
  type.Property<&EventSystem::gestureFramesLeft>("gestureFramesLeft");
}

QUEN_DEFINE_TYPE(StandaloneInputModule, "Engine.EventSystems.StandaloneInputModule", Behaviour) {
  type.Field<&StandaloneInputModule::forceModuleActive>("forceModuleActive");
}

}  // namespace quen::engine::UI
