// Rectangle layout, computed once per frame and shared by the renderer and hit-testing, so that
// the pointer hits what is drawn.
//
// A rectangle is placed in its parent's rectangle by its anchors (min, max), pivot,
// anchoredPosition and sizeDelta: its pivot sits at
//   parent.rect.min + parent.size × (anchorMin + (anchorMax − anchorMin) × pivot) + anchoredPosition
// and that is what its localPosition becomes. A localPosition moved by code since the last layout
// is taken the other way round, as the anchored position it implies. (An object authored with a
// localPosition and no anchoredPosition keeps its place.) Rotation and scale nest through the
// transforms.
//
// A root canvas (a canvas with no canvas above it) covers the screen: its rectangle is sized to
// the screen divided by its scale factor (from its CanvasScaler: a reference resolution matched by
// width, by height or a blend), and canvas units map to screen pixels by that factor, origin at
// the screen's top-left corner.
#pragma once

#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/core/object.h"
#include "platform/graphics/graphics_backend.h"

namespace quen::engine::UI {

class Canvas;

// How a root canvas's units meet the screen.
struct CanvasView {
  const Canvas* canvas = nullptr;
  const Transform* transform = nullptr;
  std::weak_ptr<const Reflected> owner;  // the canvas: the two pointers are good while it lives
  int sortingOrder = 0;
  Rect rect;        // the canvas rectangle in its own units
  float scale = 1;  // screen pixels per unit
  Vector2 ToScreen(Vector2 local) const { return {(local.x - rect.x) * scale, (rect.yMax() - local.y) * scale}; }
  Vector2 FromScreen(Vector2 s) const { return {s.x / scale + rect.x, rect.yMax() - s.y / scale}; }
};

// Where one rectangle is this frame.
struct LayoutNode {
  std::weak_ptr<Reflected> owner;
  // Corners bottom-left, top-left, top-right, bottom-right in the local space of `root`: the
  // root canvas's transform, or the hierarchy's top when no canvas holds the rectangle.
  Vector2 corners[4];
  Vector2 screen[4];  // the same on the screen (pixels), when `view` is set
  const Transform* root = nullptr;
  int view = -1;  // index of the root canvas's view, or -1: not on any canvas, never drawn
  int sortingOrder = 0;
  int order = 0;  // hierarchy order: later is drawn later, on top
  bool empty = false;  // a width or height of zero or less: drawn nowhere, never hit
  // The rectangle's own local space onto the screen (an affine map: x' = ax·x + bx·y + cx, ...).
  float ax = 1, bx = 0, cx = 0, ay = 0, by = 1, cy = 0;
  Vector2 LocalToScreen(Vector2 p) const { return {ax * p.x + bx * p.y + cx, ay * p.x + by * p.y + cy}; }
  bool Contains(Vector2 root_local) const;
  // Whether the upright box around the corners holds the point: what a mask clips to when
  // drawn (the renderer clips by screen rectangles), so what a mask lets the pointer reach.
  bool BoundsContain(Vector2 root_local) const;
  // The screen rectangle that holds the corners.
  ScreenRect ScreenBounds() const;
};

// Sizes, anchors and pivot into localPosition (see above); the parent must be placed first.
void PlaceRect(RectTransform& rect);

class UILayout {
 public:
  // The current run's layout.
  static UILayout& Current();

  // Lays out every hierarchy of the world (the renderer does, once per frame).
  void Update();
  // A rectangle's node: from this frame's layout, or laid out now when it was made since.
  const LayoutNode* Find(const RectTransform* rect);
  const std::vector<CanvasView>& views() const { return views_; }
  int64_t updates() const { return updates_; }

 private:
  void LayOutTree(Transform* top);
  void Visit(Transform* t, const Transform* root, int view, int sorting);
  std::unordered_map<const RectTransform*, LayoutNode> nodes_;
  std::vector<CanvasView> views_;
  int next_order_ = 0;
  int64_t updates_ = 0;
};

}  // namespace quen::engine::UI
