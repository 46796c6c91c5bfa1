#include "platform/ui/ui_components.h"
#include "platform/ui/layout.h"
#include "platform/ui/ui_types.h"
#include "platform/core/runtime.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "platform/core/type_builder.h"

namespace quen::engine::UI {

namespace {
// The run's shaders, by name.
struct ShaderTable {
  std::map<std::string, std::shared_ptr<Shader>> shaders;
};
}  // namespace

std::shared_ptr<Shader> Shader::Find(const std::string& name) {
  auto& s = Runtime::Current().Service<ShaderTable>().shaders[name];
  if (!s) {
    s = std::make_shared<Shader>();
    s->set_name(name);
  }
  return s;
}

bool Canvas::isRootCanvas() const {
  for (Transform* t = transform() ? transform()->parent() : nullptr; t; t = t->parent())
    if (auto* c = t->gameObject()->GetComponent<Canvas>(); c && c->enabled()) return false;
  return true;
}

float CanvasScaler::ScaleFor(Vector2 screen) const {
  if (uiScaleMode == ScaleMode::ConstantPixelSize) return scaleFactor > 0 ? scaleFactor : 1.f;
  if (referenceResolution.x <= 0 || referenceResolution.y <= 0 || screen.x <= 0 || screen.y <= 0) return 1;
  float by_width = screen.x / referenceResolution.x, by_height = screen.y / referenceResolution.y;
  switch (screenMatchMode) {
    case ScreenMatchMode::Expand: return std::min(by_width, by_height);
    case ScreenMatchMode::Shrink: return std::max(by_width, by_height);
    default: break;
  }
  // Blended in log space, so that halfway between width and height treats both alike.
  float t = std::clamp(matchWidthOrHeight, 0.f, 1.f);
  return std::pow(2.f, std::log2(by_width) * (1 - t) + std::log2(by_height) * t);
}

RectTransform* Graphic::rectTransform() const { return dynamic_cast<RectTransform*>(transform()); }

bool Graphic::Contains(Vector2 p) const {
  RectTransform* rt = rectTransform();
  const LayoutNode* n = rt ? UILayout::Current().Find(rt) : nullptr;
  if (!n) return false;
  Vector3 local = n->root->InverseTransformPoint({p.x, p.y, 0});
  return n->Contains({local.x, local.y});
}

// The native size is the rectangle's own: its anchors close on their minimum, so that the
// parent's size no longer adds to it.
void Image::SetNativeSize() {
  auto* rt = rectTransform();
  if (!rt || !sprite) return;
  rt->anchorMax = rt->anchorMin;
  rt->sizeDelta = {sprite->rect().width, sprite->rect().height};
}

void RawImage::SetNativeSize() {
  auto* rt = rectTransform();
  if (!rt || !texture) return;
  rt->anchorMax = rt->anchorMin;
  rt->sizeDelta = {static_cast<float>(texture->width()) * uvRect.width, static_cast<float>(texture->height()) * uvRect.height};
}

bool Selectable::IsInteractable() const {
  if (!interactable || !isActiveAndEnabled()) return false;
  for (Transform* t = transform(); t; t = t->parent())
    if (auto* group = t->gameObject()->GetComponent<CanvasGroup>(); group && group->enabled() && !group->interactable)
      return false;
  return true;
}

void Button::OnPointerClick(PointerEventData&) {
  if (IsInteractable()) onClick.Invoke();
}

void Button::OnSubmit(PointerEventData&) {
  if (IsInteractable()) onClick.Invoke();
}

void Toggle::set_isOn(bool on) {
  if (on == isOn_) return;
  isOn_ = on;
  if (onValueChanged) onValueChanged(on);
}

void Toggle::OnPointerClick(PointerEventData&) {
  if (IsInteractable()) set_isOn(!isOn_);
}

void Slider::set_value(float v) {
  float lo = std::min(minValue, maxValue), hi = std::max(minValue, maxValue);
  if (!std::isfinite(v)) v = lo;
  v = std::clamp(v, lo, hi);
  if (wholeNumbers) v = std::round(v);
  if (v == value_) return;
  value_ = v;
  if (onValueChanged) onValueChanged(v);
}

float Slider::normalizedValue() const {
  return maxValue == minValue ? 0.f : (value_ - minValue) / (maxValue - minValue);
}

void Slider::SetFromPointer(Vector2 p) {
  auto* rt = dynamic_cast<RectTransform*>(transform());
  if (!rt || !IsInteractable()) return;
  Rect r = rt->rect();
  Vector3 local = rt->InverseTransformPoint({p.x, p.y, 0});
  float t = r.width > 0 ? std::clamp((local.x - r.x) / r.width, 0.f, 1.f) : 0.f;
  set_value(minValue + t * (maxValue - minValue));
}

void Slider::OnPointerDown(PointerEventData& e) { SetFromPointer(e.position); }
void Slider::OnDrag(PointerEventData& e) { SetFromPointer(e.position); }

void Dropdown::set_value(int v) {
  int top = static_cast<int>(options.size()) - 1;
  v = std::clamp(v, 0, std::max(top, 0));
  bool changed = v != value_;
  value_ = v;
  RefreshShownValue();
  if (changed && onValueChanged) onValueChanged(v);
}

void Dropdown::AddOptions(const std::vector<std::string>& more) {
  options.insert(options.end(), more.begin(), more.end());
  RefreshShownValue();
}

void Dropdown::ClearOptions() {
  options.clear();
  value_ = 0;
  RefreshShownValue();
}

void Dropdown::RefreshShownValue() {
  if (!captionText || captionText->IsDestroyed()) return;
  captionText->text = value_ >= 0 && static_cast<size_t>(value_) < options.size() ? options[static_cast<size_t>(value_)] : "";
}

void Dropdown::OnPointerClick(PointerEventData&) {
  if (IsInteractable() && !options.empty()) set_value((value_ + 1) % static_cast<int>(options.size()));
}

Vector2 ScrollRect::ScrollRange() const {
  if (!content) return {};
  // The view is the viewport, or the scroll view's own rectangle.
  const RectTransform* frame = viewport ? viewport : dynamic_cast<RectTransform*>(transform());
  Vector2 view = frame ? Vector2{frame->rect().width, frame->rect().height} : Vector2{};
  Rect c = content->rect();
  return {std::max(0.f, c.width - view.x), std::max(0.f, c.height - view.y)};
}

Vector2 ScrollRect::normalizedPosition() const {
  Vector2 range = ScrollRange();
  if (!content) return {};
  // Content moves left/down as the view scrolls right/up.
  float x = range.x > 0 ? std::clamp(-content->anchoredPosition.x / range.x, 0.f, 1.f) : 0.f;
  float y = range.y > 0 ? std::clamp(1.f - content->anchoredPosition.y / range.y, 0.f, 1.f) : 0.f;
  return {x, y};
}

void ScrollRect::set_normalizedPosition(Vector2 p) {
  if (!content) return;
  Vector2 range = ScrollRange();
  p = {std::clamp(p.x, 0.f, 1.f), std::clamp(p.y, 0.f, 1.f)};
  if (horizontal) content->anchoredPosition.x = -p.x * range.x;
  if (vertical) content->anchoredPosition.y = (1.f - p.y) * range.y;
  if (onValueChanged) onValueChanged(normalizedPosition());
}

void ScrollRect::OnDrag(PointerEventData& e) {
  if (!content || !isActiveAndEnabled()) return;
  Vector2 range = ScrollRange();
  // The pointer moves in world units; the content in its parent's (a scaled canvas differs).
  Vector2 d = e.delta;
  if (Transform* parent = content->parent()) {
    Vector3 now = parent->InverseTransformPoint({e.position.x, e.position.y, 0});
    Vector3 before = parent->InverseTransformPoint({e.position.x - e.delta.x, e.position.y - e.delta.y, 0});
    d = {now.x - before.x, now.y - before.y};
  }
  if (horizontal) content->anchoredPosition.x = std::clamp(content->anchoredPosition.x + d.x, -range.x, 0.f);
  if (vertical) content->anchoredPosition.y = std::clamp(content->anchoredPosition.y + d.y, 0.f, range.y);
  if (onValueChanged) onValueChanged(normalizedPosition());
}

// ---------------------------------------------------------------- declarations

namespace {
bool GetIsOn(Toggle* t) { return t->isOn(); }
float GetValue(Slider* s) { return s->value(); }
int GetDropValue(Dropdown* d) { return d->value(); }
Vector2 GetNormalized(ScrollRect* s) { return s->normalizedPosition(); }
std::shared_ptr<Shader> FindShader(std::string name) { return Shader::Find(name); }
}  // namespace


// Registered by the enums themselves, so that templates author these fields by name ("MiddleCenter").
QUEN_DEFINE_ENUM(TextAnchorTag, TextAnchor, "Engine.TextAnchor") {
  const char* names[] = {"UpperLeft", "UpperCenter", "UpperRight", "MiddleLeft", "MiddleCenter",
                         "MiddleRight", "LowerLeft", "LowerCenter", "LowerRight"};
  for (int i = 0; i < 9; ++i) type.EnumValue(names[i], i);
}
QUEN_DEFINE_ENUM(FontStyleTag, FontStyle, "Engine.FontStyle") {
  type.EnumValue("Normal", 0).EnumValue("Bold", 1).EnumValue("Italic", 2).EnumValue("BoldAndItalic", 3);
}
QUEN_DEFINE_ENUM(ImageTypeTag, ImageType, "Engine.UI.ImageType") {
  type.EnumValue("Simple", 0).EnumValue("Sliced", 1).EnumValue("Tiled", 2).EnumValue("Filled", 3);
}
QUEN_DEFINE_ENUM(FillMethodTag, FillMethod, "Engine.UI.FillMethod") {
  type.EnumValue("Horizontal", 0).EnumValue("Vertical", 1).EnumValue("Radial90", 2).EnumValue("Radial180", 3)
      .EnumValue("Radial360", 4);
}
QUEN_DEFINE_ENUM(ScaleModeTag, ScaleMode, "Engine.UI.ScaleMode") {
  type.EnumValue("ConstantPixelSize", 0).EnumValue("ScaleWithScreenSize", 1);
}
QUEN_DEFINE_ENUM(ScreenMatchModeTag, ScreenMatchMode, "Engine.UI.ScreenMatchMode") {
  type.EnumValue("MatchWidthOrHeight", 0).EnumValue("Expand", 1).EnumValue("Shrink", 2);
}
QUEN_DEFINE_ENUM(HorizontalWrapModeTag, HorizontalWrapMode, "Engine.HorizontalWrapMode") {
  type.EnumValue("Wrap", 0).EnumValue("Overflow", 1);
}
QUEN_DEFINE_ENUM(VerticalWrapModeTag, VerticalWrapMode, "Engine.VerticalWrapMode") {
  type.EnumValue("Truncate", 0).EnumValue("Overflow", 1);
}

QUEN_DEFINE_TYPE(Shader, "Engine.Shader", Object) { type.StaticMethod<&FindShader>("Find"); }
QUEN_DEFINE_TYPE(Material, "Engine.Material", Object) { type.ScriptField<&Material::shader>("shader"); }

QUEN_DEFINE_TYPE(Canvas, "Engine.Canvas", Behaviour) {
  type.Field<&Canvas::sortingOrder>("sortingOrder");
  type.Field<&Canvas::overrideSorting>("overrideSorting");
  type.Field<&Canvas::scaleFactor>("scaleFactor");
  type.Property<&Canvas::isRootCanvas>("isRootCanvas");
}
QUEN_DEFINE_TYPE(CanvasScaler, "Engine.UI.CanvasScaler", Behaviour) {
  type.Field<&CanvasScaler::uiScaleMode>("uiScaleMode");
  type.Field<&CanvasScaler::scaleFactor>("scaleFactor");
  type.Field<&CanvasScaler::referenceResolution>("referenceResolution");
  type.Field<&CanvasScaler::screenMatchMode>("screenMatchMode");
  type.Field<&CanvasScaler::matchWidthOrHeight>("matchWidthOrHeight");
}
QUEN_DEFINE_TYPE(CanvasGroup, "Engine.CanvasGroup", Behaviour) {
  type.Field<&CanvasGroup::alpha>("alpha");
  type.Field<&CanvasGroup::interactable>("interactable");
  type.Field<&CanvasGroup::blocksRaycasts>("blocksRaycasts");
}
QUEN_DEFINE_TYPE(Graphic, "Engine.UI.Graphic", Behaviour) {
  type.Field<&Graphic::color>("color");
  type.Field<&Graphic::raycastTarget>("raycastTarget");
  type.ScriptField<&Graphic::material>("material");
  type.Property<&Graphic::rectTransform>("rectTransform");
}
QUEN_DEFINE_TYPE(MeshGraphic, "Engine.UI.MeshGraphic", Graphic) {}
QUEN_DEFINE_TYPE(Image, "Engine.UI.Image", Graphic) {
  type.Field<&Image::sprite>("sprite");
  type.Field<&Image::preserveAspect>("preserveAspect");
  type.Field<&Image::type>("type");
  type.Field<&Image::fillCenter>("fillCenter");
  type.Field<&Image::fillMethod>("fillMethod");
  type.Field<&Image::fillAmount>("fillAmount");
  type.Field<&Image::fillClockwise>("fillClockwise");
  type.Field<&Image::fillOrigin>("fillOrigin");
  type.Method<&Image::SetNativeSize>("SetNativeSize");
}
QUEN_DEFINE_TYPE(RawImage, "Engine.UI.RawImage", Graphic) {
  type.Field<&RawImage::texture>("texture");
  type.Field<&RawImage::uvRect>("uvRect");
  type.Method<&RawImage::SetNativeSize>("SetNativeSize");
}
QUEN_DEFINE_TYPE(Text, "Engine.UI.Text", Graphic) {
  type.Field<&Text::text>("text");
  type.Field<&Text::font>("font");
  type.Field<&Text::fontSize>("fontSize");
  type.Field<&Text::fontStyle>("fontStyle");
  type.Field<&Text::alignment>("alignment");
  type.Field<&Text::horizontalOverflow>("horizontalOverflow");
  type.Field<&Text::verticalOverflow>("verticalOverflow");
  type.Field<&Text::lineSpacing>("lineSpacing");
}
QUEN_DEFINE_TYPE(Selectable, "Engine.UI.Selectable", Behaviour) {
  type.Field<&Selectable::interactable>("interactable");
  type.Method<&Selectable::IsInteractable>("IsInteractable");
}
QUEN_DEFINE_TYPE(Button, "Engine.UI.Button", Selectable) { type.Event<&Button::onClick>("onClick"); }
QUEN_DEFINE_TYPE(Toggle, "Engine.UI.Toggle", Selectable) {
  type.SceneField<&Toggle::isOn_>("isOn");
  type.Property<&GetIsOn, &Toggle::set_isOn>("isOn");
  type.ScriptField<&Toggle::onValueChanged>("onValueChanged");
}
QUEN_DEFINE_TYPE(Slider, "Engine.UI.Slider", Selectable) {
  type.Field<&Slider::minValue>("minValue");
  type.Field<&Slider::maxValue>("maxValue");
  type.Field<&Slider::wholeNumbers>("wholeNumbers");
  type.SceneField<&Slider::value_>("value");
  type.Property<&GetValue, &Slider::set_value>("value");
  type.Property<&Slider::normalizedValue>("normalizedValue");
  type.ScriptField<&Slider::onValueChanged>("onValueChanged");
}
QUEN_DEFINE_TYPE(Dropdown, "Engine.UI.Dropdown", Selectable) {
  type.Field<&Dropdown::options>("options");
  type.Field<&Dropdown::captionText>("captionText");
  type.SceneField<&Dropdown::value_>("value");
  type.Property<&GetDropValue, &Dropdown::set_value>("value");
  type.ScriptField<&Dropdown::onValueChanged>("onValueChanged");
  type.Method<&Dropdown::AddOptions>("AddOptions");
  type.Method<&Dropdown::ClearOptions>("ClearOptions");
  type.Method<&Dropdown::RefreshShownValue>("RefreshShownValue");
}
QUEN_DEFINE_TYPE(ScrollRect, "Engine.UI.ScrollRect", Behaviour) {
  type.Field<&ScrollRect::content>("content");
  type.Field<&ScrollRect::viewport>("viewport");
  type.Field<&ScrollRect::horizontal>("horizontal");
  type.Field<&ScrollRect::vertical>("vertical");
  type.Property<&GetNormalized, &ScrollRect::set_normalizedPosition>("normalizedPosition");
  type.Property<&ScrollRect::horizontalNormalizedPosition, &ScrollRect::set_horizontalNormalizedPosition>(
      "horizontalNormalizedPosition");
  type.ScriptField<&ScrollRect::onValueChanged>("onValueChanged");
}
QUEN_DEFINE_TYPE(Mask, "Engine.UI.Mask", Behaviour) { type.Field<&Mask::showMaskGraphic>("showMaskGraphic"); }
QUEN_DEFINE_TYPE(CanvasRenderer, "Engine.CanvasRenderer", Component) {
  type.Field<&CanvasRenderer::cullTransparentMesh>("cullTransparentMesh");
}
QUEN_DEFINE_TYPE(LayoutElement, "Engine.UI.LayoutElement", Behaviour) {
  type.Field<&LayoutElement::ignoreLayout>("ignoreLayout");
  type.Field<&LayoutElement::minWidth>("minWidth");
  type.Field<&LayoutElement::minHeight>("minHeight");
  type.Field<&LayoutElement::preferredWidth>("preferredWidth");
  type.Field<&LayoutElement::preferredHeight>("preferredHeight");
  type.Field<&LayoutElement::flexibleWidth>("flexibleWidth");
  type.Field<&LayoutElement::flexibleHeight>("flexibleHeight");
}



}  // namespace quen::engine::UI
