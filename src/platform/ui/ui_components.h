// The UI components windows are made of: canvas, graphics (image, raw image, text), selectables
// (button, toggle, slider, drop-down), scroll view, canvas group, mask and layout element, and the
// material and shader records graphics refer to. All are scene-authored and script-visible.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/object.h"
#include "platform/graphics/font.h"
#include "platform/graphics/graphics_backend.h"
#include "platform/graphics/sprite.h"
#include "platform/graphics/texture.h"
#include "platform/ui/event_system.h"
#include "platform/core/event.h"

namespace quen::engine::UI {

// A shader known by name; Find gives the one record per name.
class Shader : public Object {
  QUEN_REFLECT(Shader)
 public:
  static std::shared_ptr<Shader> Find(const std::string& name);
};

class Material : public Object {
  QUEN_REFLECT(Material)
 public:
  std::shared_ptr<Shader> shader;
};

// A canvas without a canvas above it covers the screen: its rectangle is sized to the screen in
// its own units (screen pixels divided by its scale factor) and drawn over the whole frame. A
// nested canvas with overrideSorting sorts its subtree by its own sortingOrder.
class Canvas : public Behaviour {
  QUEN_REFLECT(Canvas)
 public:
  int sortingOrder = 0;
  bool overrideSorting = false;
  // Screen pixels per canvas unit, set by the canvas scaler (1 without one).
  float scaleFactor = 1;
  bool isRootCanvas() const;
};

// How a root canvas's units map to the screen.
enum class ScaleMode : int { ConstantPixelSize = 0, ScaleWithScreenSize = 1 };
enum class ScreenMatchMode : int { MatchWidthOrHeight = 0, Expand = 1, Shrink = 2 };

class CanvasScaler : public Behaviour {
  QUEN_REFLECT(CanvasScaler)
 public:
  ScaleMode uiScaleMode = ScaleMode::ConstantPixelSize;
  float scaleFactor = 1;                   // ConstantPixelSize
  Vector2 referenceResolution{800, 600};  // ScaleWithScreenSize
  ScreenMatchMode screenMatchMode = ScreenMatchMode::MatchWidthOrHeight;
  float matchWidthOrHeight = 0;  // 0: by width, 1: by height, between: a blend of the two
  // Screen pixels per canvas unit for a screen of this size.
  float ScaleFor(Vector2 screen) const;
};

class CanvasGroup : public Behaviour {
  QUEN_REFLECT(CanvasGroup)
 public:
  float alpha = 1;
  bool interactable = true;
  bool blocksRaycasts = true;
};

// Anything drawn: a colour, whether it takes pointer hits, an optional material.
class Graphic : public Behaviour {
  QUEN_REFLECT(Graphic)
 public:
  Color color{1, 1, 1, 1};
  bool raycastTarget = true;
  std::shared_ptr<Material> material;
  RectTransform* rectTransform() const;
  // Whether the point (world units) lies inside the rectangle.
  bool Contains(Vector2 point) const;
};

enum class ImageType : int { Simple = 0, Sliced = 1, Tiled = 2, Filled = 3 };
enum class FillMethod : int { Horizontal = 0, Vertical = 1, Radial90 = 2, Radial180 = 3, Radial360 = 4 };

// Triangles a graphic draws itself (skeleton views, particles): positions in its rectangle's
// local units, colours before the canvas groups' alpha, texture coordinates 0..1 with v down.
struct UIMesh {
  std::shared_ptr<Texture2D> texture;  // null: untextured
  RenderBlend blend = RenderBlend::Normal;
  std::vector<RenderVertex> vertices;
  std::vector<int> indices;
};

class MeshGraphic : public Graphic {
  QUEN_REFLECT(MeshGraphic)
 public:
  // The meshes of this frame, in drawing order.
  virtual void PopulateMesh(std::vector<UIMesh>& out) const {}
};

class Image : public Graphic {
  QUEN_REFLECT(Image)
 public:
  std::shared_ptr<Sprite> sprite;
  bool preserveAspect = false;
  ImageType type = ImageType::Simple;
  // Sliced: whether the middle patch is drawn.
  bool fillCenter = true;
  // Filled: how much (0..1), along which way, from which side or corner
  // (Horizontal: 0 left, 1 right; Vertical: 0 bottom, 1 top; Radial90: 0 bottom-left, 1 top-left,
  // 2 top-right, 3 bottom-right; Radial180: 0 bottom, 1 left, 2 top, 3 right; Radial360: 0 bottom,
  // 1 right, 2 top, 3 left).
  FillMethod fillMethod = FillMethod::Radial360;
  float fillAmount = 1;
  bool fillClockwise = true;
  int fillOrigin = 0;
  // Sizes the rectangle to the sprite's pixel size.
  void SetNativeSize();
};

class RawImage : public Graphic {
  QUEN_REFLECT(RawImage)
 public:
  std::shared_ptr<Texture2D> texture;
  Rect uvRect{0, 0, 1, 1};
  void SetNativeSize();
};

enum class TextAnchor : int {
  UpperLeft, UpperCenter, UpperRight, MiddleLeft, MiddleCenter, MiddleRight, LowerLeft, LowerCenter, LowerRight
};
enum class HorizontalWrapMode : int { Wrap = 0, Overflow = 1 };
enum class VerticalWrapMode : int { Truncate = 0, Overflow = 1 };

enum class FontStyle : int { Normal = 0, Bold = 1, Italic = 2, BoldAndItalic = 3 };

class Text : public Graphic {
  QUEN_REFLECT(Text)
 public:
  std::string text;
  // A new text has the built-in "Arial.ttf"; one with no font draws nothing.
  std::shared_ptr<Font> font = Font::GetBuiltin("Arial.ttf");
  int fontSize = 14;
  FontStyle fontStyle = FontStyle::Normal;
  TextAnchor alignment = TextAnchor::UpperLeft;
  HorizontalWrapMode horizontalOverflow = HorizontalWrapMode::Wrap;
  VerticalWrapMode verticalOverflow = VerticalWrapMode::Truncate;
  float lineSpacing = 1;
};

// Something the pointer can operate: off while not interactable, or while a canvas group above it
// is not interactable.
class Selectable : public Behaviour {
  QUEN_REFLECT(Selectable)
 public:
  bool interactable = true;
  bool IsInteractable() const;
};

class Button : public Selectable, public IPointerClickHandler, public ISubmitHandler {
  QUEN_REFLECT(Button)
 public:
  Event onClick;
  void OnPointerClick(PointerEventData& e) override;
  void OnSubmit(PointerEventData& e) override;
};

class Toggle : public Selectable, public IPointerClickHandler {
  QUEN_REFLECT(Toggle)
 public:
  std::function<void(bool)> onValueChanged;
  bool isOn() const { return isOn_; }
  // Raises onValueChanged when the value changes.
  void set_isOn(bool on);
  void OnPointerClick(PointerEventData& e) override;
  bool isOn_ = false;  // authored value
};

class Slider : public Selectable, public IPointerDownHandler, public IDragHandler {
  QUEN_REFLECT(Slider)
 public:
  float minValue = 0, maxValue = 1;
  bool wholeNumbers = false;
  std::function<void(float)> onValueChanged;
  float value() const { return value_; }
  // Clamped (and rounded with wholeNumbers); raises onValueChanged when it changes.
  void set_value(float v);
  float normalizedValue() const;
  void OnPointerDown(PointerEventData& e) override;
  void OnDrag(PointerEventData& e) override;
  float value_ = 0;  // authored value

 private:
  void SetFromPointer(Vector2 p);
};

class Dropdown : public Selectable, public IPointerClickHandler {
  QUEN_REFLECT(Dropdown)
 public:
  std::vector<std::string> options;
  Text* captionText = nullptr;
  std::function<void(int)> onValueChanged;
  int value() const { return value_; }
  void set_value(int v);
  void AddOptions(const std::vector<std::string>& more);
  void ClearOptions();
  void RefreshShownValue();
  // A click moves to the next option (there is no list to pick from headless).
  void OnPointerClick(PointerEventData& e) override;
  void Start() override { RefreshShownValue(); }
  int value_ = 0;  // authored value
};

class ScrollRect : public Behaviour, public IBeginDragHandler, public IDragHandler, public IEndDragHandler {
  QUEN_REFLECT(ScrollRect)
 public:
  RectTransform* content = nullptr;
  RectTransform* viewport = nullptr;
  bool horizontal = true, vertical = true;
  std::function<void(Vector2)> onValueChanged;
  // 0 to 1 along each axis: where the content stands within its scrollable range.
  Vector2 normalizedPosition() const;
  void set_normalizedPosition(Vector2 p);
  float horizontalNormalizedPosition() const { return normalizedPosition().x; }
  void set_horizontalNormalizedPosition(float x) { set_normalizedPosition({x, normalizedPosition().y}); }
  void OnBeginDrag(PointerEventData& e) override {}
  void OnDrag(PointerEventData& e) override;
  void OnEndDrag(PointerEventData& e) override {}

 private:
  Vector2 ScrollRange() const;
};

class Mask : public Behaviour {
  QUEN_REFLECT(Mask)
 public:
  bool showMaskGraphic = true;
};

// What carries a graphic's triangles to the canvas. The renderer draws every enabled graphic
// whether or not one is present; the component is kept for what scenes and code set on it.
class CanvasRenderer : public Component {
  QUEN_REFLECT(CanvasRenderer)
 public:
  // Skip a graphic whose colour is fully transparent (the renderer always skips those).
  bool cullTransparentMesh = true;
};

class LayoutElement : public Behaviour {
  QUEN_REFLECT(LayoutElement)
 public:
  bool ignoreLayout = false;
  float minWidth = -1, minHeight = -1, preferredWidth = -1, preferredHeight = -1, flexibleWidth = -1, flexibleHeight = -1;
};


}  // namespace quen::engine::UI
