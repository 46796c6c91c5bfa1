#include "platform/ui/ui_types.h"

#include "platform/graphics/graphics_types.h"
#include "platform/ui/canvas_renderer.h"
#include "platform/ui/event_system.h"
#include "platform/ui/particle_system.h"
#include "platform/ui/ui_components.h"

namespace quen::engine::UI {

const TypeTable& UITypes() {
  static const TypeTable table{
      "engine-ui",
      {&GraphicsTypes},
      {&Shader::StaticType, &Material::StaticType, &Canvas::StaticType, &CanvasGroup::StaticType, &Graphic::StaticType,
       &Image::StaticType, &RawImage::StaticType, &Text::StaticType, &Selectable::StaticType, &Button::StaticType,
       &Toggle::StaticType, &Slider::StaticType, &Dropdown::StaticType, &ScrollRect::StaticType, &Mask::StaticType,
       &LayoutElement::StaticType, &TextAnchorTag::StaticType, &HorizontalWrapModeTag::StaticType,
       &VerticalWrapModeTag::StaticType, &EventSystem::StaticType, &StandaloneInputModule::StaticType,
       &PointerEventData::StaticType, &PointerGesture::StaticType,
       &CanvasScaler::StaticType, &MeshGraphic::StaticType, &CanvasRenderer::StaticType, &FontStyleTag::StaticType, &ImageTypeTag::StaticType, &FillMethodTag::StaticType,
       &ScaleModeTag::StaticType, &ScreenMatchModeTag::StaticType, &ParticleSystem::StaticType,
       &ParticleShapeTag::StaticType, &ParticleSpaceTag::StaticType, &ParticleStopActionTag::StaticType, &RenderBlendTag::StaticType},
      &StartCanvasRendering,
  };
  return table;
}

}  // namespace quen::engine::UI
