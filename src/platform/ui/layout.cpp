#include "platform/ui/layout.h"

#include <algorithm>
#include <cmath>

#include "platform/core/application.h"
#include "platform/core/runtime.h"
#include "platform/core/world.h"
#include "platform/ui/ui_components.h"

namespace quen::engine::UI {
namespace {

float Cross(Vector2 o, Vector2 a, Vector2 b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); }

// A point of `t`'s local space in the local space of its ancestor `root`.
Vector2 ToRoot(const Transform* t, Vector3 p, const Transform* root) {
  for (; t && t != root; t = t->parent()) p = t->localRotation * Vector3::Scale(p, t->localScale) + t->localPosition;
  return {p.x, p.y};
}

// The engine's own type check: a failed dynamic_cast compares type names, and the layout asks
// this of every scene object each frame.
RectTransform* AsRect(Transform* t) {
  return t && t->GetType().IsA(RectTransform::StaticType()) ? static_cast<RectTransform*>(t) : nullptr;
}

Canvas* EnabledCanvas(const GameObject* go) {
  auto* c = go->GetComponent<Canvas>();
  return c && c->enabled() ? c : nullptr;
}

// The upright box around four corners: lowest and highest x, lowest and highest y.
struct Box {
  float x0, x1, y0, y1;
  explicit Box(const Vector2 (&c)[4]) : x0(c[0].x), x1(c[0].x), y0(c[0].y), y1(c[0].y) {
    for (const Vector2& p : c) {
      x0 = std::min(x0, p.x);
      x1 = std::max(x1, p.x);
      y0 = std::min(y0, p.y);
      y1 = std::max(y1, p.y);
    }
  }
};

}  // namespace

bool LayoutNode::Contains(Vector2 p) const {
  if (empty) return false;
  // Inside a convex quad: on the same side of all four edges, whichever way round they run.
  bool pos = false, neg = false;
  for (int i = 0; i < 4; ++i) {
    float c = Cross(corners[i], corners[(i + 1) % 4], p);
    pos = pos || c > 0;
    neg = neg || c < 0;
  }
  return !(pos && neg);
}

bool LayoutNode::BoundsContain(Vector2 p) const {
  if (empty) return false;
  Box b(corners);
  return p.x >= b.x0 && p.x <= b.x1 && p.y >= b.y0 && p.y <= b.y1;
}

ScreenRect LayoutNode::ScreenBounds() const {
  auto [x0, x1, y0, y1] = Box(screen);
  int ix = static_cast<int>(std::lround(x0)), iy = static_cast<int>(std::lround(y0));
  return {ix, iy, static_cast<int>(std::lround(x1)) - ix, static_cast<int>(std::lround(y1)) - iy};
}

void PlaceRect(RectTransform& rt) {
  if (!AsRect(rt.parent())) return;
  Vector2 ref = rt.AnchorReference();
  Vector2 local{rt.localPosition.x, rt.localPosition.y};
  auto& memo = rt.layoutMemo;
  bool from_local;
  if (!memo.valid)
    from_local = rt.anchoredPosition == Vector2{} && local != Vector2{};
  else
    from_local = rt.anchoredPosition == memo.anchored && local != memo.local;
  if (from_local)
    rt.anchoredPosition = local - ref;
  else
    local = ref + rt.anchoredPosition;
  rt.localPosition.x = local.x;
  rt.localPosition.y = local.y;
  memo = {rt.anchoredPosition, local, true};
}

UILayout& UILayout::Current() { return Runtime::Current().Service<UILayout>(); }

void UILayout::Update() {
  nodes_.clear();
  views_.clear();
  next_order_ = 0;
  ++updates_;
  for (const auto& root : World::Get().roots())
    if (root && !root->IsDestroyed()) LayOutTree(root->transform());
}

const LayoutNode* UILayout::Find(const RectTransform* rt) {
  auto fresh = [&]() -> const LayoutNode* {
    auto it = nodes_.find(rt);
    if (it == nodes_.end()) return nullptr;
    auto held = it->second.owner.lock();
    if (held.get() != static_cast<const Reflected*>(rt)) return nullptr;
    // Moved to another parent since: its root of then may be gone.
    for (const Transform* t = rt; t; t = t->parent())
      if (t == it->second.root) return &it->second;
    return nullptr;
  };
  if (const LayoutNode* n = fresh()) return n;
  if (!rt || !rt->gameObject() || !rt->gameObject()->activeInHierarchy()) return nullptr;
  LayOutTree(rt->root());
  return fresh();
}

void UILayout::LayOutTree(Transform* top) {
  if (top->gameObject()->activeSelf()) Visit(top, top, -1, 0);
}

void UILayout::Visit(Transform* t, const Transform* root, int view, int sorting) {
  GameObject* go = t->gameObject();
  auto* rt = AsRect(t);
  Canvas* canvas = EnabledCanvas(go);
  if (canvas && view < 0) {
    // A root canvas: sized to the screen in its units, which map onto the whole frame.
    Vector2 screen{static_cast<float>(Screen::width()), static_cast<float>(Screen::height())};
    auto* scaler = go->GetComponent<CanvasScaler>();
    float scale = scaler && scaler->enabled() ? scaler->ScaleFor(screen) : 1.f;
    if (!(scale > 0) || !std::isfinite(scale)) scale = 1;
    canvas->scaleFactor = scale;
    CanvasView v;
    v.canvas = canvas;
    v.transform = t;
    v.owner = canvas->weak_from_this();
    v.sortingOrder = canvas->sortingOrder;
    if (rt) {
      Vector2 parent = rt->ParentSize();
      rt->sizeDelta = {screen.x / scale - parent.x * (rt->anchorMax.x - rt->anchorMin.x),
                       screen.y / scale - parent.y * (rt->anchorMax.y - rt->anchorMin.y)};
      v.rect = rt->rect();
    } else {
      v.rect = {-screen.x / scale / 2, -screen.y / scale / 2, screen.x / scale, screen.y / scale};
    }
    v.scale = scale;
    views_.push_back(v);
    view = static_cast<int>(views_.size()) - 1;
    root = t;
    sorting = canvas->sortingOrder;
  } else if (canvas && canvas->overrideSorting) {
    sorting = canvas->sortingOrder;
  } else if (rt && t != root) {
    PlaceRect(*rt);
  }
  if (rt) {
    LayoutNode& node = nodes_[rt];
    node.owner = rt->weak_from_this();
    node.root = root;
    node.view = view;
    node.sortingOrder = sorting;
    node.order = next_order_++;
    Rect r = rt->rect();
    node.empty = !(r.width > 0) || !(r.height > 0);
    const Vector3 local[4] = {{r.x, r.y, 0}, {r.x, r.yMax(), 0}, {r.xMax(), r.yMax(), 0}, {r.xMax(), r.y, 0}};
    auto to_screen = [&](Vector3 p) {
      Vector2 in_root = t == root ? Vector2{p.x, p.y} : ToRoot(t, p, root);
      return view >= 0 ? views_[static_cast<size_t>(view)].ToScreen(in_root) : in_root;
    };
    for (int i = 0; i < 4; ++i) {
      node.corners[i] = t == root ? Vector2{local[i].x, local[i].y} : ToRoot(t, local[i], root);
      node.screen[i] = view >= 0 ? views_[static_cast<size_t>(view)].ToScreen(node.corners[i]) : node.corners[i];
    }
    Vector2 o = to_screen({0, 0, 0}), ux = to_screen({1, 0, 0}), uy = to_screen({0, 1, 0});
    node.ax = ux.x - o.x;
    node.ay = ux.y - o.y;
    node.bx = uy.x - o.x;
    node.by = uy.y - o.y;
    node.cx = o.x;
    node.cy = o.y;
  }
  for (Transform* child : t->children())
    if (child->gameObject()->activeSelf()) Visit(child, root, view, sorting);
}

}  // namespace quen::engine::UI
