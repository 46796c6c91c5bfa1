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

// Whether something above the graphic hides it from the pointer here: a canvas group that does
// not block raycasts, or a mask whose own rectangle does not hold the point.
bool Blocked(const Graphic& g, const Spot& spot) {
  for (Transform* t = g.transform(); t; t = t->parent()) {
    GameObject* go = t->gameObject();
    if (auto* group = go->GetComponent<CanvasGroup>(); group && group->enabled() && !group->blocksRaycasts) return true;
    if (auto* mask = go->GetComponent<Mask>(); mask && mask->enabled() && t != g.transform()) {
      auto* shape = dynamic_cast<RectTransform*>(t);
      if (shape && !Hits(shape, spot)) return true;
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

template <class H, class F>
void Send(GameObject* go, F&& f) {
  if (H* h = FindHandler<H>(go)) f(*h);
}

}  // namespace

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

void EventSystem::UpdateHover(GameObject* top) {
  GameObject* old = Alive(hover_);
  if (old == top) return;
  data_.pointerEnter = top;
  if (old) Send<IPointerExitHandler>(old, [&](auto& h) { h.OnPointerExit(data_); });
  hover_ = Weak(top);
  if (top) Send<IPointerEnterHandler>(top, [&](auto& h) { h.OnPointerEnter(data_); });
}

void EventSystem::InjectPointerMove(Vector2 position) { PointerMove(position, RaycastAll(position)); }
void EventSystem::InjectPointerDown(Vector2 position) { PointerDown(position, RaycastAll(position)); }
void EventSystem::InjectPointerUp(Vector2 position) { PointerUp(position, RaycastAll(position)); }

void EventSystem::InjectScreenPointerMove(Vector2 pixels) { PointerMove(ScreenToWorld(pixels), RaycastScreen(pixels)); }
void EventSystem::InjectScreenPointerDown(Vector2 pixels) { PointerDown(ScreenToWorld(pixels), RaycastScreen(pixels)); }
void EventSystem::InjectScreenPointerUp(Vector2 pixels) { PointerUp(ScreenToWorld(pixels), RaycastScreen(pixels)); }

void EventSystem::PointerMove(Vector2 position, const std::vector<GameObject*>& hits) {
  data_.delta = {position.x - data_.position.x, position.y - data_.position.y};
  data_.position = position;
  UpdateHover(hits.empty() ? nullptr : hits.front());
  if (!pressed_) return;
  GameObject* press = Alive(press_);
  if (!data_.dragging && press) {
    float dx = position.x - data_.pressPosition.x, dy = position.y - data_.pressPosition.y;
    if (std::sqrt(dx * dx + dy * dy) >= pixelDragThreshold) {
      if (auto* begin = FindHandler<IBeginDragHandler>(press)) begin->OnBeginDrag(data_);
      auto* drag = FindHandler<IDragHandler>(press);
      drag_ = drag ? Weak(dynamic_cast<Component*>(drag)->gameObject()) : std::weak_ptr<Reflected>{};
      data_.dragging = true;
    }
  }
  if (data_.dragging)
    if (GameObject* target = Alive(drag_)) Send<IDragHandler>(target, [&](auto& h) { h.OnDrag(data_); });
}

void EventSystem::PointerDown(Vector2 position, const std::vector<GameObject*>& hits) {
  PointerMove(position, hits);
  pressed_ = true;
  data_.pressPosition = position;
  data_.delta = {};
  data_.dragging = false;
  GameObject* top = hits.empty() ? nullptr : hits.front();
  // The press goes to the object that handles down or click, so that up and click find it again.
  GameObject* press = nullptr;
  if (auto* h = FindHandler<IPointerDownHandler>(top)) {
    press = dynamic_cast<Component*>(h)->gameObject();
    h->OnPointerDown(data_);
  } else if (auto* c = FindHandler<IPointerClickHandler>(top)) {
    press = dynamic_cast<Component*>(c)->gameObject();
  } else if (auto* d = FindHandler<IDragHandler>(top)) {
    press = dynamic_cast<Component*>(d)->gameObject();
  }
  press_ = Weak(press);
  data_.pointerPress = press;
}

void EventSystem::PointerUp(Vector2 position, const std::vector<GameObject*>& hits) {
  if (!pressed_) PointerDown(position, hits);
  data_.position = position;
  pressed_ = false;
  GameObject* press = Alive(press_);
  if (press) Send<IPointerUpHandler>(press, [&](auto& h) { h.OnPointerUp(data_); });
  GameObject* top = hits.empty() ? nullptr : hits.front();
  if (data_.dragging) {
    if (GameObject* target = Alive(drag_)) Send<IEndDragHandler>(target, [&](auto& h) { h.OnEndDrag(data_); });
  } else if (press) {
    // A click needs the release over the same handler that took the press.
    auto* pressed = FindHandler<IPointerClickHandler>(press);
    if (pressed && pressed == FindHandler<IPointerClickHandler>(top)) {
      ++data_.clickCount;
      pressed->OnPointerClick(data_);
    }
  }
  data_.dragging = false;
  press_.reset();
  drag_.reset();
  data_.pointerPress = nullptr;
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
}  // namespace

QUEN_DEFINE_TYPE(EventSystem, "Engine.EventSystems.EventSystem", Behaviour) {
  type.StaticProperty<&EventSystem::current>("current");
  type.Field<&EventSystem::pixelDragThreshold>("pixelDragThreshold");
  type.Method<&MoveTo>("InjectPointerMove");
  type.Method<&DownAt>("InjectPointerDown");
  type.Method<&UpAt>("InjectPointerUp");
  type.Method<&ClickAt>("InjectClick");
  type.Method<&RaycastLua>("RaycastAll");
}

QUEN_DEFINE_TYPE(StandaloneInputModule, "Engine.EventSystems.StandaloneInputModule", Behaviour) {
  type.Field<&StandaloneInputModule::forceModuleActive>("forceModuleActive");
}


}  // namespace quen::engine::UI
