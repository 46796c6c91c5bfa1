// What scripts see of the widgets: fonts and materials, the input widgets, the motion helpers.
#include "platform/core/type_builder.h"
#include "ui/widgets/bezier_utils.h"
#include "ui/widgets/button_sp.h"
#include "ui/widgets/font_manager.h"
#include "ui/widgets/frame_animation.h"
#include "ui/widgets/page_view.h"
#include "ui/widgets/serialize_material.h"
#include "ui/widgets/spinners.h"
#include "ui/widgets/touch_widgets.h"

namespace quen {
namespace {
FontManager* Instance() { return FontManager::getInstance(); }
}  // namespace

QUEN_DEFINE_TYPE(FontManager, "FontManager", engine::Behaviour) {
  type.Field<&FontManager::fontList>("fontList");
  type.Field<&FontManager::fontNameList>("fontNameList");
  type.StaticMethod<&Instance>("getInstance");
  type.Method<&FontManager::getDefaultFont>("getDefaultFont");
  type.Method<&FontManager::getFont>("getFont");
  type.Method<&FontManager::loadFont>("loadFont");
  type.Method<&FontManager::createText>("createText");
  type.Method<&FontManager::createTextByFontName>("createTextByFontName");
  type.Method<&FontManager::createBMFontText>("createBMFontText");
}

namespace Vornic {

QUEN_DEFINE_TAG_TYPE(ShaderTypeTag, "Vornic.ShaderType") {
  type.EnumValue("Texture", 0).EnumValue("Color", 1).EnumValue("Range", 2).EnumValue("Vector", 3).EnumValue("RenderTexture", 4);
}

QUEN_DEFINE_ROOT_TYPE(VnSerializeMaterialProperty, "Vornic.VnSerializeMaterialProperty") {
  type.Field<&VnSerializeMaterialProperty::Type>("Type");
  type.Field<&VnSerializeMaterialProperty::PropName>("PropName");
  type.Field<&VnSerializeMaterialProperty::PropValue>("PropValue");
}

QUEN_DEFINE_TYPE(VnSerializeMaterial, "Vornic.VnSerializeMaterial", engine::Object) {
  type.Field<&VnSerializeMaterial::MaterialName>("MaterialName");
  type.Field<&VnSerializeMaterial::ShaderName>("ShaderName");
  type.Field<&VnSerializeMaterial::ShaderPath>("ShaderPath");
  type.ScriptField<&VnSerializeMaterial::Props>("Props");
}

}  // namespace Vornic
}  // namespace quen

// ---------------------------------------------------------------- input widgets, motion helpers

namespace {

using quen::engine::UI::PointerEventData;

// Handlers scripts call with an event data, or with nil for a blank one.
template <class T, void (T::*Handler)(PointerEventData&)>
void Handle(T* self, PointerEventData* e) {
  PointerEventData blank;
  (self->*Handler)(e ? *e : blank);
}
void InvokeTouch(TouchEvent* t, PointerEventData* e) { Handle<TouchEvent, &TouchEvent::Invoke>(t, e); }
int ListenerCount(TouchEvent* t) { return static_cast<int>(t->listenerCount()); }

}  // namespace

QUEN_DEFINE_TYPE(PageView_quen, "PageView_quen", quen::engine::Behaviour) {
  type.ScriptField<&PageView_quen::OnPageChanged>("OnPageChanged");
  type.Field<&PageView_quen::smooting>("smooting");
  type.Field<&PageView_quen::sensitivity>("sensitivity");
  type.Field<&PageView_quen::AutoRollingDelay>("AutoRollingDelay");
  type.Field<&PageView_quen::isAutoRolling>("isAutoRolling");
  type.Method<&PageView_quen::initItemsPosList>("initItemsPosList");
  type.Method<&PageView_quen::addItem>("addItem");
  type.Method<&PageView_quen::refreshLayout>("refreshLayout");
  type.Method<&PageView_quen::pageTo>("pageTo");
  type.Method<&Handle<PageView_quen, &PageView_quen::OnBeginDrag>>("OnBeginDrag");
  type.Method<&Handle<PageView_quen, &PageView_quen::OnEndDrag>>("OnEndDrag");
}

QUEN_DEFINE_TYPE(ButtonSP, "ButtonSP", quen::engine::Behaviour) {
  type.ReplaceableEvent<&ButtonSP::PointDown>("PointDown");
  type.ReplaceableEvent<&ButtonSP::PointCancel>("PointCancel");
  type.ReplaceableEvent<&ButtonSP::PointClick>("PointClick");
  type.ReplaceableEvent<&ButtonSP::PointHold>("PointHold");
  type.ReplaceableEvent<&ButtonSP::PointMove>("PointMove");
  type.Field<&ButtonSP::interactable>("interactable");
  type.Field<&ButtonSP::holdEventTime>("holdEventTime");
  type.Field<&ButtonSP::moveEventTime>("moveEventTime");
  type.Method<&Handle<ButtonSP, &ButtonSP::OnPointerDown>>("OnPointerDown");
  type.Method<&Handle<ButtonSP, &ButtonSP::OnPointerUp>>("OnPointerUp");
  type.Method<&Handle<ButtonSP, &ButtonSP::OnPointerExit>>("OnPointerExit");
  type.Method<&Handle<ButtonSP, &ButtonSP::OnPointerEnter>>("OnPointerEnter");
  type.Method<&Handle<ButtonSP, &ButtonSP::OnPointerClick>>("OnPointerClick");
}

QUEN_DEFINE_ROOT_TYPE(TouchEvent, "TouchEvent") {
  type.Constructor<>();
  type.Method<&TouchEvent::AddListener>("AddListener");
  type.Method<&TouchEvent::RemoveAllListeners>("RemoveAllListeners");
  type.Method<&InvokeTouch>("Invoke");
  type.Property<&ListenerCount>("listenerCount");
}

QUEN_DEFINE_TYPE(ImageDrager_quen, "ImageDrager_quen", quen::engine::Behaviour) {
  type.ScriptField<&ImageDrager_quen::onBeginDrag>("onBeginDrag");
  type.ScriptField<&ImageDrager_quen::onDrag>("onDrag");
  type.ScriptField<&ImageDrager_quen::onEndDrag>("onEndDrag");
  type.Method<&ImageDrager_quen::setOnBeginDragListener>("setOnBeginDragListener");
  type.Method<&ImageDrager_quen::setOnDragListener>("setOnDragListener");
  type.Method<&ImageDrager_quen::setOnEndDragListener>("setOnEndDragListener");
}

QUEN_DEFINE_TYPE(PostClickEvent_quen, "PostClickEvent_quen", quen::engine::Behaviour) {
  type.Method<&Handle<PostClickEvent_quen, &PostClickEvent_quen::OnPointerDown>>("OnPointerDown");
  type.Method<&Handle<PostClickEvent_quen, &PostClickEvent_quen::OnPointerUp>>("OnPointerUp");
  type.Method<&Handle<PostClickEvent_quen, &PostClickEvent_quen::OnPointerClick>>("OnPointerClick");
}

QUEN_DEFINE_TYPE(FrameAnimation_quen, "FrameAnimation_quen", quen::engine::Behaviour) {
  type.Field<&FrameAnimation_quen::frameList>("frameList");
  type.Field<&FrameAnimation_quen::interval>("interval");
  type.Field<&FrameAnimation_quen::loopDelay>("loopDelay");
  type.Field<&FrameAnimation_quen::isPlaying>("isPlaying");
  type.Field<&FrameAnimation_quen::isLoop>("isLoop");
  type.Method<&FrameAnimation_quen::setFrameList>("setFrameList");
  type.Method<&FrameAnimation_quen::clearFrameList>("clearFrameList");
}

QUEN_DEFINE_TYPE(Rotate, "Rotate", quen::engine::Behaviour) { type.Field<&Rotate::angle>("angle"); }

QUEN_DEFINE_TYPE(RotatingEffect_quen, "RotatingEffect_quen", quen::engine::Behaviour) {
  type.Field<&RotatingEffect_quen::RotaingImage>("RotaingImage");
}

QUEN_DEFINE_TAG_TYPE(BezierUtils_quen, "BezierUtils_quen") {
  type.StaticClass();
  type.StaticMethod<&BezierUtils_quen::GetBeizerList>("GetBeizerList");
  type.StaticMethod<&BezierUtils_quen::GetBeizerList2>("GetBeizerList2");
}
